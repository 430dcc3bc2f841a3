// Replacing a file whole: the check changes nothing, a failure half-way
// leaves the old file and no temporary one, and the owner is kept.
#include "runtime/atomic_replace.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "tests/runtime/scratch_dir.h"

namespace {

using AtomicReplaceTest = ScratchDir;
using AtomicReplaceDeathTest = ScratchDir;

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
  EXPECT_EQ(AtomicReplace("SPONSOR", "NEW").number, 5);
  EXPECT_EQ(Entries(), std::vector<std::string>{"SPONSOR"});
}

TEST_F(AtomicReplaceTest, ReplacesWhole) {
  WriteFile("SPONSOR", std::string(5000, 'o'));
  ASSERT_FALSE(AtomicReplace("SPONSOR", "NEW"));
  EXPECT_EQ(ReadFile("SPONSOR"), "NEW");
  EXPECT_EQ(Entries(), std::vector<std::string>{"SPONSOR"});
}

TEST_F(AtomicReplaceTest, RootKeepsTheOwnerOfAnotherUsersFile) {
  if (!Root()) GTEST_SKIP() << "needs root to own a file for another user";
  WriteFile("SPONSOR", "OLD\r\n");
  ASSERT_EQ(chown("SPONSOR", kNobody, kNobody), 0);
  ASSERT_FALSE(AtomicReplace("SPONSOR", "NEW\r\n"));
  struct stat status {};
  ASSERT_EQ(stat("SPONSOR", &status), 0);
  EXPECT_EQ(status.st_uid, kNobody);
  EXPECT_EQ(status.st_gid, kNobody);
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
    const FileFailure failure = AtomicReplace("SPONSOR", std::string(1000, 'n'));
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
  if (!Root()) GTEST_SKIP() << "needs root to hand the directory to another user";
  const struct {
    const char* what;
    std::string old;
  } cases[] = {{"longer old file", std::string(1 << 20, 'o')}, {"shorter old file", "O\r\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile("SPONSOR", c.old);
    ASSERT_EQ(chown("SPONSOR", kNobody, kNobody), 0);
    ASSERT_EQ(chmod(".", 0555), 0);
    const auto child = [] {
      BecomeNobody();
      RequireDirectoryUnwritable();
      RequireFileWritable("SPONSOR", true);
      _exit(AtomicReplace("SPONSOR", "NEW NAME\r\nNEW STREET\r\n").number);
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
  EXPECT_EQ(AtomicReplace("SPONSOR", "NEW", Existing::kRefuse).number, 5);
  EXPECT_EQ(ReadFile("SPONSOR"), "OLD\r\n");
  EXPECT_EQ(Entries(), std::vector<std::string>{"SPONSOR"});
  ASSERT_EQ(unlink("SPONSOR"), 0);
  ASSERT_FALSE(AtomicReplace("SPONSOR", "NEW", Existing::kRefuse));
  EXPECT_EQ(ReadFile("SPONSOR"), "NEW");
}

}  // namespace
