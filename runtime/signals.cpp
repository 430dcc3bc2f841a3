/*
 * Handlers only set a flag and write a byte to a pipe, whose read end lets a waiting caller wake
 * up; ordinary code then reads the flags and acts. Suspend, continue and resize are cleared when
 * taken, while break and termination stay set. The rest stops the process, ends it by a signal, or
 * sets for a scope how SIGTTOU is met.
 */
#include "runtime/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <initializer_list>

namespace {

volatile sig_atomic_t breakPending = 0;
volatile sig_atomic_t termination = 0;
volatile sig_atomic_t suspend = 0;
volatile sig_atomic_t continued = 0;
volatile sig_atomic_t resized = 0;
int wakeUp[2] = {-1, -1};

void OnSignal(int signal) {
  const int savedErrno = errno;
  switch (signal) {
    case SIGINT:
      breakPending = 1;
      break;
    case SIGTSTP:
      suspend = 1;
      break;
    case SIGCONT:
      continued = 1;
      break;
    case SIGWINCH:
      resized = 1;
      break;
    default:
      // The number itself is kept, so that the same signal can be raised again at the end.
      termination = signal;
  }
  const char byte = 0;
  // A full pipe drops the byte without harm, since those already in it wake the reader.
  [[maybe_unused]] const ssize_t ignored = write(wakeUp[1], &byte, 1);
  errno = savedErrno;
}

void Handle(int signal) {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signal, &action, nullptr);
}

bool Take(volatile sig_atomic_t& flag) {
  const bool was = flag != 0;
  flag = 0;
  return was;
}

// Caught only so that the call it came from is interrupted.
void Interrupt(int) {}

}  // namespace

void InstallSignalHandlers() {
  // Without a pipe the flags still work: writes and reads on -1 just fail.
  if (wakeUp[0] < 0 && pipe2(wakeUp, O_CLOEXEC | O_NONBLOCK) != 0) wakeUp[0] = wakeUp[1] = -1;
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT, SIGWINCH}) Handle(signal);
}

int SignalWakeUpFd() { return wakeUp[0]; }

void DrainSignalWakeUps() {
  char bytes[64];
  // Ends when the empty pipe gives -1; a blocking pipe would hang here.
  while (read(wakeUp[0], bytes, sizeof bytes) > 0) {
  }
}

bool BreakPending() { return breakPending != 0; }
int PendingTermination() { return termination; }
bool TakeSuspend() { return Take(suspend); }
bool TakeContinue() { return Take(continued); }
bool TakeResize() { return Take(resized); }

void SuspendProcess() {
  // With OnSignal still in place, raise would only set the flag again and nothing would stop.
  signal(SIGTSTP, SIG_DFL);
  raise(SIGTSTP);
  // Here again after SIGCONT.
  Handle(SIGTSTP);
}

BackgroundTerminalAccess::BackgroundTerminalAccess(Kind kind) {
  sigset_t ttou;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  // Only reads the action, so the destructor can put it back for either kind.
  sigaction(SIGTTOU, nullptr, &previousAction_);
  // A held (or ignored) SIGTTOU lets the call through; a caught one,
  // without restart, makes it fail.
  if (kind == kRefused && previousAction_.sa_handler != SIG_IGN) {
    struct sigaction action {};
    action.sa_handler = Interrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTTOU, &action, nullptr);
  }
  sigprocmask(kind == kAllowed ? SIG_BLOCK : SIG_UNBLOCK, &ttou, &previousMask_);
}

BackgroundTerminalAccess::~BackgroundTerminalAccess() {
  sigprocmask(SIG_SETMASK, &previousMask_, nullptr);
  sigaction(SIGTTOU, &previousAction_, nullptr);
}

void EndBySignal(int signal) {
  ::signal(signal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  // A blocked signal would stay pending and raise would return. Should it return anyway, the
  // status below follows the shell's custom: 15 gives 143.
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
  _exit(128 + signal);
}
