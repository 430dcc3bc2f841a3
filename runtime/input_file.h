// The platform's part of reading a text file: opening, reading and closing
// the file behind a TextFile. Each returns 0 or the DOS run-time error
// number of the failure.
//
// Defined in runtime/unix/input_file.cpp and runtime/win/input_file.cpp.
#pragma once

#include <cstddef>
#include <string>

#include "runtime/file_version.h"

// Opens an existing regular file for reading, never through a link;
// anything else of that name is refused with 5. `fd` receives the file,
// `version` the version that was opened.
int OpenInputFile(const std::string& name, int& fd, FileVersion& version);
// Reads up to `size` bytes into `buffer`; `got` is 0 at the end.
int ReadInputFile(int fd, char* buffer, std::size_t size, std::size_t& got);
// Moves the read position past a hole that starts there, as far as the
// file system tells of holes; true when nothing but a hole is left to the
// end. A hole reads as zero bytes: only a reader that is skipping what it
// reads may leave it out. Where holes cannot be found this does nothing,
// and the reading goes on byte by byte.
bool SkipInputHole(int fd);
int CloseInputFile(int fd);
