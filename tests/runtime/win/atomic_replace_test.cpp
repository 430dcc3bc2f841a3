// The record replaced on Windows: the new contents in place with the old
// file's attributes, nothing left beside it, and the refusals; the
// temporary files of earlier runs cleared up; and, through the table of
// calls, the order of the steps, their failures, and what the files hold
// between them.
#include "runtime/atomic_replace.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "runtime/locked_write.h"
#include "runtime/textfile.h"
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

// The version of the file `name` names now.
FileVersion VersionNow(const char* name) {
  HANDLE handle = CreateFileA(name, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  BY_HANDLE_FILE_INFORMATION information{};
  EXPECT_NE(handle, INVALID_HANDLE_VALUE) << name;
  EXPECT_TRUE(GetFileInformationByHandle(handle, &information));
  CloseHandle(handle);
  return VersionOf(information);
}

// A program that holds SPONSOR open as the C run-time opens a file shares
// reading and writing but not deleting, and so bars the rename: the start
// check finds it, before anything is typed. One that shares deleting too,
// as INTRONOTICE does while it waits for its key, bars nothing; nor does
// either bar a file rewritten in place.
TEST_F(WindowsAtomicReplace, TheStartCheckFindsAHolderThatWouldBarTheWrite) {
  struct Case {
    const char* what;
    DWORD share;  // the holder's
    bool linked;  // a second name, so that it is rewritten in place
    int number;   // CheckReplaceable's
  };
  const DWORD readWrite = FILE_SHARE_READ | FILE_SHARE_WRITE;
  for (const Case c : {Case{"sharing reading and writing", readWrite, false, 32}, Case{"sharing nothing", 0, false, 32},
                       Case{"sharing deleting too", readWrite | FILE_SHARE_DELETE, false, 0},
                       Case{"rewritten in place", readWrite, true, 0}}) {
    SCOPED_TRACE(c.what);
    StartWith("kept\r\n", c.linked);
    HANDLE held = CreateFileA("SPONSOR", GENERIC_READ, c.share, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const FileFailure check = CheckReplaceable("SPONSOR");
    CloseHandle(held);
    EXPECT_EQ(check.number, c.number);
    EXPECT_EQ(dir_.ReadFile("SPONSOR"), "kept\r\n");
  }
}

// INTRONOTICE holds SPONSOR open while it waits for its key, sharing
// reading, writing and deleting; another run's write goes on all the same:
// by the rename where the system lets a file held so be replaced, else in
// place. The holder reads on from its handle.
TEST_F(WindowsAtomicReplace, AFileHeldAsIntroNoticeHoldsItIsWrittenAllTheSame) {
  for (const ReplaceBy by : {ReplaceBy::kRename, ReplaceBy::kRewrite}) {
    StartWith("OLD NAME, LONGER THAN THE NEW\r\nOLD STREET\r\n", by == ReplaceBy::kRewrite);
    TextFile held;
    OpenText(held, "SPONSOR");
    EXPECT_EQ(ReadLine(held, 255).View(), "OLD NAME, LONGER THAN THE NEW");
    EXPECT_FALSE(CheckReplaceable("SPONSOR"));
    const FileFailure failure = AtomicReplace("SPONSOR", "NEW\r\n", Existing::kReplace, by);
    EXPECT_FALSE(failure) << failure.number << " at " << failure.step;
    ReadLine(held, 255);
    CloseText(held);
    EXPECT_EQ(dir_.ReadFile("SPONSOR"), "NEW\r\n");
  }
}

// A current directory on a network share (\\server\share\...): every step
// takes the name relative to it, the rename too. Wine serves
// \\localhost\share from its prefix's dosdevices\unc\localhost\share, which
// the test makes through Wine's drive Z:, the root of the Unix files.
TEST_F(WindowsAtomicReplace, WritesInADirectoryOnANetworkShare) {
  wchar_t prefix[MAX_PATH] = {};
  if (GetEnvironmentVariableW(L"WINEPREFIX", prefix, MAX_PATH) == 0) {
    GTEST_SKIP() << "a network share is made only under Wine, as \\\\localhost\\share";
  }
  const std::wstring folder = L"kit-" + std::to_wstring(GetCurrentProcessId());
  std::wstring local = std::wstring(L"Z:") + prefix + L"/dosdevices/unc/localhost/share/" + folder;
  std::replace(local.begin(), local.end(), L'/', L'\\');
  std::error_code error;
  std::filesystem::create_directories(local, error);
  ASSERT_FALSE(error) << error.message();
  const std::wstring share = L"\\\\localhost\\share\\" + folder;
  ASSERT_TRUE(SetCurrentDirectoryW(share.c_str())) << GetLastError();

  EXPECT_FALSE(CheckReplaceable("SPONSOR"));
  EXPECT_FALSE(AtomicReplace("SPONSOR", "new file\r\n", Existing::kRefuse, ReplaceBy::kRename));
  EXPECT_EQ(ReadFile("SPONSOR"), "new file\r\n");
  const FileVersion read = VersionNow("SPONSOR");
  EXPECT_FALSE(AtomicReplace("SPONSOR", "renamed over\r\n", Existing::kReplace, ReplaceBy::kRename, &read));
  EXPECT_EQ(ReadFile("SPONSOR"), "renamed over\r\n");
  EXPECT_EQ(Entries(), std::vector<std::string>{"SPONSOR"});

  ASSERT_TRUE(SetCurrentDirectoryW(std::filesystem::path(dir_.Path()).c_str()));
  std::filesystem::remove_all(local, error);
}

// The temporary files an earlier run left (ended by TerminateProcess
// between its last two steps, or a power cut) are removed by the next
// replace, however it writes; and only those: a name with the replace's
// marker and six letters or digits, a regular file, of this user, held by
// no one. A user's own copies beside SPONSOR are never touched.
class WindowsStaleTemporaries : public FileSystemCallsTest {
 protected:
  void SetUp() override {
    FileSystemCallsTest::SetUp();
    SystemCalls().GetSecurityInfo = Security;
  }

  // Another user's file, as Wine cannot make one.
  static DWORD WINAPI Security(HANDLE object, SE_OBJECT_TYPE type, SECURITY_INFORMATION wanted, PSID* owner,
                               PSID* group, PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor) {
    const DWORD error = real_.GetSecurityInfo(object, type, wanted, owner, group, dacl, sacl, descriptor);
    static SID another = {SID_REVISION, 1, SECURITY_NT_AUTHORITY, {SECURITY_LOCAL_SERVICE_RID}};
    if (error == ERROR_SUCCESS && owner != nullptr && BaseNameOf(object) == kAnothers) *owner = &another;
    return error;
  }

  static constexpr const char* kAnothers = ".SPONSOR.~kit~OTHER1";
};

TEST_F(WindowsStaleTemporaries, AreRemovedButOnlyTheReplacesOwnAndNoneStillHeld) {
  const std::vector<std::string> kept = {".SPONSOR.backup",     ".SPONSOR.2023v1",       ".SPONSOR.123456",
                                         ".SPONSOR.~kit~AB12C", ".SPONSOR.~kit~AB12CDE", ".SPONSOR.~kit~AB-2CD",
                                         ".OTHER.~kit~AB12CD",  "SPONSOR.~kit~AB12CD",   kAnothers};
  const std::vector<std::string> stale = {".SPONSOR.~kit~AB12CD", ".SPONSOR.~kit~zz90qq"};
  struct Case {
    const char* what;
    const char* old;  // SPONSOR before, if any
    bool linked;      // a second name, so that it is rewritten in place
  };
  for (const Case c : {Case{"a new file", nullptr, false}, Case{"renamed over the old", "old\r\n", false},
                       Case{"rewritten in place", "old, longer than the new\r\n", true}}) {
    SCOPED_TRACE(c.what);
    StartWith(c.old, c.linked);
    for (const std::string& name : kept) dir_.WriteFile(name, "not the replace's\r\n");
    for (const std::string& name : stale) {
      dir_.WriteFile(name, "A stale copy\r\n");
      SetAttributes(name, FILE_ATTRIBUTE_HIDDEN);
    }
    ASSERT_TRUE(CreateDirectoryA(".SPONSOR.~kit~FOLDER", nullptr));
    // Held by a run still writing it, and by a program that shares it all.
    dir_.WriteFile(".SPONSOR.~kit~HELD01", "Being written\r\n");
    dir_.WriteFile(".SPONSOR.~kit~HELD02", "Being read\r\n");
    HANDLE written = CreateFileA(".SPONSOR.~kit~HELD01", GENERIC_WRITE | DELETE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE read =
        CreateFileA(".SPONSOR.~kit~HELD02", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(written, INVALID_HANDLE_VALUE);
    ASSERT_NE(read, INVALID_HANDLE_VALUE);
    const FileFailure failure = CheckedReplace("SPONSOR", "new\r\n");
    CloseHandle(written);
    CloseHandle(read);
    EXPECT_FALSE(failure) << failure.step;
    EXPECT_EQ(dir_.ReadFile("SPONSOR"), "new\r\n");
    std::vector<std::string> left = kept;
    left.insert(left.end(), {".SPONSOR.~kit~FOLDER", ".SPONSOR.~kit~HELD01", ".SPONSOR.~kit~HELD02", "SPONSOR"});
    if (c.linked) left.emplace_back("LINK");
    std::sort(left.begin(), left.end());
    EXPECT_EQ(dir_.Entries(), left);
    EXPECT_EQ(dir_.ReadFile(".SPONSOR.~kit~HELD01"), "Being written\r\n");
    for (const std::string& name : kept) EXPECT_EQ(dir_.ReadFile(name), "not the replace's\r\n") << name;
    ASSERT_TRUE(RemoveDirectoryA(".SPONSOR.~kit~FOLDER"));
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
    renames_.clear();
    posix_ = false;
    renamed_ = nullptr;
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
  // Only the renames are recorded, each with what it was given; the marks
  // they come with are not steps. The rename with POSIX semantics fails as
  // on a system without them (Wine's among them), or, with posix_, is made
  // as the plain rename, as it is where nothing holds the old file.
  static BOOL WINAPI SetInformation(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information, DWORD size) {
    const bool posix = kind == kFileRenameInfoEx;
    if (posix || kind == FileRenameInfo) {
      renames_.push_back(Given(kind, information, size));
      if (!Record((posix ? "posix rename " : "rename ") + NameOf(file))) return FALSE;
      if (posix && !posix_) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      if (posix) {
        auto* rename = static_cast<FILE_RENAME_INFO*>(information);
        const bool replace = (rename->Flags & FILE_RENAME_FLAG_REPLACE_IF_EXISTS) != 0;
        const DWORD flags = rename->Flags;
        rename->Flags = 0;
        rename->ReplaceIfExists = replace ? TRUE : FALSE;
        const BOOL done = real_.SetFileInformationByHandle(file, FileRenameInfo, information, size);
        rename->Flags = flags;
        return done;
      }
    }
    if (kind != FileRenameInfo) return real_.SetFileInformationByHandle(file, kind, information, size);
    const BOOL done = real_.SetFileInformationByHandle(file, kind, information, size);
    if (done && renamed_) renamed_();
    return done;
  }

  struct Rename {
    int kind;
    DWORD flags;  // the flags, or ReplaceIfExists
    bool root;    // a directory handle given
    std::wstring name;
    DWORD nameLength;
    bool endsInNul;  // within the size given
    bool operator==(const Rename&) const = default;
    friend void PrintTo(const Rename& r, std::ostream* out) {
      *out << "{class " << r.kind << ", flags " << r.flags << (r.root ? ", a directory, \"" : ", \"")
           << std::string(r.name.begin(), r.name.end()) << "\" of " << r.nameLength << " bytes"
           << (r.endsInNul ? ", NUL}" : ", no NUL}");
    }
  };
  static Rename Given(FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information, DWORD size) {
    const auto* rename = static_cast<const FILE_RENAME_INFO*>(information);
    const std::size_t room = (size - offsetof(FILE_RENAME_INFO, FileName)) / sizeof(wchar_t);
    const std::wstring name(rename->FileName, std::min<std::size_t>(rename->FileNameLength / sizeof(wchar_t), room));
    return {static_cast<int>(kind),           kind == kFileRenameInfoEx ? rename->Flags : rename->ReplaceIfExists,
            rename->RootDirectory != nullptr, name,
            rename->FileNameLength,           name.size() < room && rename->FileName[name.size()] == L'\0'};
  }

  static constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
  static inline std::vector<Rename> renames_;
  static inline bool posix_ = false;
  // Called just after a plain rename has succeeded.
  static inline std::function<void()> renamed_;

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
      {"renamed over the old", false, {"flush temporary", "posix rename temporary", "rename temporary"}},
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
// other program can delete it, and no other run's sweep (which opens a
// leftover shared with no one) can take it, while it is flushed or
// renamed. Once renamed, it opens as any SPONSOR does, for reading and
// writing, before the writer has closed it.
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
    HANDLE sweep = CreateFileA(found.cFileName, DELETE | READ_CONTROL | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                               0, nullptr);
    if (sweep != INVALID_HANDLE_VALUE) CloseHandle(sweep);
    const bool deleted = DeleteFileA(found.cFileName) != 0;
    seen.push_back(call + (sweep != INVALID_HANDLE_VALUE ? ": taken" : ": not taken") +
                   (deleted ? ", deleted" : ", not deleted"));
  };
  renamed_ = [&] {
    HANDLE sponsor =
        CreateFileA("SPONSOR", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    seen.emplace_back(sponsor != INVALID_HANDLE_VALUE ? "renamed: SPONSOR opened" : "renamed: SPONSOR not opened");
    if (sponsor != INVALID_HANDLE_VALUE) CloseHandle(sponsor);
  };
  ASSERT_FALSE(CheckedReplace("SPONSOR", kNew));
  EXPECT_EQ(seen, (std::vector<std::string>{"flush temporary: not taken, not deleted",
                                            "posix rename temporary: not taken, not deleted",
                                            "rename temporary: not taken, not deleted", "renamed: SPONSOR opened"}));
  EXPECT_EQ(dir_.ReadFile("SPONSOR"), kNew);
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"SPONSOR"});
}

// The rename is given the name as every other call is, relative to the
// current directory, with its length in bytes and a NUL after it: first
// with POSIX semantics, which let a file others hold open sharing delete
// be replaced, then, on a system or file system that lacks them, plainly.
TEST_F(WindowsReplaceCalls, RenamesWithPosixSemanticsWhereTheSystemHasThem) {
  const DWORD replace = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  struct Case {
    const char* what;
    const char* old;  // SPONSOR before, if any
    Existing existing;
    bool posix;  // the system has them
    std::vector<Rename> renames;
  };
  const Case cases[] = {
      {"replaced, with them", "old\r\n", Existing::kReplace, true, {{22, replace, false, L"SPONSOR", 14, true}}},
      {"replaced, without",
       "old\r\n",
       Existing::kReplace,
       false,
       {{22, replace, false, L"SPONSOR", 14, true}, {FileRenameInfo, TRUE, false, L"SPONSOR", 14, true}}},
      {"only made, without",
       nullptr,
       Existing::kRefuse,
       false,
       {{22, FILE_RENAME_FLAG_POSIX_SEMANTICS, false, L"SPONSOR", 14, true},
        {FileRenameInfo, FALSE, false, L"SPONSOR", 14, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartWith(c.old);
    renames_.clear();
    posix_ = c.posix;
    const FileFailure failure = AtomicReplace("SPONSOR", kNew, c.existing, ReplaceBy::kRename);
    EXPECT_FALSE(failure) << failure.number << " at " << failure.step;
    EXPECT_EQ(renames_, c.renames);
    EXPECT_EQ(dir_.ReadFile("SPONSOR"), kNew);
    EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"SPONSOR"});
  }
}

// Whether another run could take the writers' lock on SPONSOR now.
bool LockFree() {
  int error = 0;
  const std::unique_ptr<HeldFile> other = OpenHeldFile("SPONSOR", error);
  bool taken = false;
  bool unsupported = false;
  return other && other->TryLock(taken, unsupported) == 0 && taken;
}

// A write-back holds the writers' lock from its check to its write: the
// rename with POSIX semantics is tried with it held (Wine cannot show one
// succeed over the lock's handle), and where the system lacks them the
// write goes in place, since the plain rename would need the lock let go
// and another writer could come between. A CREDITME, which checks no
// version, lets it go for the plain rename.
TEST_F(WindowsReplaceCalls, AWriteBackHoldsTheLockFromItsCheckToItsWrite) {
  struct Case {
    const char* what;
    bool posix;
    bool writeBack;
    std::vector<std::string> calls;  // each with whether the lock was free then
  };
  const Case cases[] = {
      {"a write-back, without",
       false,
       true,
       {"flush temporary: held", "posix rename temporary: held", "flush SPONSOR: held", "cut SPONSOR: held",
        "flush SPONSOR: held"}},
      {"a new record, without",
       false,
       false,
       {"flush temporary: held", "posix rename temporary: held", "rename temporary: free"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartWith(kOld.c_str());
    const FileVersion read = VersionNow("SPONSOR");
    posix_ = c.posix;
    std::vector<std::string> seen;
    before_ = [&](const std::string& call) { seen.push_back(call + (LockFree() ? ": free" : ": held")); };
    const FileFailure failure =
        AtomicReplace("SPONSOR", kNew, Existing::kReplace, ReplaceBy::kRename, c.writeBack ? &read : nullptr);
    before_ = nullptr;
    EXPECT_FALSE(failure) << failure.number << " at " << failure.step;
    EXPECT_EQ(seen, c.calls);
    EXPECT_EQ(dir_.ReadFile("SPONSOR"), kNew);
    EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"SPONSOR"});
  }
}

// Only a system that lacks POSIX semantics has the plain rename tried
// after them: a rename with them that fails for another reason is the
// failure.
TEST_F(WindowsReplaceCalls, APosixRenameThatFailsIsNotTriedAgain) {
  StartWith(kOld.c_str());
  posix_ = true;
  failing_ = "posix rename temporary";
  const FileFailure failure = AtomicReplace("SPONSOR", kNew, Existing::kReplace, ReplaceBy::kRename);
  EXPECT_EQ(failure.number, 101) << failure.step;
  EXPECT_EQ(calls_, (std::vector<std::string>{"flush temporary", "posix rename temporary"}));
  EXPECT_EQ(dir_.ReadFile("SPONSOR"), kOld);
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"SPONSOR"});
}

// A program that takes no lock may write SPONSOR while the record is
// flushed: the look just before the rename finds it, and that program's
// record stays, with 32.
TEST_F(WindowsReplaceCalls, AChangeDuringTheFlushIsFoundJustBeforeTheRename) {
  StartWith(kOld.c_str());
  const FileVersion read = VersionNow("SPONSOR");
  before_ = [](const std::string& call) {
    if (call == "flush temporary") WriteFile("SPONSOR", "ANOTHER'S\r\n");
  };
  const FileFailure failure = AtomicReplace("SPONSOR", kNew, Existing::kReplace, ReplaceBy::kRename, &read);
  EXPECT_EQ(failure.number, 32) << failure.step;
  EXPECT_EQ(calls_, std::vector<std::string>{"flush temporary"});
  EXPECT_EQ(dir_.ReadFile("SPONSOR"), "ANOTHER'S\r\n");
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"SPONSOR"});
}

}  // namespace
