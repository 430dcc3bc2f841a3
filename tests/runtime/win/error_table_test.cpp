// The Windows errors and the DOS run-time error numbers they are reported
// as: most are the DOS numbers themselves.
#include "runtime/error_table.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace {

// The rows run through one loop, and EXPECT_EQ doesn't stop at a mismatch, so a single run reports
// each wrong row.
TEST(WindowsErrorTable, Numbers) {
  struct Row {
    // The ERROR_ constants are long literals; braces accept them for an int because they are
    // constants that fit.
    int error;
    FileOperation operation;
    int number;
  };
  constexpr FileOperation kOpen = FileOperation::kOpen;
  constexpr FileOperation kRead = FileOperation::kRead;
  constexpr FileOperation kWrite = FileOperation::kWrite;
  // Each element spells out Row because the loop deduces the list's type from its elements, which
  // bare braces would not allow.
  for (const Row& r : {
           // The low numbers pass through, as 2 to 6 and 32 do, while ERROR_INVALID_NAME (123)
           // joins 3 and ERROR_LOCK_VIOLATION (33) joins 32. The device errors from 19 to 31 in
           // the table move up by 131: ERROR_WRITE_PROTECT 19 gives 150, ERROR_GEN_FAILURE 31
           // gives 162.
           Row{ERROR_FILE_NOT_FOUND, kOpen, 2},
           Row{ERROR_PATH_NOT_FOUND, kOpen, 3},
           Row{ERROR_INVALID_NAME, kOpen, 3},
           Row{ERROR_TOO_MANY_OPEN_FILES, kOpen, 4},
           Row{ERROR_ACCESS_DENIED, kOpen, 5},
           Row{ERROR_ACCESS_DENIED, kWrite, 5},
           Row{ERROR_INVALID_HANDLE, kRead, 6},
           Row{ERROR_SHARING_VIOLATION, kOpen, 32},
           Row{ERROR_LOCK_VIOLATION, kWrite, 32},
           Row{ERROR_CANT_RESOLVE_FILENAME, kOpen, 5},
           Row{ERROR_HANDLE_DISK_FULL, kWrite, 101},
           Row{ERROR_DISK_FULL, kWrite, 101},
           Row{ERROR_WRITE_PROTECT, kOpen, 150},
           Row{ERROR_WRITE_PROTECT, kWrite, 150},
           Row{ERROR_BAD_UNIT, kOpen, 151},
           Row{ERROR_NOT_READY, kOpen, 152},
           Row{ERROR_CRC, kRead, 154},
           Row{ERROR_SECTOR_NOT_FOUND, kRead, 158},
           Row{ERROR_WRITE_FAULT, kWrite, 160},
           Row{ERROR_READ_FAULT, kRead, 161},
           Row{ERROR_GEN_FAILURE, kWrite, 162},
           // Anything else: the DOS disk read or write error, or access
           // denied on opening.
           Row{ERROR_NETNAME_DELETED, kRead, 100},
           Row{ERROR_NETNAME_DELETED, kWrite, 101},
           Row{ERROR_NETNAME_DELETED, kOpen, 5},
       }) {
    // The rows have no labels, so the message carries the error and the operation to find the
    // failing one.
    EXPECT_EQ(DosErrorNumber(r.error, r.operation), r.number)
        << "error " << r.error << " operation " << static_cast<int>(r.operation);
  }
}

}  // namespace
