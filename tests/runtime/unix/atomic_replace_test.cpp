// Replacing a file whole: the check changes nothing, a failure half-way
// leaves the old file and no temporary one, and the owner is kept.
#include "runtime/atomic_replace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include "runtime/unix/file_system_calls.h"
#include "runtime/unix/regular_file.h"
#include "tests/runtime/checked_replace.h"
#include "tests/support/scratch_directory_test.h"
#include "tests/support/unprivileged.h"

namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

using test_support::kNobodyGid;
using test_support::kNobodyUid;

using AtomicReplaceTest = ScratchDirectoryTest;
using AtomicReplaceDeathTest = ScratchDirectoryTest;

TEST_F(AtomicReplaceTest, CheckChangesNothing) {
  EXPECT_FALSE(CheckReplaceable("SPONSOR"));
  EXPECT_EQ(Entries(), std::vector<std::string>{});

  WriteFile("SPONSOR", "OLD\r\n");
  struct stat before {};
  ASSERT_EQ(stat("SPONSOR", &before), 0);
  EXPECT_FALSE(CheckReplaceable("SPONSOR"));
  struct stat after {};
  ASSERT_EQ(stat("SPONSOR", &after), 0);
  EXPECT_EQ(ReadFile("SPONSOR"), "OLD\r\n");
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(Entries(), std::vector<std::string>{"SPONSOR"});
}

TEST_F(AtomicReplaceTest, RefusesWhatIsNoRegularFile) {
  ASSERT_EQ(mkdir("SPONSOR", 0755), 0);
  EXPECT_EQ(CheckReplaceable("SPONSOR").number, 5);
  EXPECT_EQ(CheckedReplace("SPONSOR", "NEW").number, 5);
  EXPECT_EQ(Entries(), std::vector<std::string>{"SPONSOR"});
}

TEST_F(AtomicReplaceTest, ReplacesWhole) {
  WriteFile("SPONSOR", std::string(5000, 'o'));
  ASSERT_FALSE(CheckedReplace("SPONSOR", "NEW"));
  EXPECT_EQ(ReadFile("SPONSOR"), "NEW");
  EXPECT_EQ(Entries(), std::vector<std::string>{"SPONSOR"});
}

TEST_F(AtomicReplaceTest, RootKeepsTheOwnerOfAnotherUsersFile) {
  if (!test_support::RunningAsRoot()) GTEST_SKIP() << "needs root to own a file for another user";
  WriteFile("SPONSOR", "OLD\r\n");
  ASSERT_EQ(chown("SPONSOR", kNobodyUid, kNobodyGid), 0);
  ASSERT_FALSE(CheckedReplace("SPONSOR", "NEW\r\n"));
  struct stat status {};
  ASSERT_EQ(stat("SPONSOR", &status), 0);
  EXPECT_EQ(status.st_uid, kNobodyUid);
  EXPECT_EQ(status.st_gid, kNobodyGid);
  EXPECT_EQ(ReadFile("SPONSOR"), "NEW\r\n");
}

// The file size limit makes the write of the temporary file fail part-way.
TEST_F(AtomicReplaceDeathTest, FailedWriteLeavesTheOldFileAndNoTemporary) {
  const std::string old = "OLD NAME\r\nOLD STREET\r\n";
  WriteFile("SPONSOR", old);
  const auto child = [] {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(93);
    const rlimit previous = limit;
    limit.rlim_cur = 10;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(93);
    const FileFailure failure = CheckedReplace("SPONSOR", std::string(1000, 'n'));
    // The limit is lifted again for the report: standard error is a file here.
    setrlimit(RLIMIT_FSIZE, &previous);
    std::fprintf(stderr, "failed at %s\n", failure.step.c_str());
    _exit(failure.number);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(101), "failed at write");
  EXPECT_EQ(ReadFile("SPONSOR"), old);
  EXPECT_EQ(Entries(), std::vector<std::string>{"SPONSOR"});
}

