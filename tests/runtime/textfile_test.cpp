// DOS text files on real files: the reading rules as one table, the bytes
// that writing gives, the atomic replace on closing, and the failures that
// end the program with a run-time error.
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
#include <string>
#include <utility>
#include <vector>

#include "tests/support/scratch_directory_test.h"
#include "tests/support/unprivileged.h"

namespace {

using test_support::kNobodyGid;
using test_support::kNobodyUid;

// The window in which the file layer reads (64 KiB), times four: the cases
// fall on a window edge, also should the window grow to 128 or 256 KiB.
constexpr std::size_t kWindow = 256 * 1024;

std::string Repeat(char c, std::size_t n) { return std::string(n, c); }

// reads usually goes on past the last line: the empty strings at its end require that reading at
// the end of the file gives an empty line again and again, not an error.
struct ReadCase {
  const char* name;
  std::string content;
  std::vector<std::string> reads;  // what successive ReadLine calls give
  std::size_t maxLength = 255;
};

// Test names and failures show the case by its name.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

// 40 lines of 9 bytes make 360 bytes without a CR. As a lone LF is a character, this is a single
// line, of which the first 255 characters are expected.
std::string LfOnlyContent() {
  std::string content;
  for (int i = 0; i < 40; ++i) content += "line " + std::to_string(100 + i) + "\n";
  return content;
}

// A line ends at a CR, and one LF straight after it is dropped. What exceeds maxLength is skipped
// up to that CR, so "ABCDE" read with 3 gives "ABC" and the next read gives "FG". A Ctrl-Z ends
// the file even inside the skipped part. Where a letter that is also a hex digit follows, Ctrl-Z
// is written \032, because \x1a would take that letter into the escape. Content with a zero byte
// needs the explicit length.
const std::vector<ReadCase>& ReadCases() {
  static const std::vector<ReadCase> cases = {
      {"EmptyFile", "", {"", "", "", "", ""}},
      {"TwoLines", "Ann Smith\r\n1 Main St\r\n", {"Ann Smith", "1 Main St", "", "", ""}},
      {"LastLineWithoutCr", "A\r\nB", {"A", "B", "", ""}},
      {"LoneCrEndsALine", "A\rB\r", {"A", "B", ""}},
      {"OnlyOneLfAfterCrIsConsumed", "A\r\n\nB\r\n", {"A", "\nB", ""}},
      {"CrCrLfIsAnEmptyLine", "A\r\r\nB\r\n", {"A", "", "B", ""}},
      {"LoneLfIsACharacter", "A\nB\r\nC\r\n", {"A\nB", "C", ""}},
      {"LfOnlyFile", LfOnlyContent(), {LfOnlyContent().substr(0, 255), "", "", ""}},
      {"LongLineIsCutAndTheNextLineIsRead", Repeat('x', 300) + "\r\nNEXT\r\n", {Repeat('x', 255), "NEXT", ""}},
      {"LineOfExactly255", Repeat('y', 255) + "\r\nNEXT\r\n", {Repeat('y', 255), "NEXT", ""}},
      {"EightLinesAreReadInOrder",
       "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n",
       {"1", "2", "3", "4", "5", "6", "7", "8", ""}},
      {"CtrlZEndsTheFile", "AB\032CD\r\nEF\r\n", {"AB", "", "", ""}},
      {"CtrlZInTheSecondLine", "AB\r\nC\032D\r\nE\r\n", {"AB", "C", "", ""}},
      {"CtrlZRightAfterCr", "AB\r\x1a\nC\r\n", {"AB", "", ""}},
      {"CtrlZInTheCutOffPart",
       Repeat('z', 280) + "\x1a" + Repeat('z', 10) + "\r\nNEXT\r\n",
       {Repeat('z', 255), "", ""}},
      {"ShorterMaximum", "ABCDE\r\nFG\r\n", {"ABC", "FG", ""}, 3},
      {"EightBitCodesAsTheyAre", std::string("\x82\x00\xff\x09\r\n", 5), {std::string("\x82\x00\xff\x09", 4), ""}},
      // The CR is the last byte of the first window, its LF the first of the next.
      {"CrLfAcrossWindows", Repeat('w', kWindow - 1) + "\r\nNEXT\r\n", {Repeat('w', 255), "NEXT", ""}},
      {"CrAtWindowEndThenText", Repeat('w', kWindow - 1) + "\rNEXT\r\n", {Repeat('w', 255), "NEXT", ""}},
      {"CrAtWindowEndThenLfLf", Repeat('w', kWindow - 1) + "\r\n\nNEXT\r\n", {Repeat('w', 255), "\nNEXT", ""}},
      {"CrEndsFileAtWindowEnd", Repeat('w', kWindow - 1) + "\r", {Repeat('w', 255), "", ""}},
      {"CtrlZAtWindowStart", Repeat('w', kWindow - 1) + "\r\032MORE\r\n", {Repeat('w', 255), "", ""}},
      {"LinesAcrossWindows", "A\r\n" + Repeat('v', kWindow) + "\r\nB\r\n", {"A", Repeat('v', 255), "B", ""}},
  };
  return cases;
}

// ScratchDirectoryTest supplies the GoogleTest base class, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second Test base.
class TextFileReading : public ScratchDirectoryTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(TextFileReading, GivesTheLines) {
  const ReadCase& c = GetParam();
  WriteFile("SPONSOR", c.content);
  TextFile file;
  OpenText(file, "SPONSOR");
  for (std::size_t i = 0; i < c.reads.size(); ++i) {
    // The limit is given on each call and comes from the case: 255 unless the entry sets another.
    const LineText line = ReadLine(file, c.maxLength);
    // Both sides are compared as std::string, so zero bytes and the length count too.
    EXPECT_EQ(std::string(line.View()), c.reads[i]) << "read " << i + 1;
  }
  CloseText(file);
}

INSTANTIATE_TEST_SUITE_P(TextFile, TextFileReading, ::testing::ValuesIn(ReadCases()),
                         [](const ::testing::TestParamInfo<ReadCase>& parameter) {
                           return std::string(parameter.param.name);
                         });

// Sparse files: the bytes given at their offsets, the rest of `size` a
// hole. A hole reads as zero bytes, which are characters of a line up to
// the 255th and are otherwise looked through for the line's end.
struct SparseCase {
  const char* name;
  std::vector<std::pair<off_t, std::string>> data;
  // Must reach at least to the end of the last piece in data, or ftruncate would cut that piece
  // off. For the pieces at 1 GiB that is kGiB + 8: "\r\nNEXT\r\n" has 8 bytes.
  off_t size;
  std::vector<std::string> reads;
};

void PrintTo(const SparseCase& c, std::ostream* os) { *os << c.name; }

// The type off_t carries the products in the table: 8 * kGiB is 2 to the power 33, too large for a
// 32-bit int.
constexpr off_t kGiB = off_t{1} << 30;

std::string Nuls(std::size_t n) { return std::string(n, '\0'); }

// A first line that runs into a hole is filled up with zeros to 255 characters: "Name" takes 251
// of them and "Street" 249. In HoleWhileTheLineIsShort the lengths add up so that the data ends
// exactly at the window edge: 3 + (kWindow - 11) + 8 = kWindow.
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
  // The file holds pairs of a name with its colon and a number, which is why the key is compared
  // with "rchar:". The kernel counts here what read calls return, also when it comes from the page
  // cache. The result is 0 when the file cannot be read or has no such entry.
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
  // Writing at an offset beyond the end leaves the gap before it unallocated, which makes the
  // hole. No zeros may be written here, or they would take up disk space.
  for (const auto& [offset, bytes] : c.data) {
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
  }
  // Sets the final length and so makes the hole after the last piece; for OnlyAHole, which has no
  // pieces, it makes the whole 8 GiB.
  ASSERT_EQ(ftruncate(fd, c.size), 0) << std::strerror(errno);
  // st_blocks counts units of 512 bytes, so the check below allows 64 MiB on disk for a file of 1
  // GiB or more.
  struct stat status {};
  ASSERT_EQ(fstat(fd, &status), 0);
  ASSERT_EQ(close(fd), 0);
  // The scratch directory is on this machine's own disk, which makes holes.
  ASSERT_LT(status.st_blocks * 512, 64 << 20) << "the file system made no holes";

