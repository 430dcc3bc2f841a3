// The signals the console cares about. The handlers only record the signal
// and wake the console through a self-pipe; everything that follows from
// one happens in the main routine, at its next wait or console write. The
// one exception is a crash, after which nothing else would run: its handler
// puts the terminal back with bytes and modes prepared beforehand.
#pragma once

#include <csignal>

// A signal that was ignored when the program started stays ignored, as
// nohup and shells without job control intend. SIGPIPE and SIGXFSZ are
// always ignored, so that the failed write is reported instead.
void InstallSignalHandlers();

// The read end of the self-pipe, for waiting on together with the keyboard.
int SignalWakeUpFd();
void DrainSignalWakeUps();

// Ctrl-Break: the interrupt signal. It stays pending until the program ends.
bool BreakPending();

// A signal whose default would end the process (SIGTERM, SIGHUP, SIGQUIT,
// SIGUSR1, SIGALRM, ...) received: the signal, or 0.
int PendingTermination();

// Each returns whether the signal came since the last call.
bool TakeSuspend();   // SIGTSTP: the user asked to suspend
bool TakeContinue();  // SIGCONT: the program runs again after a stop
bool TakeResize();    // SIGWINCH: the terminal changed its size

// Suspends the process as SIGTSTP would have; returns once it continues.
void SuspendProcess();

// Ends the process as the signal would have ended it.
[[noreturn]] void EndBySignal(int signal);

// Under `sh -c` or make the program is not its job's group leader: on
// Ctrl-Z its parent stops at once, and the shell takes the terminal back
// while the program is still giving it back. A stop on SIGTTOU there would
// be continued by `fg` straight into the suspend, which nothing continues.
// While one of these lives, a write to the terminal or a change of its
// modes from a background process group either goes through (kAllowed) or
// fails with EINTR (kRefused); it never stops the process.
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
// What a crash (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS)
// does before the process dies by it: `restore` is called, and must use
// async-signal-safe calls only. Null for nothing.
void SetCrashRestore(void (*restore)());
