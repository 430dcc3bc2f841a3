#include "runtime/signals.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <initializer_list>
#include <string>

#include "runtime/unix/crash_removal.h"
#include "runtime/unix/job_signals.h"
#include "runtime/unix/wake_up_pipe.h"

namespace {

volatile sig_atomic_t breakPending = 0;
volatile sig_atomic_t termination = 0;

// The signals after which the process cannot go on: some come from a fault
// of its own, and a handler that returned would meet the fault again.
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
// The other signals whose default ends the process, besides SIGINT (the
// Ctrl-Break) and the real-time ones.
constexpr int kTerminationSignals[] = {SIGTERM,   SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                                       SIGVTALRM, SIGPROF, SIGIO,   SIGXCPU, SIGPWR,  SIGSTKFLT};

void (*crashRestore)() = nullptr;
struct sigaction beforeCrash[NSIG];
// The name a crash unlinks; read by the handler only while armed.
char crashRemoval[4096];
volatile sig_atomic_t crashRemovalArmed = 0;
// A stack overflow leaves no stack for the crash handler to run on.
alignas(16) char crashStack[64 * 1024];

void OnSignal(int signal) {
  if (signal == SIGINT) {
    breakPending = 1;
  } else if (!NoteJobSignal(signal)) {
    termination = signal;
  }
  WakeUpConsole();
}

void OnCrash(int signal, siginfo_t* info, void* /*context*/) {
  if (crashRestore != nullptr) crashRestore();
  if (crashRemovalArmed != 0) unlink(crashRemoval);
  // A fault goes on to what handled it before (the default, or a
  // sanitizer's report); one sent by kill or raise ends the process as its
  // default would.
  const bool sent = info == nullptr || info->si_code <= 0;
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(signal, sent ? &byDefault : &beforeCrash[signal], nullptr);
  // A faulting instruction runs again once this returns, and faults into
  // that handler with its true address; a sent signal, a trap and a
  // refused system call do not come again by themselves, and are raised
  // here, to come as soon as this returns.
  if (sent || signal == SIGTRAP || signal == SIGSYS) raise(signal);
}

// The break and the signals of job control and resizes let the call they
// come in go on. A termination interrupts it instead, so that a write to a
// terminal that has stopped reading cannot keep the program from ending.
enum class Restart { kYes, kNo };

struct sigaction Handling(Restart restart = Restart::kYes) {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = restart == Restart::kYes ? SA_RESTART : 0;
  return action;
}

void Handle(int signal) {
  const struct sigaction action = Handling();
  sigaction(signal, &action, nullptr);
}

// Sets `action` for `signal`, and puts the disposition it had back where
// that was to ignore it: one call for each signal that was not ignored,
// which is nearly all of them. Called with every signal held, so that an
// ignored one is never acted on in between (setting it back to ignored
// discards it).
void SetUnlessIgnored(int signal, const struct sigaction& action, struct sigaction* before = nullptr) {
  // Left for sigaction to fill (and read only when it has): clearing it
  // first would cost as much as the call, for each of some fifty signals.
  struct sigaction previous;
  if (sigaction(signal, &action, &previous) != 0) return;
  if (previous.sa_handler == SIG_IGN) {
    sigaction(signal, &previous, nullptr);
  } else if (before != nullptr) {
    *before = previous;
  }
}

void HandleCrash(int signal) {
  struct sigaction action {};
  action.sa_sigaction = OnCrash;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_ONSTACK | SA_SIGINFO;
  SetUnlessIgnored(signal, action, &beforeCrash[signal]);
}

void Ignore(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

void ProvideCrashStack() {
  stack_t current{};
  // A stack that is there already (a sanitizer's) is kept.
  if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) return;
  stack_t stack{};
  stack.ss_sp = crashStack;
  stack.ss_size = sizeof crashStack;
  sigaltstack(&stack, nullptr);
}

}  // namespace

void InstallSignalHandlers() {
  // Once: a second time would take the handlers for what was there at start.
  static bool installed = false;
  if (installed) return;
  installed = true;
  OpenSignalWakeUp();
  sigset_t all;
  sigset_t held;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, &held);
  // A write to a pipe without a reader, or beyond the file size limit, then
  // fails with EPIPE or EFBIG and is reported like any other failed write.
  Ignore(SIGPIPE);
  Ignore(SIGXFSZ);
  const struct sigaction handling = Handling();
  SetUnlessIgnored(SIGINT, handling);
  SetUnlessIgnored(SIGTSTP, handling);
  for (int signal : {SIGCONT, SIGWINCH}) Handle(signal);
  const struct sigaction ending = Handling(Restart::kNo);
  for (int signal : kTerminationSignals) SetUnlessIgnored(signal, ending);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) SetUnlessIgnored(signal, ending);
  ProvideCrashStack();
  for (int signal : kCrashSignals) HandleCrash(signal);
  sigprocmask(SIG_SETMASK, &held, nullptr);
}

bool BreakPending() { return breakPending != 0; }
int PendingTermination() { return termination; }
void EndBySignal(int signal) {
  ::signal(signal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
  _exit(128 + signal);
}

void SetCrashRestore(void (*restore)()) { crashRestore = restore; }

void PrepareCrashRemoval(const std::string& name) {
  crashRemovalArmed = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (name.size() >= sizeof crashRemoval) return;
  name.copy(crashRemoval, name.size());
  crashRemoval[name.size()] = '\0';
  // The name is whole before the handler may read it.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  crashRemovalArmed = 1;
}

void CancelCrashRemoval() { crashRemovalArmed = 0; }