// Where the directory refuses a temporary file, the file is rewritten in
// place: a longer old file is cut to the new record, and a shorter one
// grows to it.
TEST_F(AtomicReplaceDeathTest, InPlaceRewriteLeavesExactlyTheNewRecord) {
  if (!test_support::RunningAsRoot()) GTEST_SKIP() << "needs root to hand the directory to another user";
  const struct {
    const char* what;
    std::string old;
  } cases[] = {{"longer old file", std::string(1 << 20, 'o')}, {"shorter old file", "O\r\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile("SPONSOR", c.old);
    ASSERT_EQ(chown("SPONSOR", kNobodyUid, kNobodyGid), 0);
    ASSERT_EQ(chmod(".", 0555), 0);
    const auto child = [] {
      test_support::ChildBecomeNobody();
      test_support::ChildRequireDirectoryUnwritable();
      test_support::ChildRequireFileWritable("SPONSOR", true);
      _exit(CheckedReplace("SPONSOR", "NEW NAME\r\nNEW STREET\r\n").number);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
    ASSERT_EQ(chmod(".", 0755), 0);
    EXPECT_EQ(ReadFile("SPONSOR"), "NEW NAME\r\nNEW STREET\r\n");
    EXPECT_EQ(Entries(), std::vector<std::string>{"SPONSOR"});
  }
}

// A file that must be new refuses whatever stands at its name, but a
// read-only disk or file still reports its own number first.
TEST_F(AtomicReplaceTest, NewOnlyRefusesAnExistingFile) {
  EXPECT_FALSE(CheckReplaceable("SPONSOR", Existing::kRefuse));
  WriteFile("SPONSOR", "OLD\r\n");
  EXPECT_EQ(CheckReplaceable("SPONSOR", Existing::kRefuse).number, 5);
  EXPECT_EQ(CheckedReplace("SPONSOR", "NEW", Existing::kRefuse).number, 5);
  EXPECT_EQ(ReadFile("SPONSOR"), "OLD\r\n");
  EXPECT_EQ(Entries(), std::vector<std::string>{"SPONSOR"});
  ASSERT_EQ(unlink("SPONSOR"), 0);
  ASSERT_FALSE(CheckedReplace("SPONSOR", "NEW", Existing::kRefuse));
  EXPECT_EQ(ReadFile("SPONSOR"), "NEW");
}

// The flushes, the owner and the rename leave nothing in the files that a
// test could look at afterwards, so these tests wrap the calls: each is
// recorded with what it acts on, then made, or failed on request.
class ReplaceCallsTest : public ScratchDirectoryTest {
 protected:
  void SetUp() override {
    ScratchDirectoryTest::SetUp();
    real_ = SystemCalls();
    calls_.clear();
    failing_.clear();
    duringCall_.clear();
    act_ = nullptr;
    SystemCalls() = {Fsync, Fchown, Rename, Syncfs};
  }
  void TearDown() override {
    SystemCalls() = real_;
    ScratchDirectoryTest::TearDown();
  }

  // The recorded call of this description fails with `error`.
  static void Fail(const std::string& call, int error) {
    failing_ = call;
    error_ = error;
  }
  static const std::vector<std::string>& Calls() { return calls_; }
  // `act` runs when the call of this description comes, before it is made
  // or failed: what another program might do at that moment.
  static void During(const std::string& call, void (*act)()) {
    duringCall_ = call;
    act_ = act;
  }

 private:
  static bool Record(const std::string& call) {
    calls_.push_back(call);
    if (call == duringCall_ && act_ != nullptr) act_();
    if (call != failing_) return true;
    errno = error_;
    return false;
  }
  // "fsync file of N bytes" or "fsync directory ." (the current one).
  static int Fsync(int fd) {
    struct stat status {};
    struct stat here {};
    std::string call = "fsync ?";
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
      call = "fsync file of " + std::to_string(status.st_size) + " bytes";
    } else if (S_ISDIR(status.st_mode) && stat(".", &here) == 0) {
      call = status.st_ino == here.st_ino ? "fsync directory ." : "fsync another directory";
    }
    return Record(call) ? real_.Fsync(fd) : -1;
  }
  static int Fchown(int fd, uid_t owner, gid_t group) {
    if (!Record("fchown " + std::to_string(static_cast<int>(owner)) + ":" + std::to_string(static_cast<int>(group))))
      return -1;
    return real_.Fchown(fd, owner, group);
  }
  // The temporary file is a hidden name beside the target.
  static int Rename(const char* from, const char* to) {
    const std::string source = from;
    const std::string hidden = "." + std::string(to) + ".";
    const std::string call =
        "rename " + (source.rfind(hidden, 0) == 0 ? std::string("temporary") : source) + " to " + to;
    return Record(call) ? real_.Rename(from, to) : -1;
  }
  static int Syncfs(int fd) { return Record("syncfs") ? real_.Syncfs(fd) : -1; }

  static inline FileSystemCalls real_{};
  static inline std::vector<std::string> calls_;
  static inline std::string failing_;
  static inline int error_ = 0;
  static inline std::string duringCall_;
  static inline void (*act_)() = nullptr;
};

const std::string kOld(100, 'o');  // longer than the new record
const std::string kNew = "NEW NAME\r\nNEW STREET\r\n\r\n\r\n";
const std::string kFileFlush = "fsync file of " + std::to_string(kNew.size()) + " bytes";
const std::string kRename = "rename temporary to SPONSOR";
const std::string kDirectoryFlush = "fsync directory .";

// The new record is on disk before it takes the name, and the name is on
// disk before the replace reports success.
TEST_F(ReplaceCallsTest, FlushesTheRecordThenRenamesThenFlushesTheDirectory) {
  for (const bool exists : {true, false}) {
    SCOPED_TRACE(exists ? "over an old file" : "a new file");
    ASSERT_TRUE(unlink("SPONSOR") == 0 || errno == ENOENT);
    if (exists) WriteFile("SPONSOR", kOld);
    const std::size_t before = Calls().size();
    ASSERT_FALSE(CheckedReplace("SPONSOR", kNew));
    EXPECT_EQ(std::vector<std::string>(Calls().begin() + static_cast<long>(before), Calls().end()),
              (std::vector<std::string>{kFileFlush, kRename, kDirectoryFlush}));
    EXPECT_EQ(ReadFile("SPONSOR"), kNew);
  }
}

// A file of another owner or group is given back to them before its
// record is flushed: root gives it to the nobody user; anyone else needs
// a second group of their own to put the file in.
TEST_F(ReplaceCallsTest, GivesTheFileBackToItsOwnerBeforeTheFlush) {
  WriteFile("SPONSOR", kOld);
  uid_t owner = geteuid();
  gid_t group = getegid();
  if (test_support::RunningAsRoot()) {
    owner = kNobodyUid;
    group = kNobodyGid;
  } else {
    std::vector<gid_t> groups(static_cast<std::size_t>(getgroups(0, nullptr)) + 1);
    groups.resize(static_cast<std::size_t>(getgroups(static_cast<int>(groups.size()), groups.data())));
    for (gid_t g : groups) {
      if (g != group) group = g;
    }
    if (group == getegid()) GTEST_SKIP() << "needs root, or a second group to give the file to";
  }
  ASSERT_EQ(chown("SPONSOR", owner, group), 0);
  ASSERT_FALSE(CheckedReplace("SPONSOR", kNew));
  const std::string give =
      "fchown " + std::to_string(static_cast<int>(owner)) + ":" + std::to_string(static_cast<int>(group));
  EXPECT_EQ(Calls(), (std::vector<std::string>{give, kFileFlush, kRename, kDirectoryFlush}));
  struct stat status {};
  ASSERT_EQ(stat("SPONSOR", &status), 0);
  EXPECT_EQ(status.st_uid, owner);
  EXPECT_EQ(status.st_gid, group);
  EXPECT_EQ(ReadFile("SPONSOR"), kNew);
}

// In place, the record is on disk over the start of the old file before
// the old file is cut to its length, and on disk again after the cut.
using ReplaceCallsDeathTest = ReplaceCallsTest;
TEST_F(ReplaceCallsDeathTest, InPlaceRewriteFlushesBeforeAndAfterTheCut) {
  if (!test_support::RunningAsRoot()) GTEST_SKIP() << "needs root to hand the directory to another user";
  WriteFile("SPONSOR", kOld);
  ASSERT_EQ(chown("SPONSOR", kNobodyUid, kNobodyGid), 0);
  ASSERT_EQ(chmod(".", 0555), 0);
  const auto child = [] {
    test_support::ChildBecomeNobody();
    test_support::ChildRequireDirectoryUnwritable();
    const int number = CheckedReplace("SPONSOR", kNew).number;
    std::string calls;
    for (const std::string& call : Calls()) calls += call + "; ";
    std::fprintf(stderr, "calls: %s\n", calls.c_str());
    _exit(number);
  };
  const std::string flushes = "calls: fsync file of " + std::to_string(kOld.size()) + " bytes; " + kFileFlush + "; \n";
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), flushes);
  ASSERT_EQ(chmod(".", 0755), 0);
  EXPECT_EQ(ReadFile("SPONSOR"), kNew);
}

