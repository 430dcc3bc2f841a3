// The file calls whose effect no file shows afterwards, or only for a
// moment, and those that say what a name is: flushing to disk, the marks
// and the rename of the open temporary file, the cut to length of a file
// rewritten in place, and the attributes of a name or an open file. The
// file code makes them through this table so that a unit test can wrap
// them, to record their order, fail one, look at the files just before
// one, or show a file as what Wine cannot make (a reparse point).
#pragma once

#include <windows.h>

struct FileSystemCalls {
  BOOL(WINAPI* FlushFileBuffers)(HANDLE file);
  BOOL(WINAPI* SetFileInformationByHandle)(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information, DWORD size);
  BOOL(WINAPI* SetEndOfFile)(HANDLE file);
  BOOL(WINAPI* GetFileAttributesExW)(LPCWSTR name, GET_FILEEX_INFO_LEVELS level, LPVOID information);
  BOOL(WINAPI* GetFileInformationByHandle)(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information);
};

// The real calls unless a test has put others in.
FileSystemCalls& SystemCalls();
