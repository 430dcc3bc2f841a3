// Writing to standard output and standard error as they are, untranslated
// and unbuffered: for what a program says once the console is restored.
//
// Defined in runtime/unix/standard_streams.cpp and
// runtime/win/standard_streams.cpp.
#pragma once

#include <string_view>

void WriteStandardOutput(std::string_view text);
void WriteStandardError(std::string_view text);

// Lets a report just written be read before the program ends: on Windows,
// a program that is alone in its console (started from Explorer, whose
// console window closes with it) waits for a key; elsewhere nothing.
void LetReportBeRead();