// A call that fails is reported with its step and number, never as a
// success; up to the rename the old file stays whole and the temporary
// one goes. After the rename the new record is in place, but the replace
// cannot promise it is on disk and says so.
TEST_F(ReplaceCallsTest, AFailedCallIsReported) {
  const struct {
    const std::string& call;
    int error;
    int number;
    const char* step;
    const std::string& left;
  } cases[] = {
      {kFileFlush, EIO, 160, "flush", kOld},
      {kRename, ENOSPC, 101, "rename", kOld},
      {kDirectoryFlush, EIO, 160, "fsync directory", kNew},
      // A rename refused for the name (a file mounted there, a sticky
      // directory): the file itself is rewritten.
      {kRename, EBUSY, 0, "", kNew},
      {kRename, EXDEV, 0, "", kNew},
      {kRename, EPERM, 0, "", kNew},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    WriteFile("SPONSOR", kOld);
    Fail(c.call, c.error);
    const FileFailure failure = CheckedReplace("SPONSOR", kNew);
    EXPECT_EQ(failure.number, c.number);
    EXPECT_EQ(failure.step, c.step);
    EXPECT_EQ(ReadFile("SPONSOR"), c.left);
    EXPECT_EQ(Entries(), std::vector<std::string>{"SPONSOR"});
  }
}

