// What only a terminal on Linux has besides the break and the termination
// (signals.h): the self-pipe the handlers wake the console through, and
// the signals of job control and of a resize.
#pragma once

// The read end of the self-pipe, for waiting on together with the keyboard.
int SignalWakeUpFd();
void DrainSignalWakeUps();

// Each returns whether the signal came since the last call.
bool TakeSuspend();   // SIGTSTP: the user asked to suspend
bool TakeContinue();  // SIGCONT: the program runs again after a stop
bool TakeResize();    // SIGWINCH: the terminal changed its size

// Suspends the process as SIGTSTP would have; returns once it continues.
void SuspendProcess();

// For signals.cpp: the self-pipe, made once before any handler is
// installed; then, safe in a signal handler, a job-control or resize signal
// recorded (false for any other signal) and the console woken.
void OpenSignalWakeUp();
bool NoteJobSignal(int signal);
void WakeUpConsole();
