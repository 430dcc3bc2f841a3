#include "runtime/error_table.h"

#include <cerrno>

int DosErrorNumber(int systemError, FileOperation operation) {
  switch (systemError) {
    // The file system has no such operation (a mode on FAT, say).
    case ENOSYS:
    case EOPNOTSUPP:
    case ENOTTY:
      return kInvalidFunction;
    case ENOENT:
      return 2;  // file not found
    case ENOTDIR:
      return 3;  // path not found
    case EMFILE:
    case ENFILE:
      return 4;  // too many open files
    case EBADF:
      return kInvalidHandle;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ELOOP:
      return kAccessDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:  // beyond the file size limit
      return kDiskFull;
    case EROFS:
      return 150;  // disk is write-protected
    case ENXIO:
    case ENODEV:
      return 152;  // drive not ready
    case EPIPE:
      return 160;  // the reader of the output has gone: a device write fault
    case EIO:
      return operation == FileOperation::kRead ? 161 : 160;  // device read or write fault
    default:
      // Anything else is reported as a disk read error or a device write
      // fault: 101 says that the disk is full, and nothing else.
      return operation == FileOperation::kRead ? 100 : operation == FileOperation::kWrite ? 160 : kAccessDenied;
  }
}
