// Terminal access from a background process group, for the terminal
// device on Linux.
#pragma once

#include <csignal>

// Under `sh -c` or make the program is not its job's group leader: on
// Ctrl-Z its parent stops at once, and the shell takes the terminal back
// while the program is still giving it back. A stop on SIGTTOU there would
// be continued by `fg` straight into the suspend, which nothing continues.
// While one of these lives, a write to the terminal or a change of its
// modes from a background process group either goes through (kAllowed) or
// fails with EINTR (kRefused, unless SIGTTOU is ignored: then it goes
// through); it never stops the process.
class BackgroundTerminalAccess {
 public:
  enum Kind { kAllowed, kRefused };
  explicit BackgroundTerminalAccess(Kind kind);
  ~BackgroundTerminalAccess();
  BackgroundTerminalAccess(const BackgroundTerminalAccess&) = delete;
  BackgroundTerminalAccess& operator=(const BackgroundTerminalAccess&) = delete;

 private:
  sigset_t previousMask_{};
  struct sigaction previousAction_ {};
};
