// The signals the console cares about. The handlers only record the signal
// and wake the console through a self-pipe; everything that follows from
// one happens in the main routine, at its next wait or console write.
#pragma once

void InstallSignalHandlers();

// The read end of the self-pipe, for waiting on together with the keyboard.
int SignalWakeUpFd();
void DrainSignalWakeUps();

// Ctrl-Break: the interrupt signal. It stays pending until the program ends.
bool BreakPending();

// SIGTERM, SIGHUP or SIGQUIT received: the signal, or 0.
int PendingTermination();

// Each returns whether the signal came since the last call.
bool TakeSuspend();   // SIGTSTP: the user asked to suspend
bool TakeContinue();  // SIGCONT: the program runs again after a stop
bool TakeResize();    // SIGWINCH: the terminal changed its size

// Suspends the process as SIGTSTP would have; returns once it continues.
void SuspendProcess();

// Ends the process as the signal would have ended it.
[[noreturn]] void EndBySignal(int signal);
