// The record replaced on Windows: the new contents in place with the old
// file's attributes, nothing left beside it, and the refusals; the
// temporary files of earlier runs cleared up; and, through the table of
// calls, the order of the steps, their failures, and what the files hold
// between them.
#include "runtime/atomic_replace.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "runtime/win/file_system_calls.h"
#include "runtime/win/regular_file.h"
#include "tests/runtime/checked_replace.h"
#include "tests/support/scratch_directory_test.h"
#include "tests/support/win/file_attributes.h"
#include "tests/support/win/file_system_calls_test.h"

namespace {

using WindowsAtomicReplace = ScratchDirectoryTest;

TEST_F(WindowsAtomicReplace, MakesANewFile) {
  EXPECT_FALSE(CheckReplaceable("SPONSOR"));
  EXPECT_FALSE(CheckedReplace("SPONSOR", "A\r\nB\r\n"));
  EXPECT_EQ(dir_.ReadFile("SPONSOR"), "A\r\nB\r\n");
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"SPONSOR"});
}

TEST_F(WindowsAtomicReplace, ReplacesAndKeepsTheAttributes) {
  dir_.WriteFile("SPONSOR", "old contents, longer than the new\r\n");
  SetAttributes("SPONSOR", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_FALSE(CheckReplaceable("SPONSOR"));
  EXPECT_FALSE(CheckedReplace("SPONSOR", "new\r\n"));
  EXPECT_EQ(dir_.ReadFile("SPONSOR"), "new\r\n");
  EXPECT_EQ(Attributes("SPONSOR") & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY), DWORD{FILE_ATTRIBUTE_HIDDEN});
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"SPONSOR"});
}

TEST_F(WindowsAtomicReplace, ReadOnlyFileIsRefusedAndKept) {
  dir_.WriteFile("SPONSOR", "kept\r\n");
  SetAttributes("SPONSOR", FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(CheckReplaceable("SPONSOR").number, 5);
  EXPECT_EQ(CheckedReplace("SPONSOR", "new\r\n").number, 5);
  EXPECT_EQ(dir_.ReadFile("SPONSOR"), "kept\r\n");
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"SPONSOR"});
}

TEST_F(WindowsAtomicReplace, DirectoryIsRefused) {
  ASSERT_TRUE(CreateDirectoryA("SPONSOR", nullptr));
  EXPECT_EQ(CheckReplaceable("SPONSOR").number, 5);
  EXPECT_EQ(CheckedReplace("SPONSOR", "new\r\n").number, 5);
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"SPONSOR"});
}

TEST_F(WindowsAtomicReplace, RefuseLeavesAnExistingFile) {
  dir_.WriteFile("SPONSOR", "kept\r\n");
  EXPECT_EQ(CheckReplaceable("SPONSOR", Existing::kRefuse).number, 5);
  EXPECT_EQ(CheckedReplace("SPONSOR", "new\r\n", Existing::kRefuse).number, 5);
  EXPECT_EQ(dir_.ReadFile("SPONSOR"), "kept\r\n");
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"SPONSOR"});
}

TEST_F(WindowsAtomicReplace, MissingDirectoryGivesPathNotFound) {
  EXPECT_EQ(CheckReplaceable("NOWHERE\\SPONSOR").number, 3);
  EXPECT_EQ(CheckedReplace("NOWHERE\\SPONSOR", "new\r\n").number, 3);
}

// Another program holding the file without sharing it: the check fails
// with the sharing violation, the replace fails too (the move over it is
// refused), the old contents stay and no temporary file is left.
TEST_F(WindowsAtomicReplace, FileHeldByAnotherIsKept) {
  dir_.WriteFile("SPONSOR", "kept\r\n");
  HANDLE held = CreateFileA("SPONSOR", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const FileFailure check = CheckReplaceable("SPONSOR");
  const FileFailure failure = CheckedReplace("SPONSOR", "new\r\n");
  CloseHandle(held);
  EXPECT_EQ(check.number, 32);
  EXPECT_TRUE(failure);
  EXPECT_EQ(dir_.ReadFile("SPONSOR"), "kept\r\n");
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"SPONSOR"});
}

// A file with a second name is rewritten in place, so that both names
// keep showing the same file.
TEST_F(WindowsAtomicReplace, HardLinkedFileIsRewrittenInPlace) {
  dir_.WriteFile("SPONSOR", "old contents, longer\r\n");
  ASSERT_TRUE(CreateHardLinkA("OTHER", "SPONSOR", nullptr)) << GetLastError();
  ReplaceBy by = ReplaceBy::kRename;
  EXPECT_FALSE(CheckReplaceable("SPONSOR", Existing::kReplace, &by));
  EXPECT_EQ(by, ReplaceBy::kRewrite);
  EXPECT_FALSE(CheckedReplace("SPONSOR", "new\r\n"));
  EXPECT_EQ(dir_.ReadFile("SPONSOR"), "new\r\n");
  EXPECT_EQ(dir_.ReadFile("OTHER"), "new\r\n");
  EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"OTHER", "SPONSOR"}));
}

