// The signals the console cares about, on every platform: the break and
// the termination. The handlers only record the signal and wake the
// console (unix/wake_up_pipe.h, win/wake_up_event.h); everything that
// follows from one happens in the main routine, at its next wait or
// console write. The one exception is a crash, after which nothing else
// would run: its handler puts the terminal back with bytes and modes
// prepared beforehand and, on Linux, removes the temporary file of a
// replace by its prepared name (unix/crash_removal.h).
//
// Defined in runtime/unix/signals.cpp and runtime/win/signals.cpp.
#pragma once

// A signal that was ignored when the program started stays ignored, as
// nohup and shells without job control intend; SIGCONT and SIGWINCH, which
// end nothing, are always handled. SIGPIPE and SIGXFSZ are always ignored,
// so that the failed write is reported instead.
void InstallSignalHandlers();

// Ctrl-Break: the interrupt signal. It stays pending until the program ends.
bool BreakPending();

// A signal whose default would end the process (SIGTERM, SIGHUP, SIGQUIT,
// SIGUSR1, SIGALRM, ...) received: the signal, or 0.
int PendingTermination();

// Ends the process as the signal would have ended it.
[[noreturn]] void EndBySignal(int signal);

// What a crash (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS)
// does before the process dies by it: `restore` is called, and must use
// async-signal-safe calls only. Null for nothing.
void SetCrashRestore(void (*restore)());
