// The calls of the atomic replace whose effect no file shows afterwards,
// or only for a moment: flushing to disk, the marks and the rename of the
// open temporary file, and the cut to length of a file rewritten in place.
// The replace makes them through this table so that a unit test can wrap
// them, to record their order, fail one, or look at the files just before
// one.
#pragma once

#include <windows.h>

struct FileSystemCalls {
  BOOL(WINAPI* FlushFileBuffers)(HANDLE file);
  BOOL(WINAPI* SetFileInformationByHandle)(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information, DWORD size);
  BOOL(WINAPI* SetEndOfFile)(HANDLE file);
};

// The real calls unless a test has put others in.
FileSystemCalls& SystemCalls();