  // Taken before OpenText so that anything read while opening counts as well.
  const std::uint64_t before = BytesRead();
  TextFile file;
  OpenText(file, "SPONSOR");
  for (std::size_t i = 0; i < c.reads.size(); ++i) {
    const LineText line = ReadLine(file, 255);
    EXPECT_EQ(std::string(line.View()), c.reads[i]) << "read " << i + 1;
  }
  CloseText(file);
  // The limit is 4 MiB, against holes of at least 1 GiB. It leaves room for the windows around the
  // data and for reading the counter itself.
  EXPECT_LT(BytesRead() - before, std::uint64_t{4} << 20) << "the holes were read";
}

INSTANTIATE_TEST_SUITE_P(TextFile, TextFileSparse, ::testing::ValuesIn(SparseCases()),
                         [](const ::testing::TestParamInfo<SparseCase>& parameter) {
                           return std::string(parameter.param.name);
                         });

class TextFileWriting : public ScratchDirectoryTest {
 protected:
  // Goes through the whole sequence of create, write and close. The close is needed before the
  // content is checked, since the new lines do not show under the name until then.
  static void WriteRecord(const std::vector<std::string>& lines) {
    TextFile file;
    CreateText(file, "SPONSOR");
    for (const std::string& line : lines) WriteLine(file, LineText(line));
    CloseText(file);
  }
};

