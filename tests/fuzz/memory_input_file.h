// An in-memory stand-in for the platform's part of reading
// (runtime/input_file.h), linked into the text-file fuzzer in place of
// runtime/unix/input_file.cpp: TextFile then reads bytes from memory
// through its own OpenText, ReadLine and CloseText, at the cost of a copy.
#pragma once

#include <cstddef>
#include <string_view>

// The next OpenInputFile, whatever the name, opens `bytes`; each
// ReadInputFile on it gives at most `window` bytes (at least 1), so that
// the reader's window edges fall where the fuzzer chooses. `bytes` must
// outlive the reading.
void SetMemoryInput(std::string_view bytes, std::size_t window);
// How many files are open: what was opened and not yet closed.
std::size_t OpenMemoryFiles();
