#include "runtime/unix/background_terminal_access.h"

namespace {

// Caught only so that the call it came from is interrupted.
void Interrupt(int) {}

}  // namespace

BackgroundTerminalAccess::BackgroundTerminalAccess(Kind kind) {
  sigset_t ttou;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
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
