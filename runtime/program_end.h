// The ways a program ends. Each gives the terminal back first, through the
// restore that whoever took the terminal has set; this layer knows nothing
// of the console, so the text files can end a program without it.
#pragma once

#include <string_view>

// Gives the terminal back as the program ends: shows the screen a last time
// and restores the terminal's modes. On a Ctrl-Break, `discardWaitingKeys`
// asks for the keystrokes typed ahead to be thrown away first, so that they
// are not left for the shell. It must do nothing once the terminal has
// been given back.
using TerminalRestore = void (*)(bool discardWaitingKeys);

// Sets the restore that every end runs; until one is set, none is run.
void SetTerminalRestore(TerminalRestore restore);

// Ends with that exit status; a Ctrl-Break still pending is noticed first.
[[noreturn]] void EndProgram(int status);

// Ends after a failed operation: "Runtime error NNN at LOCATION." on
// standard error once the terminal is restored, and exit status NNN.
[[noreturn]] void RunTimeStop(int number, std::string_view location);

// Notices a pending Ctrl-Break or termination signal and ends the program
// accordingly; returns when there is none.
void NoticeSignals();

// Called between the steps of long work that makes no console call (the
// read of a huge file): a Ctrl-Break or termination ends the program as
// NoticeSignals does, and what else came for the terminal meanwhile (a
// suspend) is carried out by whoever holds it, through the hook below.
void NoticeSignalsWhileBusy();
// Sets the terminal's part of NoticeSignalsWhileBusy; the console sets it
// as it starts. Until one is set, there is none.
using BusyAttend = void (*)();
void SetBusyAttend(BusyAttend attend);

// From now on, memory that cannot be had ends the program through
// RunTimeStop with 203, the terminal given back first, never by an abort.
// Some memory is kept aside for the report.
void StopOnHeapOverflow();
