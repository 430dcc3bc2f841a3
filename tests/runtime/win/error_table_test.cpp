// The Windows errors and the DOS run-time error numbers they are reported
// as: most are the DOS numbers themselves.
#include "runtime/error_table.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace {

TEST(WindowsErrorTable, Numbers) {
  struct Row {
    int error;
    FileOperation operation;
    int number;
  };
  constexpr FileOperation kOpen = FileOperation::kOpen;
  constexpr FileOperation kRead = FileOperation::kRead;
  constexpr FileOperation kWrite = FileOperation::kWrite;
  // Each row with the Linux error of the same failure, which gives the same
  // number (tests/runtime/unix/error_table_test.cpp).
  for (const Row& r : {
           Row{ERROR_INVALID_FUNCTION, kWrite, 1},  // ENOSYS
           Row{ERROR_NOT_SUPPORTED, kOpen, 1},      // EOPNOTSUPP
           Row{ERROR_FILE_NOT_FOUND, kOpen, 2},     // ENOENT
           Row{ERROR_PATH_NOT_FOUND, kOpen, 3},     // ENOTDIR
           Row{ERROR_INVALID_NAME, kOpen, 3},
           Row{ERROR_TOO_MANY_OPEN_FILES, kOpen, 4},    // EMFILE
           Row{ERROR_ACCESS_DENIED, kOpen, 5},          // EACCES
           Row{ERROR_ACCESS_DENIED, kWrite, 5},         // EPERM
           Row{ERROR_CANT_RESOLVE_FILENAME, kOpen, 5},  // ELOOP
           Row{ERROR_INVALID_HANDLE, kRead, 6},         // EBADF
           Row{ERROR_SHARING_VIOLATION, kOpen, 32},
           Row{ERROR_LOCK_VIOLATION, kWrite, 32},
           // Only a full disk or quota is 101, as is a short write (atomic_replace).
           Row{ERROR_HANDLE_DISK_FULL, kWrite, 101},  // ENOSPC
           Row{ERROR_DISK_FULL, kWrite, 101},         // ENOSPC
           Row{1295, kWrite, 101},                    // over the disk quota: EDQUOT
           Row{ERROR_WRITE_PROTECT, kOpen, 150},      // EROFS
           Row{ERROR_WRITE_PROTECT, kWrite, 150},     // EROFS
           Row{ERROR_BAD_UNIT, kOpen, 151},
           Row{ERROR_NOT_READY, kOpen, 152},          // ENXIO
           Row{ERROR_NO_MEDIA_IN_DRIVE, kOpen, 152},  // ENODEV
           Row{ERROR_CRC, kRead, 154},
           Row{ERROR_SECTOR_NOT_FOUND, kRead, 158},
           Row{ERROR_WRITE_FAULT, kWrite, 160},
           Row{ERROR_READ_FAULT, kRead, 161},
           Row{ERROR_IO_DEVICE, kWrite, 160},    // EIO
           Row{ERROR_IO_DEVICE, kRead, 161},     // EIO
           Row{ERROR_BROKEN_PIPE, kWrite, 160},  // EPIPE
           Row{ERROR_NO_DATA, kWrite, 160},      // EPIPE: the pipe is being closed
           Row{ERROR_GEN_FAILURE, kWrite, 162},
           // Anything else: a disk read error, a device write fault, or
           // access denied on opening, as on Linux.
           Row{ERROR_NETNAME_DELETED, kRead, 100},
           Row{ERROR_NETNAME_DELETED, kWrite, 160},  // EBUSY, EXDEV, EINVAL
           Row{ERROR_NETNAME_DELETED, kOpen, 5},
       }) {
    EXPECT_EQ(DosErrorNumber(r.error, r.operation), r.number)
        << "error " << r.error << " operation " << static_cast<int>(r.operation);
  }
}

}  // namespace
