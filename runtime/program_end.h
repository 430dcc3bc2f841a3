// The ways a program ends. Each restores the terminal first.
#pragma once

#include <string_view>

// Ends with that exit status; a Ctrl-Break still pending is noticed first.
[[noreturn]] void EndProgram(int status);

// Ends after a failed operation: "Runtime error NNN at LOCATION." on
// standard error once the terminal is restored, and exit status NNN.
[[noreturn]] void RunTimeStop(int number, std::string_view location);

// Notices a pending Ctrl-Break or termination signal and ends the program
// accordingly; returns when there is none.
void NoticeSignals();