// A file that has changed since it was read is left alone with 32.
TEST_F(WindowsAtomicReplace, ChangedSinceReadIsLeftAlone) {
  dir_.WriteFile("SPONSOR", "read\r\n");
  FileVersion read;
  {
    HANDLE handle = CreateFileA("SPONSOR", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    BY_HANDLE_FILE_INFORMATION information{};
    ASSERT_TRUE(GetFileInformationByHandle(handle, &information));
    CloseHandle(handle);
    read = VersionOf(information);
  }
  EXPECT_FALSE(AtomicReplace("SPONSOR", "same\r\n", Existing::kReplace, ReplaceBy::kRename, &read));
  EXPECT_EQ(dir_.ReadFile("SPONSOR"), "same\r\n");

  dir_.WriteFile("SPONSOR", "another's, longer\r\n");
  for (const ReplaceBy by : {ReplaceBy::kRename, ReplaceBy::kRewrite}) {
    const FileFailure failure = AtomicReplace("SPONSOR", "mine\r\n", Existing::kReplace, by, &read);
    EXPECT_EQ(failure.number, 32) << failure.step;
    EXPECT_EQ(dir_.ReadFile("SPONSOR"), "another's, longer\r\n");
  }
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"SPONSOR"});
}

// Starts a case afresh: the directory emptied, SPONSOR holding `old`
// (none where null), with a second name LINK where `linked`.
void StartWith(const char* old, bool linked = false) {
  for (const std::string& entry : Entries()) ASSERT_TRUE(DeleteFileA(entry.c_str())) << entry;
  if (old != nullptr) WriteFile("SPONSOR", old);
  if (linked) {
    ASSERT_TRUE(CreateHardLinkA("LINK", "SPONSOR", nullptr)) << GetLastError();
  }
}

