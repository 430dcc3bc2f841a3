// The one rule for opening a file by name on Windows, as on Linux: it must
// be a file on a disk, not a directory or a device, and a reparse point (a
// symbolic link, a junction) is opened as itself and refused, never
// followed. Others may go on reading, writing or replacing the file while
// it is open, as on Linux.
#pragma once

#include <windows.h>

#include <string>

#include "runtime/file_version.h"

// The attributes of a name that is no regular file.
inline constexpr DWORD kNotARegularFile =
    FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;

struct RegularFile {
  HANDLE handle = INVALID_HANDLE_VALUE;      // the open file, or INVALID_HANDLE_VALUE
  int error = 0;                             // when not open: the Windows error, or ERROR_ACCESS_DENIED
  BY_HANDLE_FILE_INFORMATION information{};  // of the file opened
};

// Opens `name` with `access` and the extra `flags`; nothing is created or
// truncated. A name that opens but is no regular file is closed again and
// refused with ERROR_ACCESS_DENIED.
RegularFile OpenRegularFile(const std::wstring& name, DWORD access, DWORD flags = 0);

// The version of an open file: its volume and file index for which file,
// its size and last write time for which version.
FileVersion VersionOf(const BY_HANDLE_FILE_INFORMATION& information);
