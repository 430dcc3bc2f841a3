// What only a terminal on Linux has besides the break and the termination
// (signals.h): the signals of job control and of a resize. The handlers
// wake the console through wake_up_pipe.h.
#pragma once

// Each returns whether the signal came since the last call.
bool TakeSuspend();   // SIGTSTP: the user asked to suspend
bool TakeContinue();  // SIGCONT: the program runs again after a stop
bool TakeResize();    // SIGWINCH: the terminal changed its size

// Suspends the process as SIGTSTP would have; returns once it continues.
void SuspendProcess();

// For signals.cpp, safe in a signal handler: a job-control or resize
// signal recorded (false for any other signal).
bool NoteJobSignal(int signal);
