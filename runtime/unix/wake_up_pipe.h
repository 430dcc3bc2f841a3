// The self-pipe the signal handlers wake the console through, for waiting
// on together with the keyboard; its Windows pair is win/wake_up_event.h.
#pragma once

// The read end, and the emptying of it once the console is awake.
int SignalWakeUpFd();
void DrainSignalWakeUps();

// For signals.cpp: the pipe, made once before any handler is installed;
// then, safe in a signal handler, the console woken.
void OpenSignalWakeUp();
void WakeUpConsole();
