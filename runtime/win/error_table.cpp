#include "runtime/error_table.h"

#include <windows.h>

// Windows keeps the DOS error numbers: most pass through as they are.
int DosErrorNumber(int systemError, FileOperation operation) {
  switch (systemError) {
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
      return kDiskFull;
    default:
      break;
  }
  // The critical errors, from write-protect (19, run-time error 150) to
  // general failure (31, 162), keep their DOS order.
  if (systemError >= ERROR_WRITE_PROTECT && systemError <= ERROR_GEN_FAILURE) return systemError + 131;
  // Anything else is reported as the DOS disk read or write error.
  return operation == FileOperation::kRead ? 100 : operation == FileOperation::kWrite ? 101 : kAccessDenied;
}
