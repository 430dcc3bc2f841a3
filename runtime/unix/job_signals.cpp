/*
 * Keeps job-control and resize signals as flags, set from the handler through NoteJobSignal and
 * cleared when taken, and stops the process on request.
 */
#include "runtime/unix/job_signals.h"

#include <csignal>

namespace {

volatile sig_atomic_t suspend = 0;
volatile sig_atomic_t continued = 0;
volatile sig_atomic_t resized = 0;

// Repeats before a take merge: two resizes give true once, then false.
bool Take(volatile sig_atomic_t& flag) {
  const bool was = flag != 0;
  flag = 0;
  return was;
}

}  // namespace

bool NoteJobSignal(int signal) {
  switch (signal) {
    case SIGTSTP:
      suspend = 1;
      return true;
    case SIGCONT:
      continued = 1;
      return true;
    case SIGWINCH:
      resized = 1;
      return true;
    default:
      return false;
  }
}

bool TakeSuspend() { return Take(suspend); }
bool TakeContinue() { return Take(continued); }
bool TakeResize() { return Take(resized); }

void SuspendProcess() {
  // The handler that recorded the suspend is put back once we continue.
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  struct sigaction handling {};
  // The default action must be in place before the raise; otherwise the handler would only record
  // another suspend and nothing would stop.
  sigaction(SIGTSTP, &byDefault, &handling);
  raise(SIGTSTP);
  // Here again after SIGCONT.
  sigaction(SIGTSTP, &handling, nullptr);
}