TEST_F(TextFileWriting, LinesEndInCrLf) {
  WriteRecord({"A", "", "C", "D"});
  // The sizes follow from two bytes after each line: 3 + 2 + 3 + 3 = 11, and four more empty lines
  // add 8 to give 19.
  EXPECT_EQ(ReadFile("SPONSOR"), "A\r\n\r\nC\r\nD\r\n");
  EXPECT_EQ(ReadFile("SPONSOR").size(), 11u);
  WriteRecord({"A", "", "C", "D", "", "", "", ""});
  EXPECT_EQ(ReadFile("SPONSOR"), "A\r\n\r\nC\r\nD\r\n\r\n\r\n\r\n\r\n");
  EXPECT_EQ(ReadFile("SPONSOR").size(), 19u);
  // These codes must be written as they are: neither the zero byte nor Ctrl-Z ends the output, and
  // the LF inside the line gets no CR. The second line has the full 255 characters.
  const std::string codes("\x00\x1a\x82\xff\n", 5);
  WriteRecord({codes, std::string(255, 'm')});
  EXPECT_EQ(ReadFile("SPONSOR"), codes + "\r\n" + std::string(255, 'm') + "\r\n");
}

TEST_F(TextFileWriting, NothingChangesBeforeCloseThenAllAtOnce) {
  const std::string old = "OLD NAME\r\nOLD STREET\r\n";
  WriteFile("SPONSOR", old);
  ASSERT_EQ(chmod("SPONSOR", 0640), 0);
  struct stat before {};
  ASSERT_EQ(stat("SPONSOR", &before), 0);
  // With 077 a newly created file could have at most 0600, so finding 0640 at the end shows that
  // the mode was taken from the old file. The umask belongs to the whole process and must be put
  // back. The checks up to that point are EXPECT, because a failing ASSERT would return and leave
  // it changed.
  const mode_t mask = umask(077);  // the kept mode must not come from the umask

  TextFile file;
  CreateText(file, "SPONSOR");
  EXPECT_EQ(ReadFile("SPONSOR"), old);
  WriteLine(file, LineText("NEW"));
  WriteLine(file, LineText(""));
  EXPECT_EQ(ReadFile("SPONSOR"), old);
  // Unfinished output must not appear as a second name in the directory.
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
  // A mode of 0666 under this umask gives 0640: write is taken from the group and everything from
  // others.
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

TEST_F(TextFileWriting, NoLinesGiveAnEmptyFile) {
  // The old content is there so that closing without a single WriteLine has something to empty.
  WriteFile("SPONSOR", "OLD\r\n");
  WriteRecord({});
  EXPECT_EQ(ReadFile("SPONSOR"), "");
}

TEST_F(TextFileWriting, ReadThenWriteTheSameFile) {
  WriteFile("SPONSOR", "ONE\r\nTWO\r\n");
  TextFile file;
  OpenText(file, "SPONSOR");
  // Both lines are held in memory before CreateText closes the input. Writing them back in the
  // opposite order tells new output from a file left as it was.
  const LineText first = ReadLine(file, 255);
  const LineText second = ReadLine(file, 255);
  // Creating closes the input first.
  CreateText(file, "SPONSOR");
  EXPECT_EQ(file.fd, -1);
  WriteLine(file, second);
  WriteLine(file, first);
  CloseText(file);
  EXPECT_EQ(ReadFile("SPONSOR"), "TWO\r\nONE\r\n");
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

// Does not close the file, as the cases that use it expect the program to end inside CreateText.
// If CreateText returned, the child would end with status 0 and the case would fail.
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
         // Opening a FIFO for reading normally waits for a writer, and here there is none. A wait
         // is cut off by the alarm in the child and fails the case.
         TextFile file;
         OpenText(file, "SPONSOR");
       },
       5, "Runtime error 005 at OpenText\\(SPONSOR\\)", [] {}},
      {"CreateOnDirectory", [] { ASSERT_EQ(mkdir("SPONSOR", 0755), 0); }, CreateSponsor, 5,
       "Runtime error 005 at CreateText\\(SPONSOR\\)",
       [] {
         // lstat looks at the name itself, so a link put in place of the directory would not pass
         // for one.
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
         // SPONSOR is still free when CreateText runs, so the refusal has to come from the close.
         // A failed symlink ends the child with 94, which no case expects; a GoogleTest failure in
         // the child would not reach the parent.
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
         // The rename puts a different file under the name after the line was read. The same
         // TextFile serves for reading and writing, and the mismatch is reported at the close with
         // 32, not at CreateText.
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
         // The directory is open to everyone, so uid 65534 could replace the file by a rename. The
         // refusal must therefore come from the file's own mode, 0444.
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
         // Checks in the child that the directory really refuses new files; otherwise the case
         // would prove nothing about CreateText.
         test_support::ChildRequireDirectoryUnwritable();
         CreateSponsor();
       },
       5, "Runtime error 005 at CreateText\\(SPONSOR\\)", [] { EXPECT_EQ(Entries(), std::vector<std::string>{}); },
       true},
  };
  return cases;
}

