// DOS text files on real files, alike on every platform: the reading rules
// as one table, the bytes that writing gives, and the failures every
// platform reports with the same numbers. What only POSIX or only Windows
// shows is in unix/ and win/textfile_test.cpp.
#include "runtime/textfile.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/scratch_directory_test.h"

namespace {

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
      // The first line ends just past the first window.
      {"LongLineEndsPastTheFirstWindow",
       Repeat('x', 64 * 1024 + 3) + "\r\nB\x1a"
                                    "C\r\n",
       {Repeat('x', 255), "B", ""}},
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

TEST_F(TextFileWriting, NothingIsWrittenBeforeClosing) {
  TextFile file;
  CreateText(file, "SPONSOR");
  WriteLine(file, LineText("Ann"));
  WriteLine(file, LineText(""));
  EXPECT_EQ(dir_.ReadFile("SPONSOR"), std::nullopt);
  CloseText(file);
  EXPECT_EQ(dir_.ReadFile("SPONSOR"), "Ann\r\n\r\n");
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
  const LineText first = ReadLine(file, 255);
  const LineText second = ReadLine(file, 255);
  // Creating closes the input first, as Windows replaces no open file.
  CreateText(file, "SPONSOR");
  EXPECT_EQ(file.fd, -1);
  WriteLine(file, second);
  WriteLine(file, first);
  CloseText(file);
  EXPECT_EQ(ReadFile("SPONSOR"), "TWO\r\nONE\r\n");
  EXPECT_EQ(Entries(), std::vector<std::string>{"SPONSOR"});
}

using TextFileFailureDeathTest = ScratchDirectoryTest;

TEST_F(TextFileFailureDeathTest, MissingFileAndFolder) {
  ASSERT_TRUE(std::filesystem::create_directory("FOLDER"));
  TextFile file;
  EXPECT_EXIT(OpenText(file, "MISSING"), ::testing::ExitedWithCode(2), "Runtime error 002 at OpenText\\(MISSING\\)\\.");
  EXPECT_EXIT(OpenText(file, "FOLDER"), ::testing::ExitedWithCode(5), "Runtime error 005 at OpenText\\(FOLDER\\)\\.");
  EXPECT_EXIT(CreateText(file, "FOLDER"), ::testing::ExitedWithCode(5),
              "Runtime error 005 at CreateText\\(FOLDER\\)\\.");
}

}  // namespace
