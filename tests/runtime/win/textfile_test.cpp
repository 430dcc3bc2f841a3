// DOS text files through the Windows file calls: what only Windows has,
// the skip of a sparse file's holes through its allocated ranges, and the
// failures of a device name, the read-only attribute and its own path
// separator. The rules every platform shares are in
// tests/runtime/textfile_test.cpp.
#include "runtime/textfile.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <string>
#include <utility>
#include <vector>

#include "runtime/win/file_system_calls.h"
#include "tests/support/scratch_directory_test.h"
#include "tests/support/win/file_attributes.h"
#include "tests/support/win/file_system_calls_test.h"

namespace {

using WindowsTextFile = ScratchDirectoryTest;
using ::testing::ExitedWithCode;

TEST_F(WindowsTextFile, Failures) {
  dir_.WriteFile("LOCKED", "kept\r\n");
  SetAttributes("LOCKED", FILE_ATTRIBUTE_READONLY);
  TextFile file;
  EXPECT_EXIT(OpenText(file, "NUL"), ExitedWithCode(5), "Runtime error 005 at OpenText\\(NUL\\)\\.");
  EXPECT_EXIT(CreateText(file, "LOCKED"), ExitedWithCode(5), "Runtime error 005 at CreateText\\(LOCKED\\)\\.");
  EXPECT_EXIT(OpenText(file, "NOWHERE\\SPONSOR"), ExitedWithCode(3), "Runtime error 003");
  EXPECT_EQ(dir_.ReadFile("LOCKED"), "kept\r\n");
}

// Past the 255 characters a line keeps, the reader asks a sparse file
// where its data goes on and skips the hole before it. Wine marks no file
// sparse, so the table of file calls shows SPONSOR as one and answers the
// query for its allocated ranges from `next_`: the file's bytes say
// whether the reader read on or skipped, and to where. SPONSOR's first
// line is 300 characters and zeros, with a CR LF and "SECOND" at 100 KiB
// and "THIRD" at 200 KiB, each after a CR LF.
class WindowsSparseFile : public FileSystemCallsTest {
 protected:
  static constexpr LONGLONG kSecond = 100 * 1024;
  static constexpr LONGLONG kThird = 200 * 1024;

  void SetUp() override {
    FileSystemCallsTest::SetUp();
    SystemCalls().GetFileInformationByHandle = Information;
    SystemCalls().DeviceIoControl = Control;
    std::string bytes = std::string(300, 'A');
    bytes.resize(kSecond, '\0');
    bytes += "\r\nSECOND\r\n";
    bytes.resize(kThird, '\0');
    bytes += "\r\nTHIRD\r\n";
    size_ = static_cast<LONGLONG>(bytes.size());
    dir_.WriteFile("SPONSOR", bytes);
    asked_.clear();
  }

  static BOOL WINAPI Information(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information) {
    if (!real_.GetFileInformationByHandle(file, information)) return FALSE;
    if (sparse_ && BaseNameOf(file) == "SPONSOR") information->dwFileAttributes |= FILE_ATTRIBUTE_SPARSE_FILE;
    return TRUE;
  }
  // The first allocated range from the offset asked: at `next_` to the end,
  // or none where `next_` is 0.
  static BOOL WINAPI Control(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                             LPDWORD returned, LPOVERLAPPED overlapped) {
    if (code != FSCTL_QUERY_ALLOCATED_RANGES) {
      return real_.DeviceIoControl(device, code, in, inSize, out, outSize, returned, overlapped);
    }
    const auto* range = static_cast<const FILE_ALLOCATED_RANGE_BUFFER*>(in);
    asked_.emplace_back(range->FileOffset.QuadPart, range->Length.QuadPart);
    *returned = 0;
    if (next_ == 0) return TRUE;
    auto* first = static_cast<FILE_ALLOCATED_RANGE_BUFFER*>(out);
    first->FileOffset.QuadPart = next_;
    first->Length.QuadPart = size_ - next_;
    *returned = sizeof *first;
    return TRUE;
  }

  static inline bool sparse_ = false;
  static inline LONGLONG next_ = 0;
  static inline LONGLONG size_ = 0;
  static inline std::vector<std::pair<LONGLONG, LONGLONG>> asked_;
};

TEST_F(WindowsSparseFile, SkipsTheHoleToWhereTheDataGoesOn) {
  struct Case {
    const char* what;
    bool sparse;
    LONGLONG next;       // the allocated range the query gives
    const char* second;  // the second line read
  };
  for (const Case c : {Case{"not sparse: read on", false, 0, "SECOND"},
                       Case{"data again at 200 KiB", true, kThird, "THIRD"}, Case{"no data to the end", true, 0, ""}}) {
    SCOPED_TRACE(c.what);
    sparse_ = c.sparse;
    next_ = c.next;
    asked_.clear();
    TextFile file;
    OpenText(file, "SPONSOR");
    EXPECT_EQ(ReadLine(file, 255).View(), std::string(255, 'A'));
    EXPECT_EQ(ReadLine(file, 255).View(), c.second);
    CloseText(file);
    // Asked once, from the end of the first 64 KiB read to the file's end.
    using Asked = std::vector<std::pair<LONGLONG, LONGLONG>>;
    const Asked asked = c.sparse ? Asked{{64 * 1024, size_ - 64 * 1024}} : Asked{};
    EXPECT_EQ(asked_, asked);
  }
  sparse_ = false;
}

}  // namespace
