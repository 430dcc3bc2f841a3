#include "runtime/error_table.h"

#include <windows.h>

namespace {

// A write past the user's disk quota (NTFS); MinGW's headers lack its name.
constexpr int kDiskQuotaExceeded = 1295;

}  // namespace

// Windows keeps the DOS error numbers: most pass through as they are.
// Where Linux has the same failure, the number is the same as there
// (runtime/unix/error_table.cpp).
int DosErrorNumber(int systemError, FileOperation operation) {
  switch (systemError) {
    // The file system has no such operation.
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
      return kInvalidFunction;
    case ERROR_FILE_NOT_FOUND:
      return 2;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
      return 3;
    case ERROR_TOO_MANY_OPEN_FILES:
      return 4;
    case ERROR_INVALID_HANDLE:
      return kInvalidHandle;
    // Another program holds the file open without sharing it, or has a
    // range of it locked: the file is another's for now, as when it has
    // changed since it was read.
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return kSharingViolation;
    case ERROR_ACCESS_DENIED:
    // A link that cannot be followed, or a loop of them.
    case ERROR_CANT_ACCESS_FILE:
    case ERROR_CANT_RESOLVE_FILENAME:
      return kAccessDenied;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
    case kDiskQuotaExceeded:
      return kDiskFull;
    // No medium in the drive, as DOS said of an empty floppy drive.
    case ERROR_NOT_READY:
    case ERROR_NO_MEDIA_IN_DRIVE:
      return 152;
    // The reader of the output has gone: a device write fault.
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return 160;
    case ERROR_IO_DEVICE:
      return operation == FileOperation::kRead ? 161 : 160;  // device read or write fault
    default:
      break;
  }
  // The critical errors, from write-protect (19, run-time error 150) to
  // general failure (31, 162), keep their DOS order.
  if (systemError >= ERROR_WRITE_PROTECT && systemError <= ERROR_GEN_FAILURE) return systemError + 131;
  // Anything else is reported as a disk read error or a device write
  // fault: 101 says that the disk is full, and nothing else.
  return operation == FileOperation::kRead ? 100 : operation == FileOperation::kWrite ? 160 : kAccessDenied;
}