// GoogleTest runs suites whose names end in DeathTest before the others, so that they fork while
// the process is likely to have few threads.
class TextFileDeathTest : public ScratchDirectoryTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(TextFileDeathTest, EndsWithRunTimeError) {
  const FailureCase& c = GetParam();
  if (c.asNobody && !test_support::RunningAsRoot()) GTEST_SKIP() << "needs root to run the case as uid 65534";
  c.prepare();
  // A failed ASSERT in prepare leaves just that lambda, so the test has to stop here itself.
  if (HasFatalFailure()) return;
  const auto child = [&c] {
    alarm(10);  // a case that hangs fails instead
    // Done after prepare, which needs root's rights to set up the directory, and inside the child,
    // so that the test process stays root for after and the cleanup.
    if (c.asNobody) test_support::ChildBecomeNobody();
    c.act();
    // Reached when act returns without the expected error; 0 matches no number in the table. _exit
    // skips the exit handlers and static destructors inherited from the test process.
    _exit(0);
  };
  // The child shares the directory but not the memory, so after can judge the outcome only by the
  // files.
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
  // The old text has 43 bytes and the new one 5, so a rewrite in place that did not shorten the
  // file would leave old bytes behind.
  WriteFile("SPONSOR", "OLD NAME\r\nOLD STREET\r\nOLD CITY\r\nOLD PHONE\r\n");
  // Uid 65534 owns the file but may not create names in the directory, which has mode 0755 and
  // belongs to root. Replacing by rename is thus impossible, and writing into the existing file is
  // the way left.
  ASSERT_EQ(chown("SPONSOR", kNobodyUid, kNobodyGid), 0);
  ASSERT_EQ(chmod("SPONSOR", 0600), 0);
  const auto child = [] {
    alarm(10);
    test_support::ChildBecomeNobody();
    // Both conditions are checked as the unprivileged user: if new files were allowed the rename
    // would be tested instead, and without write access the create would be refused.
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
  // Owner and mode must be unchanged after the rewrite.
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(status.st_uid, kNobodyUid);
  EXPECT_EQ(Entries(), std::vector<std::string>{"SPONSOR"});
}

}  // namespace
