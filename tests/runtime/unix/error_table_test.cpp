// The system errors and the DOS run-time error numbers they are reported as.
#include "runtime/error_table.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

// Each row pairs an errno value and the file operation that met it with the number DosErrorNumber
// must return. The operation is part of the key because one errno can have two numbers: EIO is 160
// on a write but 161 on a read, while EBADF is 6 for both.
TEST(ErrorTable, Numbers) {
  struct Row {
    int error;
    FileOperation operation;
    int number;
  };
  constexpr FileOperation kOpen = FileOperation::kOpen;
  constexpr FileOperation kRead = FileOperation::kRead;
  constexpr FileOperation kWrite = FileOperation::kWrite;
  for (const Row& r :
       {Row{ENOENT, kOpen, 2}, Row{ENOTDIR, kOpen, 3}, Row{EMFILE, kOpen, 4}, Row{ENFILE, kOpen, 4},
        Row{EACCES, kOpen, 5}, Row{EPERM, kWrite, 5}, Row{EISDIR, kOpen, 5}, Row{ELOOP, kOpen, 5},
        Row{ENOSPC, kWrite, 101}, Row{EDQUOT, kWrite, 101}, Row{EROFS, kOpen, 150}, Row{EROFS, kWrite, 150},
        Row{ENXIO, kOpen, 152}, Row{ENODEV, kOpen, 152}, Row{EIO, kWrite, 160}, Row{EIO, kRead, 161},
        Row{EBADF, kWrite, 6}, Row{EBADF, kRead, 6}, Row{EPIPE, kWrite, 160}, Row{EFBIG, kWrite, 101},
        // Only a full disk or the size limit is 101.
        Row{ENOSYS, kWrite, 1}, Row{EOPNOTSUPP, kWrite, 1}, Row{EBUSY, kWrite, 160}, Row{EXDEV, kWrite, 160},
        Row{EINVAL, kWrite, 160}}) {
    // A wrong row does not stop the loop, so one run shows every mismatch, named by its errno and
    // operation as plain numbers.
    EXPECT_EQ(DosErrorNumber(r.error, r.operation), r.number)
        << "errno " << r.error << " operation " << static_cast<int>(r.operation);
  }
}

}  // namespace