// In place, from an old file shorter than the record: a failed flush puts
// the old file back exactly, its length too.
TEST_F(ReplaceCallsTest, AFailedRewriteLeavesAShorterOldFile) {
  WriteFile("SPONSOR", "OLD\r\n");
  ASSERT_EQ(link("SPONSOR", "OTHER"), 0);
  Fail(kFileFlush, EIO);
  const FileFailure failure = CheckedReplace("SPONSOR", kNew);
  EXPECT_EQ(failure.number, 160);
  EXPECT_EQ(failure.step, "flush");
  EXPECT_EQ(ReadFile("SPONSOR"), "OLD\r\n");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"OTHER", "SPONSOR"}));
}

// A writer waits while another holds the lock; when that one has renamed
// a new file over the name and let go, the waiter locks the new file, and
// waits for its holder too, before it writes.
TEST_F(AtomicReplaceTest, AWaitingWriterLocksTheFileTheNameNamesThen) {
  WriteFile("SPONSOR", kOld);
  const int first = open("SPONSOR", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(first, 0);
  ASSERT_EQ(flock(first, LOCK_EX), 0);
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    // Another program: the lock's open file is not its own.
    close(first);
    _exit(CheckedReplace("SPONSOR", kNew).number);
  }
  const auto stillWaiting = [writer] {
    usleep(200000);
    int status = 0;
    return waitpid(writer, &status, WNOHANG) == 0;
  };
  EXPECT_TRUE(stillWaiting());
  WriteFile("NEWER", "NEWER\r\n");
  const int second = open("NEWER", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(second, 0);
  ASSERT_EQ(flock(second, LOCK_EX), 0);
  ASSERT_EQ(rename("NEWER", "SPONSOR"), 0);
  close(first);
  EXPECT_TRUE(stillWaiting());
  EXPECT_EQ(ReadFile("SPONSOR"), "NEWER\r\n");
  close(second);
  int status = 0;
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(ReadFile("SPONSOR"), kNew);
  EXPECT_EQ(Entries(), std::vector<std::string>{"SPONSOR"});
}

// The version a file has now.
FileVersion VersionNow(const char* name) {
  struct stat status {};
  EXPECT_EQ(lstat(name, &status), 0);
  return VersionOf(status);
}

// A file written back must still be the version that was read: whatever
// another program did to it meanwhile is kept, and the write stops with 32,
// by either way of writing.
TEST_F(AtomicReplaceTest, WriteBackLeavesAFileChangedSinceItWasRead) {
  const struct {
    const char* what;
    void (*change)();
    const char* after;  // what SPONSOR holds then; null: it is gone
  } changes[] = {
      {"replaced by a rename",
       [] {
         WriteFile("NEWER", "NEWER\r\n");
         ASSERT_EQ(rename("NEWER", "SPONSOR"), 0);
       },
       "NEWER\r\n"},
      // The same inode and length: only the modification time tells.
      {"rewritten in place",
       [] {
         const timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
         WriteFile("SPONSOR", "NEWER\r\n");
         ASSERT_EQ(utimensat(AT_FDCWD, "SPONSOR", later, 0), 0);
       },
       "NEWER\r\n"},
      {"removed", [] { ASSERT_EQ(unlink("SPONSOR"), 0); }, nullptr},
  };
  for (const ReplaceBy by : {ReplaceBy::kRename, ReplaceBy::kRewrite}) {
    for (const auto& c : changes) {
      SCOPED_TRACE(std::string(c.what) + (by == ReplaceBy::kRename ? ", by rename" : ", in place"));
      WriteFile("SPONSOR", "OLDER\r\n");
      const FileVersion read = VersionNow("SPONSOR");
      c.change();
      const FileFailure failure = AtomicReplace("SPONSOR", "WRITTEN BACK\r\n", Existing::kReplace, by, &read);
      EXPECT_EQ(failure.number, 32);
      EXPECT_EQ(failure.step, "changed since it was read");
      if (c.after != nullptr) {
        EXPECT_EQ(ReadFile("SPONSOR"), c.after);
        EXPECT_EQ(Entries(), std::vector<std::string>{"SPONSOR"});
      } else {
        EXPECT_EQ(Entries(), std::vector<std::string>{});
      }
    }
  }
  // Unchanged, it is written back.
  WriteFile("SPONSOR", "OLDER\r\n");
  const FileVersion read = VersionNow("SPONSOR");
  EXPECT_FALSE(AtomicReplace("SPONSOR", "WRITTEN BACK\r\n", Existing::kReplace, ReplaceBy::kRename, &read));
  EXPECT_EQ(ReadFile("SPONSOR"), "WRITTEN BACK\r\n");
  // Changed by another program to exactly what would be written: the
  // write is done, and the file is left as that program left it.
  for (const ReplaceBy by : {ReplaceBy::kRename, ReplaceBy::kRewrite}) {
    WriteFile("SPONSOR", "OLDER\r\n");
    const FileVersion older = VersionNow("SPONSOR");
    WriteFile("NEWER", "WRITTEN BACK\r\n");
    ASSERT_EQ(rename("NEWER", "SPONSOR"), 0);
    const FileVersion theirs = VersionNow("SPONSOR");
    EXPECT_FALSE(AtomicReplace("SPONSOR", "WRITTEN BACK\r\n", Existing::kReplace, by, &older));
    EXPECT_EQ(VersionNow("SPONSOR"), theirs);
  }
}

// A name with a second link is rewritten in place, so that both names keep
// one file; a file with one name is replaced by a rename.
TEST_F(AtomicReplaceTest, SecondLinkIsRewrittenInPlace) {
  WriteFile("SPONSOR", "OLD\r\n");
  ReplaceBy by = ReplaceBy::kRewrite;
  ASSERT_FALSE(CheckReplaceable("SPONSOR", Existing::kReplace, &by));
  EXPECT_EQ(by, ReplaceBy::kRename);

  ASSERT_EQ(link("SPONSOR", "OTHER"), 0);
  ASSERT_FALSE(CheckReplaceable("SPONSOR", Existing::kReplace, &by));
  EXPECT_EQ(by, ReplaceBy::kRewrite);
  ASSERT_FALSE(CheckedReplace("SPONSOR", "NEW RECORD\r\n"));
  EXPECT_EQ(ReadFile("OTHER"), "NEW RECORD\r\n");
  struct stat sponsor {};
  struct stat other {};
  ASSERT_EQ(stat("SPONSOR", &sponsor), 0);
  ASSERT_EQ(stat("OTHER", &other), 0);
  EXPECT_EQ(sponsor.st_ino, other.st_ino);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"OTHER", "SPONSOR"}));
}

