// The Windows form of the signals' self-pipe: an event set whenever a
// Ctrl-Break or a close of the console comes, for waiting on together with
// the console input.
#pragma once

#include <windows.h>

HANDLE SignalWakeUpEvent();

// Around the main thread's blocking read of redirected input, which a break
// or close then cuts short. No other I/O is cut: a record being written
// must not fail because of a break.
void BlockingReadStarts();
void BlockingReadEnds();

// For signals.cpp: the event, made once before any handler is installed;
// then, from a handler or the console's control thread, the console woken.
void MakeSignalWakeUp();
void WakeUpConsole();