// The temporary files an earlier run left (ended by TerminateProcess, or a
// power cut) are removed by the next replace, however it writes; one held
// by a run still writing (open without FILE_SHARE_DELETE) is left, as are
// names that are not the replace's own.
TEST_F(WindowsAtomicReplace, RemovesTheTemporaryFilesOfEarlierRunsButNoneStillHeld) {
  const std::vector<std::string> others = {".SPONSOR.1234567", ".SPONSOR.old", ".SPONSOR.12a", "SPONSOR.1", ".OTHER.5"};
  struct Case {
    const char* what;
    const char* old;  // SPONSOR before, if any
    bool linked;      // a second name, so that it is rewritten in place
  };
  for (const Case c : {Case{"a new file", nullptr, false}, Case{"renamed over the old", "old\r\n", false},
                       Case{"rewritten in place", "old, longer than the new\r\n", true}}) {
    SCOPED_TRACE(c.what);
    StartWith(c.old, c.linked);
    for (const std::string& name : others) dir_.WriteFile(name, "not ours\r\n");
    dir_.WriteFile(".SPONSOR.123456", "A stale copy\r\n");
    SetAttributes(".SPONSOR.123456", FILE_ATTRIBUTE_HIDDEN);
    dir_.WriteFile(".SPONSOR.7", "Being written\r\n");
    HANDLE held = CreateFileA(".SPONSOR.7", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const FileFailure failure = CheckedReplace("SPONSOR", "new\r\n");
    CloseHandle(held);
    EXPECT_FALSE(failure) << failure.step;
    EXPECT_EQ(dir_.ReadFile("SPONSOR"), "new\r\n");
    std::vector<std::string> left = others;
    left.emplace_back(".SPONSOR.7");
    left.emplace_back("SPONSOR");
    if (c.linked) left.emplace_back("LINK");
    std::sort(left.begin(), left.end());
    EXPECT_EQ(dir_.Entries(), left);
    EXPECT_EQ(dir_.ReadFile(".SPONSOR.7"), "Being written\r\n");
  }
}

// The replace's calls through the table: each is recorded as, for
// example, "flush temporary", "rename temporary" or "cut SPONSOR"; a test
// may look at the files just before one, or make one fail.
class WindowsReplaceCalls : public FileSystemCallsTest {
 protected:
  void SetUp() override {
    FileSystemCallsTest::SetUp();
    SystemCalls().FlushFileBuffers = Flush;
    SystemCalls().SetFileInformationByHandle = SetInformation;
    SystemCalls().SetEndOfFile = Cut;
    calls_.clear();
    failing_.clear();
    before_ = nullptr;
  }

  // "temporary" for a temporary file beside SPONSOR, else the file's name.
  static std::string NameOf(HANDLE file) {
    const std::string base = BaseNameOf(file);
    return base.rfind(".SPONSOR.", 0) == 0 ? "temporary" : base;
  }
  // False, with the error, for the call made to fail.
  static bool Record(const std::string& call) {
    calls_.push_back(call);
    if (before_) before_(call);
    if (call != failing_) return true;
    SetLastError(ERROR_DISK_FULL);
    return false;
  }
  static BOOL WINAPI Flush(HANDLE file) { return Record("flush " + NameOf(file)) && real_.FlushFileBuffers(file); }
  static BOOL WINAPI Cut(HANDLE file) { return Record("cut " + NameOf(file)) && real_.SetEndOfFile(file); }
  // Only the rename is recorded; the marks it comes with are not steps.
  static BOOL WINAPI SetInformation(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information, DWORD size) {
    if (kind == FileRenameInfo && !Record("rename " + NameOf(file))) return FALSE;
    return real_.SetFileInformationByHandle(file, kind, information, size);
  }

  static inline std::vector<std::string> calls_;
  static inline std::string failing_;
  static inline std::function<void(const std::string&)> before_;
};

const std::string kOld(100, 'o');  // longer than the new record
const std::string kNew = "NEW NAME\r\nNEW STREET\r\n\r\n\r\n";

// The record is on disk before it takes the name, or, in place, before
// the cut; the cut is on disk before the replace reports success.
TEST_F(WindowsReplaceCalls, FlushesTheRecordBeforeTheRenameOrTheCut) {
  struct Case {
    const char* what;
    bool linked;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"renamed over the old", false, {"flush temporary", "rename temporary"}},
      {"rewritten in place", true, {"flush SPONSOR", "cut SPONSOR", "flush SPONSOR"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartWith(kOld.c_str(), c.linked);
    calls_.clear();
    ASSERT_FALSE(CheckedReplace("SPONSOR", kNew));
    EXPECT_EQ(calls_, c.calls);
    EXPECT_EQ(dir_.ReadFile("SPONSOR"), kNew);
  }
}

// Between the write in place and the cut, the file already reads as the
// new record: a Ctrl-Z, the end of a text file, follows it wherever old
// bytes remain behind it, so that a crash there leaves the new record
// whole and nothing of the old one readable.
TEST_F(WindowsReplaceCalls, RewriteInPlaceReadsAsTheNewRecordBeforeTheCut) {
  struct Case {
    const char* what;
    std::string old;
    std::string beforeCut;
  };
  const Case cases[] = {
      {"old record longer", kOld, kNew + '\x1a' + kOld.substr(kNew.size() + 1)},
      {"old record one byte longer", kNew + "o", kNew + '\x1a'},
      {"same length", std::string(kNew.size(), 'o'), kNew},
      {"old record shorter", "old\r\n", kNew},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartWith(c.old.c_str(), true);
    std::string atCut = "(no cut)";
    before_ = [&](const std::string& call) {
      if (call == "cut SPONSOR") atCut = ReadFile("LINK");
    };
    ASSERT_FALSE(CheckedReplace("SPONSOR", kNew));
    EXPECT_EQ(atCut, c.beforeCut);
    EXPECT_EQ(dir_.ReadFile("SPONSOR"), kNew);
    EXPECT_EQ(dir_.ReadFile("LINK"), kNew);
  }
}

// A step that fails leaves the old record, whole, and nothing beside it.
TEST_F(WindowsReplaceCalls, AFailedStepLeavesTheOldRecordAndNoTemporaryFile) {
  struct Case {
    const char* failing;
    bool linked;
  };
  for (const Case c : {Case{"flush temporary", false}, Case{"rename temporary", false}, Case{"flush SPONSOR", true},
                       Case{"cut SPONSOR", true}}) {
    SCOPED_TRACE(c.failing);
    StartWith(kOld.c_str(), c.linked);
    failing_ = c.failing;
    calls_.clear();
    const FileFailure failure = CheckedReplace("SPONSOR", kNew);
    EXPECT_EQ(failure.number, 101) << failure.step;
    EXPECT_NE(std::find(calls_.begin(), calls_.end(), c.failing), calls_.end());
    EXPECT_EQ(dir_.ReadFile("SPONSOR"), kOld);
    EXPECT_EQ(dir_.Entries(),
              c.linked ? (std::vector<std::string>{"LINK", "SPONSOR"}) : std::vector<std::string>{"SPONSOR"});
  }
}

// The temporary file is held from its creation until it has its name: no
// other run can open or delete it while it is flushed or renamed, so no
// other run's clear-up ever takes a record being written.
TEST_F(WindowsReplaceCalls, TheTemporaryFileIsHeldUntilItHasItsName) {
  dir_.WriteFile("SPONSOR", kOld);
  std::vector<std::string> seen;
  before_ = [&](const std::string& call) {
    WIN32_FIND_DATAA found{};
    HANDLE search = FindFirstFileA(".SPONSOR.*", &found);
    if (search == INVALID_HANDLE_VALUE) {
      seen.push_back(call + ": no temporary file");
      return;
    }
    FindClose(search);
    HANDLE other = CreateFileA(found.cFileName, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
    if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
    const bool deleted = DeleteFileA(found.cFileName) != 0;
    seen.push_back(call + (other != INVALID_HANDLE_VALUE ? ": opened" : ": not opened") +
                   (deleted ? ", deleted" : ", not deleted"));
  };
  ASSERT_FALSE(CheckedReplace("SPONSOR", kNew));
  EXPECT_EQ(seen, (std::vector<std::string>{"flush temporary: not opened, not deleted",
                                            "rename temporary: not opened, not deleted"}));
  EXPECT_EQ(dir_.ReadFile("SPONSOR"), kNew);
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"SPONSOR"});
}

}  // namespace
