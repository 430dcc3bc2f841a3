// Writing to standard output and standard error as they are, untranslated
// and unbuffered: for what a program says once the console is restored.
//
// Defined in runtime/unix/standard_streams.cpp and
// runtime/win/standard_streams.cpp.
#pragma once

#include <string_view>

void WriteStandardOutput(std::string_view text);
void WriteStandardError(std::string_view text);