// Written back: the look at SPONSOR just before the rename finds the newer
// record that another program renamed in while the temporary file was
// flushed, and keeps it.
TEST_F(ReplaceCallsTest, KeepsARecordRenamedInDuringTheFlush) {
  WriteFile("SPONSOR", kOld);
  const FileVersion read = VersionNow("SPONSOR");
  During(kFileFlush, [] {
    WriteFile("NEWER", "NEWER\r\n");
    ASSERT_EQ(rename("NEWER", "SPONSOR"), 0);
  });
  const FileFailure failure = AtomicReplace("SPONSOR", kNew, Existing::kReplace, ReplaceBy::kRename, &read);
  EXPECT_EQ(failure.number, 32);
  EXPECT_EQ(ReadFile("SPONSOR"), "NEWER\r\n");
  EXPECT_EQ(Entries(), std::vector<std::string>{"SPONSOR"});
  EXPECT_EQ(std::count(Calls().begin(), Calls().end(), kRename), 0);
}

// Written back where the rename is refused: the rewrite in place looks at
// the file it opened, and keeps what another program wrote into it since.
TEST_F(ReplaceCallsTest, InPlaceKeepsARecordRewrittenMeanwhile) {
  WriteFile("SPONSOR", kOld);
  const FileVersion read = VersionNow("SPONSOR");
  During(kRename, [] {
    const timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
    WriteFile("SPONSOR", "NEWER\r\n");
    ASSERT_EQ(utimensat(AT_FDCWD, "SPONSOR", later, 0), 0);
  });
  Fail(kRename, EACCES);
  const FileFailure failure = AtomicReplace("SPONSOR", kNew, Existing::kReplace, ReplaceBy::kRename, &read);
  EXPECT_EQ(failure.number, 32);
  EXPECT_EQ(failure.step, "changed since it was read");
  EXPECT_EQ(ReadFile("SPONSOR"), "NEWER\r\n");
  EXPECT_EQ(Entries(), std::vector<std::string>{"SPONSOR"});
}

