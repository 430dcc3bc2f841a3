// A name that is a reparse point (a symbolic link, a junction) is opened as
// itself and refused wherever a file is read, checked or replaced, and the
// file behind it is left alone. Wine makes no reparse points (its
// CreateSymbolicLinkW makes nothing, it refuses junctions, and it shows a
// Unix symbolic link as the file it points to), so the table of file calls
// shows SPONSOR with the attribute Windows gives a link opened as itself.
#include "runtime/win/regular_file.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "runtime/atomic_replace.h"
#include "runtime/textfile.h"
#include "runtime/win/file_system_calls.h"
#include "tests/support/win/file_attributes.h"
#include "tests/support/win/file_system_calls_test.h"

namespace {

using ::testing::ExitedWithCode;

class WindowsReparsePoint : public FileSystemCallsTest {
 protected:
  void SetUp() override {
    FileSystemCallsTest::SetUp();
    SystemCalls().GetFileAttributesExW = AttributesByName;
    SystemCalls().GetFileInformationByHandle = InformationByHandle;
    dir_.WriteFile("SPONSOR", "kept\r\n");
  }

  static BOOL WINAPI AttributesByName(LPCWSTR name, GET_FILEEX_INFO_LEVELS level, LPVOID information) {
    if (!real_.GetFileAttributesExW(name, level, information)) return FALSE;
    if (std::wstring(name) == L"SPONSOR") {
      static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(information)->dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    }
    return TRUE;
  }
  static BOOL WINAPI InformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information) {
    if (!real_.GetFileInformationByHandle(file, information)) return FALSE;
    if (BaseNameOf(file) == "SPONSOR") information->dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    return TRUE;
  }
};

TEST_F(WindowsReparsePoint, IsOpenedAsItselfAndRefused) {
  for (const DWORD access : {DWORD{GENERIC_READ}, DWORD{GENERIC_READ | GENERIC_WRITE}, DWORD{FILE_READ_ATTRIBUTES}}) {
    const RegularFile file = OpenRegularFile(L"SPONSOR", access);
    EXPECT_EQ(file.handle, INVALID_HANDLE_VALUE) << "access " << std::hex << access;
    EXPECT_EQ(file.error, ERROR_ACCESS_DENIED);
  }
  // A regular file beside it is opened as ever.
  dir_.WriteFile("OTHER", "other\r\n");
  const RegularFile other = OpenRegularFile(L"OTHER", GENERIC_READ);
  EXPECT_NE(other.handle, INVALID_HANDLE_VALUE);
  CloseHandle(other.handle);
}

TEST_F(WindowsReparsePoint, IsNeitherReplacedNorRewritten) {
  struct Case {
    const char* what;
    Existing existing;
    ReplaceBy by;
  };
  for (const Case c : {Case{"renamed over", Existing::kReplace, ReplaceBy::kRename},
                       Case{"rewritten in place", Existing::kReplace, ReplaceBy::kRewrite},
                       Case{"refused as existing", Existing::kRefuse, ReplaceBy::kRename}}) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CheckReplaceable("SPONSOR", c.existing).number, 5);
    EXPECT_EQ(AtomicReplace("SPONSOR", "new\r\n", c.existing, c.by).number, 5);
    EXPECT_EQ(dir_.ReadFile("SPONSOR"), "kept\r\n");
    EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"SPONSOR"});
  }
}

TEST_F(WindowsReparsePoint, StopsTheTextFileCallsWithAccessDenied) {
  TextFile file;
  EXPECT_EXIT(OpenText(file, "SPONSOR"), ExitedWithCode(5), "Runtime error 005 at OpenText\\(SPONSOR\\)\\.");
  EXPECT_EXIT(CreateText(file, "SPONSOR"), ExitedWithCode(5), "Runtime error 005 at CreateText\\(SPONSOR\\)\\.");
  EXPECT_EQ(dir_.ReadFile("SPONSOR"), "kept\r\n");
}

// What Wine cannot show either: that every open of the name asks for the
// link itself (FILE_FLAG_OPEN_REPARSE_POINT), and never for what it points
// to, whether it is read, checked, replaced or rewritten in place.
class WindowsOpenFlags : public FileSystemCallsTest {
 protected:
  void SetUp() override {
    FileSystemCallsTest::SetUp();
    SystemCalls().CreateFileW = Open;
    opens_.clear();
  }

  // Each open of SPONSOR, by its flags.
  static HANDLE WINAPI Open(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                            DWORD flags, HANDLE model) {
    if (std::wstring(name) == L"SPONSOR") opens_.push_back(flags);
    return real_.CreateFileW(name, access, share, security, disposition, flags, model);
  }

  static inline std::vector<DWORD> opens_;
};

TEST_F(WindowsOpenFlags, EveryOpenOfTheNameOpensALinkAsItself) {
  dir_.WriteFile("SPONSOR", "old, longer than the new\r\n");
  TextFile file;
  OpenText(file, "SPONSOR");
  EXPECT_EQ(ReadLine(file, 255).View(), "old, longer than the new");
  CreateText(file, "SPONSOR");
  WriteLine(file, LineText("renamed"));
  CloseText(file);
  EXPECT_EQ(dir_.ReadFile("SPONSOR"), "renamed\r\n");
  ASSERT_TRUE(CreateHardLinkA("LINK", "SPONSOR", nullptr)) << GetLastError();
  CreateText(file, "SPONSOR");
  WriteLine(file, LineText("in place"));
  CloseText(file);
  EXPECT_EQ(dir_.ReadFile("LINK"), "in place\r\n");
  ASSERT_FALSE(opens_.empty());
  for (const DWORD flags : opens_) EXPECT_NE(flags & FILE_FLAG_OPEN_REPARSE_POINT, 0U) << std::hex << flags;
}

}  // namespace
