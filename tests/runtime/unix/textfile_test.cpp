// DOS text files on POSIX: sparse files read without reading their holes,
// the mode and the umask on writing, the atomic replace on closing, and the
// failures that end the program with a run-time error, among them FIFOs,
// symbolic links and the unprivileged user. The rules every platform shares
// are in tests/runtime/textfile_test.cpp.
#include "runtime/textfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/scratch_directory_test.h"
#include "tests/support/unprivileged.h"

namespace {

using test_support::kNobodyGid;
using test_support::kNobodyUid;

// The window in which the file layer reads (64 KiB), times four.
constexpr std::size_t kWindow = 256 * 1024;

std::string Repeat(char c, std::size_t n) { return std::string(n, c); }

// Sparse files: the bytes given at their offsets, the rest of `size` a
// hole. A hole reads as zero bytes, which are characters of a line up to
// the 255th and are otherwise looked through for the line's end.
struct SparseCase {
  const char* name;
  std::vector<std::pair<off_t, std::string>> data;
  off_t size;
  std::vector<std::string> reads;
};

void PrintTo(const SparseCase& c, std::ostream* os) { *os << c.name; }

constexpr off_t kGiB = off_t{1} << 30;

std::string Nuls(std::size_t n) { return std::string(n, '\0'); }

const std::vector<SparseCase>& SparseCases() {
  static const std::vector<SparseCase> cases = {
      {"ValueHoleCrNextLine", {{0, "Name"}, {kGiB, "\r\nNEXT\r\n"}}, kGiB + 8, {"Name" + Nuls(251), "NEXT", "", ""}},
      {"OnlyAHole", {}, 8 * kGiB, {Nuls(255), "", "", ""}},
      {"ValueThenAHoleToTheEnd", {{0, "Name\r\nStreet"}}, 8 * kGiB, {"Name", "Street" + Nuls(249), "", ""}},
      {"CtrlZAfterTheHole", {{0, "Name"}, {kGiB, "\x1a\r\nNEXT\r\n"}}, kGiB + 9, {"Name" + Nuls(251), "", ""}},
      // The second line has 6 characters when a window ends and the hole
      // starts: the next 249 zeros of the hole belong to it.
      {"HoleWhileTheLineIsShort",
       {{0, "A\r\n" + Repeat('x', kWindow - 11) + "\r\nBBBBBB"}, {kWindow + kGiB, "\rC\r\n"}},
       kWindow + kGiB + 4,
       {"A", Repeat('x', 255), "BBBBBB" + Nuls(249), "C", ""}},
      // Two holes in one skipped part, data between them without a CR.
      {"DataBetweenHoles",
       {{0, "Name"}, {kGiB, "more of the line"}, {2 * kGiB, "\r\nNEXT\r\n"}},
       2 * kGiB + 8,
       {"Name" + Nuls(251), "NEXT", ""}},
  };
  return cases;
}

// Bytes this process has read so far (rchar).
std::uint64_t BytesRead() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

class TextFileSparse : public ScratchDirectoryTest, public ::testing::WithParamInterface<SparseCase> {};

TEST_P(TextFileSparse, ReadsTheLinesWithoutReadingTheHoles) {
  const SparseCase& c = GetParam();
  const int fd = open("SPONSOR", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  for (const auto& [offset, bytes] : c.data) {
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
  }
  ASSERT_EQ(ftruncate(fd, c.size), 0) << std::strerror(errno);
  struct stat status {};
  ASSERT_EQ(fstat(fd, &status), 0);
  ASSERT_EQ(close(fd), 0);
  // The scratch directory is on this machine's own disk, which makes holes.
  ASSERT_LT(status.st_blocks * 512, 64 << 20) << "the file system made no holes";

  const std::uint64_t before = BytesRead();
  TextFile file;
  OpenText(file, "SPONSOR");
  for (std::size_t i = 0; i < c.reads.size(); ++i) {
    const LineText line = ReadLine(file, 255);
    EXPECT_EQ(std::string(line.View()), c.reads[i]) << "read " << i + 1;
  }
  CloseText(file);
  EXPECT_LT(BytesRead() - before, std::uint64_t{4} << 20) << "the holes were read";
}

INSTANTIATE_TEST_SUITE_P(TextFile, TextFileSparse, ::testing::ValuesIn(SparseCases()),
                         [](const ::testing::TestParamInfo<SparseCase>& parameter) {
                           return std::string(parameter.param.name);
                         });

using TextFileWriting = ScratchDirectoryTest;

TEST_F(TextFileWriting, NothingChangesBeforeCloseThenAllAtOnce) {
  const std::string old = "OLD NAME\r\nOLD STREET\r\n";
  WriteFile("SPONSOR", old);
  ASSERT_EQ(chmod("SPONSOR", 0640), 0);
  struct stat before {};
  ASSERT_EQ(stat("SPONSOR", &before), 0);
  const mode_t mask = umask(077);  // the kept mode must not come from the umask

  TextFile file;
  CreateText(file, "SPONSOR");
  EXPECT_EQ(ReadFile("SPONSOR"), old);
  WriteLine(file, LineText("NEW"));
  WriteLine(file, LineText(""));
  EXPECT_EQ(ReadFile("SPONSOR"), old);
  EXPECT_EQ(Entries(), std::vector<std::string>{"SPONSOR"});
  CloseText(file);
  umask(mask);

  EXPECT_EQ(ReadFile("SPONSOR"), "NEW\r\n\r\n");
  struct stat after {};
  ASSERT_EQ(stat("SPONSOR", &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_NE(after.st_ino, before.st_ino) << "the new content was not renamed into place";
  EXPECT_EQ(Entries(), std::vector<std::string>{"SPONSOR"});
}

TEST_F(TextFileWriting, NewFileTakesTheUmask) {
  const mode_t mask = umask(027);
  TextFile file;
  CreateText(file, "SPONSOR");
  EXPECT_EQ(Entries(), std::vector<std::string>{}) << "created before closing";
  WriteLine(file, LineText("X"));
  CloseText(file);
  umask(mask);
  struct stat status {};
  ASSERT_EQ(stat("SPONSOR", &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_EQ(ReadFile("SPONSOR"), "X\r\n");
  EXPECT_EQ(Entries(), std::vector<std::string>{"SPONSOR"});
}

// Failures: each case prepares the directory, runs the action in a child
// that must end with the run-time error, then checks what was left.
struct FailureCase {
  const char* name;
  std::function<void()> prepare;
  std::function<void()> act;  // runs in the forked child
  int number;
  const char* message;  // a regular expression on standard error
  std::function<void()> after;
  bool asNobody = false;
};

// Test names and failures show the case by its name.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

void CreateSponsor() {
  TextFile file;
  CreateText(file, "SPONSOR");
}

const std::vector<FailureCase>& FailureCases() {
  static const std::vector<FailureCase> cases = {
      {"OpenMissingFile", [] {},
       [] {
         TextFile file;
         OpenText(file, "SPONSOR");
       },
       2, "Runtime error 002 at OpenText\\(SPONSOR\\)", [] {}},
      {"OpenFifo", [] { ASSERT_EQ(mkfifo("SPONSOR", 0644), 0); },
       [] {
         TextFile file;
         OpenText(file, "SPONSOR");
       },
       5, "Runtime error 005 at OpenText\\(SPONSOR\\)", [] {}},
      {"CreateOnDirectory", [] { ASSERT_EQ(mkdir("SPONSOR", 0755), 0); }, CreateSponsor, 5,
       "Runtime error 005 at CreateText\\(SPONSOR\\)",
       [] {
         struct stat status {};
         ASSERT_EQ(lstat("SPONSOR", &status), 0);
         EXPECT_TRUE(S_ISDIR(status.st_mode));
       }},
      {"CreateOnSymlink",
       [] {
         WriteFile("TARGET", "KEEP\r\n");
         ASSERT_EQ(symlink("TARGET", "SPONSOR"), 0);
       },
       CreateSponsor, 5, "Runtime error 005 at CreateText\\(SPONSOR\\)",
       [] {
         struct stat status {};
         ASSERT_EQ(lstat("SPONSOR", &status), 0);
         EXPECT_TRUE(S_ISLNK(status.st_mode));
         EXPECT_EQ(ReadFile("TARGET"), "KEEP\r\n");
       }},
      {"CreateOnDanglingSymlink", [] { ASSERT_EQ(symlink("NOWHERE", "SPONSOR"), 0); }, CreateSponsor, 5,
       "Runtime error 005 at CreateText\\(SPONSOR\\)",
       [] { EXPECT_EQ(Entries(), std::vector<std::string>{"SPONSOR"}); }},
      {"CreateOnFifo", [] { ASSERT_EQ(mkfifo("SPONSOR", 0644), 0); }, CreateSponsor, 5,
       "Runtime error 005 at CreateText\\(SPONSOR\\)", [] {}},
      {"CloseOnSymlinkPutInPlaceMeanwhile", [] { WriteFile("TARGET", "KEEP\r\n"); },
       [] {
         TextFile file;
         CreateText(file, "SPONSOR");
         WriteLine(file, LineText("NEW"));
         if (symlink("TARGET", "SPONSOR") != 0) _exit(94);
         CloseText(file);
       },
       5, "Runtime error 005 at CloseText\\(SPONSOR\\)",
       [] {
         EXPECT_EQ(ReadFile("TARGET"), "KEEP\r\n");
         EXPECT_EQ(Entries(), (std::vector<std::string>{"SPONSOR", "TARGET"}));
       }},
      // Read, changed by someone else, then written back: the newer file stays.
      {"WriteBackOfAFileChangedSinceItWasRead", [] { WriteFile("SPONSOR", "READ\r\n"); },
       [] {
         TextFile file;
         OpenText(file, "SPONSOR");
         const LineText line = ReadLine(file, 255);
         WriteFile("NEWER", "NEWER\r\n");
         if (rename("NEWER", "SPONSOR") != 0) _exit(94);
         CreateText(file, "SPONSOR");
         WriteLine(file, line);
         CloseText(file);
       },
       32, "Runtime error 032 at CloseText\\(SPONSOR\\): changed since it was read",
       [] {
         EXPECT_EQ(ReadFile("SPONSOR"), "NEWER\r\n");
         EXPECT_EQ(Entries(), std::vector<std::string>{"SPONSOR"});
       }},
      {"CreateReadOnlyFileAsNobody",
       [] {
         ASSERT_EQ(chmod(".", 0777), 0);
         WriteFile("SPONSOR", "OLD\r\n");
         ASSERT_EQ(chmod("SPONSOR", 0444), 0);
       },
       [] {
         test_support::ChildRequireFileWritable("SPONSOR", false);
         CreateSponsor();
       },
       5, "Runtime error 005 at CreateText\\(SPONSOR\\)",
       [] {
         EXPECT_EQ(ReadFile("SPONSOR"), "OLD\r\n");
         EXPECT_EQ(Entries(), std::vector<std::string>{"SPONSOR"});
       },
       true},
      {"CreateMissingFileInUnwritableDirectoryAsNobody", [] { ASSERT_EQ(chmod(".", 0755), 0); },
       [] {
         test_support::ChildRequireDirectoryUnwritable();
         CreateSponsor();
       },
       5, "Runtime error 005 at CreateText\\(SPONSOR\\)", [] { EXPECT_EQ(Entries(), std::vector<std::string>{}); },
       true},
  };
  return cases;
}

class TextFileDeathTest : public ScratchDirectoryTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(TextFileDeathTest, EndsWithRunTimeError) {
  const FailureCase& c = GetParam();
  if (c.asNobody && !test_support::RunningAsRoot()) GTEST_SKIP() << "needs root to run the case as uid 65534";
  c.prepare();
  if (HasFatalFailure()) return;
  const auto child = [&c] {
    alarm(10);  // a case that hangs fails instead
    if (c.asNobody) test_support::ChildBecomeNobody();
    c.act();
    _exit(0);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(c.number), c.message);
  c.after();
}

INSTANTIATE_TEST_SUITE_P(TextFile, TextFileDeathTest, ::testing::ValuesIn(FailureCases()),
                         [](const ::testing::TestParamInfo<FailureCase>& parameter) {
                           return std::string(parameter.param.name);
                         });

TEST_F(TextFileWriting, UnwritableDirectoryRewritesAWritableFileInPlace) {
  if (!test_support::RunningAsRoot()) GTEST_SKIP() << "needs root to run the case as uid 65534";
  ASSERT_EQ(chmod(".", 0755), 0);
  WriteFile("SPONSOR", "OLD NAME\r\nOLD STREET\r\nOLD CITY\r\nOLD PHONE\r\n");
  ASSERT_EQ(chown("SPONSOR", kNobodyUid, kNobodyGid), 0);
  ASSERT_EQ(chmod("SPONSOR", 0600), 0);
  const auto child = [] {
    alarm(10);
    test_support::ChildBecomeNobody();
    test_support::ChildRequireDirectoryUnwritable();
    test_support::ChildRequireFileWritable("SPONSOR", true);
    TextFile file;
    CreateText(file, "SPONSOR");
    WriteLine(file, LineText("NEW"));
    CloseText(file);
    _exit(0);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(ReadFile("SPONSOR"), "NEW\r\n");
  struct stat status {};
  ASSERT_EQ(stat("SPONSOR", &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(status.st_uid, kNobodyUid);
  EXPECT_EQ(Entries(), std::vector<std::string>{"SPONSOR"});
}

}  // namespace