// While the temporary file has a name, its writer holds it locked, which
// is how another run tells it from one left by a killed run.
TEST_F(ReplaceCallsTest, TheTemporaryFileIsLockedWhileItHasAName) {
  static bool lockedByTheWriter = false;
  static bool sawIt = false;
  lockedByTheWriter = false;
  sawIt = false;
  During(kRename, [] {
    for (const std::string& entry : Entries()) {
      if (entry.rfind(".SPONSOR.", 0) != 0) continue;
      sawIt = true;
      const int fd = open(entry.c_str(), O_RDONLY | O_CLOEXEC);
      lockedByTheWriter = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
      if (fd >= 0) close(fd);
    }
  });
  for (const bool exists : {true, false}) {
    SCOPED_TRACE(exists ? "over an old file" : "a new file");
    ASSERT_TRUE(unlink("SPONSOR") == 0 || errno == ENOENT);
    if (exists) WriteFile("SPONSOR", kOld);
    ASSERT_FALSE(CheckedReplace("SPONSOR", kNew));
    EXPECT_TRUE(sawIt);
    EXPECT_TRUE(lockedByTheWriter);
  }
}

// A drop box (mode 0300: the user may add and rename files, not list or
// open the directory): the record is written, and, as the directory
// cannot be opened to be flushed, its file system is flushed through the
// new file.
TEST_F(ReplaceCallsDeathTest, ADropBoxIsFlushedThroughTheNewFile) {
  if (!test_support::RunningAsRoot()) GTEST_SKIP() << "needs root to hand the directory to another user";
  for (const bool exists : {true, false}) {
    SCOPED_TRACE(exists ? "over an old file" : "a new file");
    ASSERT_EQ(chmod(".", 0755), 0);
    ASSERT_TRUE(unlink("SPONSOR") == 0 || errno == ENOENT);
    if (exists) {
      WriteFile("SPONSOR", kOld);
      ASSERT_EQ(chown("SPONSOR", kNobodyUid, kNobodyGid), 0);
    }
    ASSERT_EQ(chown(".", kNobodyUid, kNobodyGid), 0);
    ASSERT_EQ(chmod(".", 0300), 0);
    const auto child = [] {
      test_support::ChildBecomeNobody();
      if (open(".", O_RDONLY | O_DIRECTORY) >= 0) _exit(90);
      const int number = CheckedReplace("SPONSOR", kNew).number;
      std::string calls;
      for (const std::string& call : Calls()) calls += call + "; ";
      std::fprintf(stderr, "calls: %s\n", calls.c_str());
      _exit(number);
    };
    std::string calls = "calls: " + kFileFlush;
    calls += "; " + kRename + "; syncfs; \n";
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), calls);
    ASSERT_EQ(chmod(".", 0755), 0);
    EXPECT_EQ(ReadFile("SPONSOR"), kNew);
    EXPECT_EQ(Entries(), std::vector<std::string>{"SPONSOR"});
  }
}

