// The Windows form of the signals' self-pipe: an event set whenever a
// Ctrl-Break or a close of the console comes, for waiting on together with
// the console input.
#pragma once

#include <windows.h>

HANDLE SignalWakeUpEvent();
