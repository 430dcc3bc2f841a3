// Whether a named file can be opened for reading and writing: the notice
// program's test for a usable introducer file. It never stops the program
// and leaves nothing open or changed; a failed open is simply the answer.
//
// Only regular files are opened, and no symbolic link is followed, so a
// link, a FIFO or a device of that name is "no" without waiting on it.
//
// Defined in notice/unix/file_exists.cpp and notice/win/file_exists.cpp.
#pragma once

#include "runtime/line_text.h"

bool FileExists(const LineText& name);