// A working directory that was removed takes no file: the check says so
// at once, and a replace after a removal while the user typed says the
// same, each with the number for a path that is not there.
TEST_F(AtomicReplaceDeathTest, ARemovedDirectoryIsAPathNotFound) {
  for (const Existing existing : {Existing::kReplace, Existing::kRefuse}) {
    ASSERT_EQ(mkdir("gone", 0755), 0);
    const auto child = [existing] {
      if (chdir("gone") != 0 || rmdir("../gone") != 0) _exit(90);
      _exit(CheckReplaceable("SPONSOR", existing).number);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(3), "");
    EXPECT_EQ(rmdir("gone") == 0 || errno == ENOENT, true);
  }
  for (const ReplaceBy by : {ReplaceBy::kRename, ReplaceBy::kRewrite}) {
    ASSERT_EQ(mkdir("gone", 0755), 0);
    const auto child = [by] {
      if (chdir("gone") != 0 || CheckReplaceable("SPONSOR") || rmdir("../gone") != 0) _exit(90);
      _exit(AtomicReplace("SPONSOR", kNew, Existing::kReplace, by).number);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(3), "");
    EXPECT_EQ(rmdir("gone") == 0 || errno == ENOENT, true);
  }
}

// Without the descriptors the write will need, the check fails at once
// with 4 (too many open files), before anything is asked for.
TEST_F(AtomicReplaceDeathTest, TooFewDescriptorsStopTheCheck) {
  WriteFile("SPONSOR", kOld);
  const auto child = [](int spare) {
    // The limit is one above the `spare`th free descriptor: exactly that
    // many stay to be had.
    int free[2] = {open("/", O_RDONLY | O_CLOEXEC), open("/", O_RDONLY | O_CLOEXEC)};
    if (free[0] < 0 || free[1] < 0) _exit(90);
    close(free[0]);
    close(free[1]);
    const rlim_t limit = static_cast<rlim_t>(free[spare - 1]) + 1;
    const rlimit limits{limit, limit};
    if (setrlimit(RLIMIT_NOFILE, &limits) != 0) _exit(91);
    const int number = CheckReplaceable("SPONSOR").number;
    _exit(number != 0 ? number : CheckedReplace("SPONSOR", kNew).number);
  };
  EXPECT_EXIT(child(1), ::testing::ExitedWithCode(4), "");
  EXPECT_EQ(ReadFile("SPONSOR"), kOld);
  // The sanitizers' own checks take descriptors of their own (a pipe to
  // test memory), so with them exactly enough is not enough.
  if (kSanitized) GTEST_SKIP() << "the sanitizers need descriptors of their own";
  EXPECT_EXIT(child(2), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(ReadFile("SPONSOR"), kNew);
}

// The temporary files that killed runs left are removed by the next write,
// whichever way it goes, and only what is provably such a file: the kit's
// marked name, this user's, regular, private and not locked by a writer.
// A user's own copies beside SPONSOR, of any name, stay.
TEST_F(AtomicReplaceTest, RemovesOnlyTheStaleTemporaryFilesOfEarlierRuns) {
  const bool root = test_support::RunningAsRoot();
  for (const ReplaceBy by : {ReplaceBy::kRename, ReplaceBy::kRewrite}) {
    SCOPED_TRACE(by == ReplaceBy::kRename ? "by rename" : "in place");
    WriteFile("SPONSOR", kOld);
    WriteFile(".SPONSOR.~kit~Stale1", "a killed run's record\r\n", 0600);
    WriteFile(".SPONSOR.~kit~wo0000", "another\r\n", 0200);
    WriteFile(".SPONSOR.~kit~Held22", "a running writer's record\r\n", 0600);
    WriteFile(".SPONSOR.~kit~Open44", "not made by the kit\r\n", 0664);
    WriteFile(".SPONSOR.~kit~longer1", "not such a name\r\n", 0600);
    WriteFile(".SPONSOR.Ab3xYz", "a user's copy\r\n", 0600);
    WriteFile(".SPONSOR.backup", "a user's copy\r\n", 0600);
    WriteFile(".SPONSOR.2023v1", "a user's copy\r\n", 0600);
    WriteFile(".OTHER.~kit~Stale2", "another file's\r\n", 0600);
    ASSERT_EQ(mkfifo(".SPONSOR.~kit~Fifo00", 0600), 0);
    if (root) {
      WriteFile(".SPONSOR.~kit~Nobody", "another user's\r\n", 0600);
      ASSERT_EQ(chown(".SPONSOR.~kit~Nobody", kNobodyUid, kNobodyGid), 0);
    }
    const int held = open(".SPONSOR.~kit~Held22", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    ASSERT_FALSE(AtomicReplace("SPONSOR", kNew, Existing::kReplace, by));
    close(held);
    EXPECT_EQ(ReadFile("SPONSOR"), kNew);
    std::vector<std::string> kept = {".OTHER.~kit~Stale2",   ".SPONSOR.2023v1",       ".SPONSOR.Ab3xYz",
                                     ".SPONSOR.backup",      ".SPONSOR.~kit~Fifo00",  ".SPONSOR.~kit~Held22",
                                     ".SPONSOR.~kit~Open44", ".SPONSOR.~kit~longer1", "SPONSOR"};
    if (root) kept.insert(kept.begin() + 7, ".SPONSOR.~kit~Nobody");
    std::vector<std::string> entries = Entries();
    std::sort(entries.begin(), entries.end());
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(entries, kept);
    for (const std::string& entry : Entries()) {
      if (entry != "SPONSOR") {
        ASSERT_EQ(unlink(entry.c_str()), 0);
      }
    }
  }
}

}  // namespace
