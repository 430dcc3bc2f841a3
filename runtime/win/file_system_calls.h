// The file calls whose effect no file shows afterwards, or only for a
// moment, and those that say what a name is: opening (with the flag that
// opens a link as itself), flushing to disk, the marks and the rename of
// the open temporary file, the cut to length of a file rewritten in place,
// the attributes and the owner of a name or an open file, and the query
// for a sparse file's allocated ranges. The file code makes them through
// this table so that a unit test can wrap them, to record their order and
// arguments, fail one, look at the files just before one, or show a file
// as what Wine cannot make (a reparse point, a sparse file).
#pragma once

#include <aclapi.h>
#include <windows.h>

struct FileSystemCalls {
  HANDLE(WINAPI* CreateFileW)
  (LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
   HANDLE model);
  BOOL(WINAPI* FlushFileBuffers)(HANDLE file);
  BOOL(WINAPI* SetFileInformationByHandle)(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information, DWORD size);
  BOOL(WINAPI* SetEndOfFile)(HANDLE file);
  BOOL(WINAPI* GetFileAttributesExW)(LPCWSTR name, GET_FILEEX_INFO_LEVELS level, LPVOID information);
  BOOL(WINAPI* GetFileInformationByHandle)(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information);
  DWORD(WINAPI* GetSecurityInfo)
  (HANDLE object, SE_OBJECT_TYPE type, SECURITY_INFORMATION wanted, PSID* owner, PSID* group, PACL* dacl, PACL* sacl,
   PSECURITY_DESCRIPTOR* descriptor);
  BOOL(WINAPI* DeviceIoControl)
  (HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned,
   LPOVERLAPPED overlapped);
};

// The real calls unless a test has put others in.
FileSystemCalls& SystemCalls();
