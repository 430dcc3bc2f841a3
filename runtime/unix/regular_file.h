// The one rule for opening a file by name: it must be a regular file, and
// no symbolic link is followed to it. A link, a FIFO or a device of that
// name is refused without waiting on it or becoming its controlling
// terminal, and the descriptor does not pass to a program started later.
// A caller that must not even open a device first looks the name up
// without following a link, as FileExists and CheckReplaceable do.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "runtime/file_version.h"

struct RegularFile {
  int fd = -1;              // the open file, or -1
  int error = 0;            // when fd is -1: the errno of the open, or EACCES
  bool notRegular = false;  // opened, but refused as no regular file (EACCES)
  bool readable = false;    // opened for reading
  FileVersion version;      // the version that was opened, its length too
};

// Opens `name` with `access` (O_RDONLY, O_WRONLY or O_RDWR; nothing is
// created or truncated). A name that opens but is not a regular file is
// closed again and refused with EACCES, which is reported as access denied.
RegularFile OpenRegularFile(const std::string& name, int access);

// Opens `name` with `access` (O_RDONLY or O_RDWR) or, where this user may
// not read it, write-only: a file that may only be written is still
// looked at, locked or rewritten, only without what reading gives.
RegularFile OpenRegularFileToRead(const std::string& name, int access);

// The version a status describes.
FileVersion VersionOf(const struct stat& status);
