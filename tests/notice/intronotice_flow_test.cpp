// The notice program driven in a child process against the screen model,
// alike on every platform. A SPONSOR that cannot be used is each
// platform's own: unix/ and win/intronotice_flow_test.cpp.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/notice/notice_flow.h"
#include "tests/support/expected_screen.h"
#include "tests/support/screen_texts.h"

namespace {

using notice_flow::Row;
using notice_flow::RunNotice;
using notice_flow::WaitingScreen;
using test_support::KeyScript;
using test_support::RunResult;
using test_support::ScratchDirectory;

// Runs the notice program in a child process over a scratch directory and checks how the child
// ended, the screen it waited on and the bytes left in SPONSOR. A test arranges the file before
// the run and asserts the exit before it looks at the screen. The shape table feeds one
// parameterised test, and the last two tests replace the default key script to end the wait in
// other ways. A record is written back as four lines and four empty ones, as in this text for a
// missing file.
const std::string kPlaceholderFile =
    "ENTER YOUR NAME HERE\r\nENTER YOUR STREET ADDRESS HERE\r\nENTER YOUR CITY, STATE, ZIP\r\n"
    "ENTER YOUR PHONE HERE.\r\n\r\n\r\n\r\n\r\n";

TEST(IntroNoticeFlow, ShowsEveryTextAtItsPlaceInTheTerminalsColours) {
  ScratchDirectory dir;
  dir.WriteFile("SPONSOR", "A. User\r\n1 Main St\r\nTown, ST 12345\r\n555-0100\r\n");
  const RunResult run = RunNotice(dir);
  ASSERT_TRUE(run.exited && run.status == 0) << run.Describe();
  const Screen& screen = WaitingScreen(run);
  // The fixed texts and the record's lines, by row.
  const char* record[] = {"A. User", "1 Main St", "Town, ST 12345", "555-0100"};
  const test_support::ExpectedScreen expected = test_support::ExpectedNotice(record);
  for (int row = 1; row <= kRows; ++row) EXPECT_EQ(Row(screen, row), expected.Row(row)) << "row " << row;
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kColumns; ++c) ASSERT_EQ(screen.At(c, r).attribute, Attribute{}) << c << "," << r;
  }
  EXPECT_EQ(screen.CursorColumn(), screen_texts::kNoticeCursorColumn);
  EXPECT_EQ(screen.CursorRow(), screen_texts::kNoticeCursorRow);
}

TEST(IntroNoticeFlow, LeavesTheKeyForTheNextReader) {
  ScratchDirectory dir;
  const RunResult run = RunNotice(dir);
  ASSERT_TRUE(run.exited && run.status == 0) << run.Describe();
  // FinalFrame is null when the program did not end through the console, and the next line
  // dereferences it.
  ASSERT_NE(run.FinalFrame(), nullptr);
  EXPECT_EQ(run.FinalFrame()->taken, 0U) << "the keystroke was taken";
}

// What is shown on rows 13-16 and written back, for files of each shape.
// Each shape is a test of its own: on Windows each program run starts the
// test again up to that run, so a test's runs are kept few.
struct ShapeCase {
  const char* name;
  // Printed for a failing case, but also compared in the test body: rewording "no file" or
  // "300-character line" changes which checks run.
  const char* what;
  std::string file;
  std::string shown[4];
  std::string written;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ShapeCase.
void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.what; }

// Longer than the 255 characters kept of a line. kShapes reads it during its own initialisation,
// so it must be defined first.
const std::string kLongLine(300, 'L');

const ShapeCase kShapes[] = {
    {"NoFile", "no file", "", {}, kPlaceholderFile},
    {"ZeroBytes", "0 bytes", "", {"", "", "", ""}, "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n"},
    {"AsTheEntryProgramWritesIt",
     "as the entry program writes it",
     "A\r\n\r\nC\r\nD\r\n",
     {"A", "", "C", "D"},
     "A\r\n\r\nC\r\nD\r\n\r\n\r\n\r\n\r\n"},
    {"TwoLines", "two lines", "A\r\nB\r\n", {"A", "B", "", ""}, "A\r\nB\r\n\r\n\r\n\r\n\r\n\r\n\r\n"},
    {"TenLines",
     "ten lines",
     "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n10\r\n",
     {"1", "2", "3", "4"},
     "1\r\n2\r\n3\r\n4\r\n\r\n\r\n\r\n\r\n"},
    {"CtrlZInside", "Ctrl-Z inside", "A\r\nB\032C\r\nD\r\n", {"A", "B", "", ""}, "A\r\nB\r\n\r\n\r\n\r\n\r\n\r\n\r\n"},
    {"LineOf300Characters",
     "300-character line",
     kLongLine + "\r\nB\r\n",
     {"", "B", "", ""},
     kLongLine.substr(0, 255) + "\r\nB\r\n\r\n\r\n\r\n\r\n\r\n\r\n"},
};

class IntroNoticeShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(IntroNoticeShape, ShowsAndWritesBackTheFile) {
  const ShapeCase& c = GetParam();
  ScratchDirectory dir;
  // The label decides, because the case of 0 bytes has the same empty contents but does need a
  // file.
  if (std::string(c.what) != "no file") dir.WriteFile("SPONSOR", c.file);
  const RunResult run = RunNotice(dir);
  ASSERT_TRUE(run.exited && run.status == 0) << run.Describe();
  const Screen& screen = WaitingScreen(run);
  if (std::string(c.what) == "no file") {
    EXPECT_EQ(Row(screen, 13, 4), screen_texts::kPlaceholders[0]);
    EXPECT_EQ(Row(screen, 16, 4), screen_texts::kPlaceholders[3]);
  } else if (std::string(c.what) != "300-character line") {
    // The long line is left out here: from column 4 it fills 77 cells of row 13 and spills the
    // other 178 over the rows below.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Row(screen, 13 + i, 4), c.shown[i]) << "row " << 13 + i;
  }
  EXPECT_EQ(dir.ReadFile("SPONSOR"), c.written);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"SPONSOR"});
  // A second run over its own output writes the same bytes.
  const RunResult again = RunNotice(dir);
  // The eight lines of the first run were the input this time; four are read and four empty ones
  // added again.
  ASSERT_EQ(again.status, 0) << again.Describe();
  EXPECT_EQ(dir.ReadFile("SPONSOR"), c.written);
}

INSTANTIATE_TEST_SUITE_P(Shapes, IntroNoticeShape, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<ShapeCase>& parameter) {
                           return std::string(parameter.param.name);
                         });

TEST(IntroNoticeFlow, LongValuesContinueOnTheNextRowUnderTheNextValue) {
  ScratchDirectory dir;
  // Columns 4 to 80 hold 77 characters, so xyz wraps to columns 1 to 3 of row 14, just before
  // STREET at column 4. Likewise the 80 P's on row 16 leave three for row 17.
  const std::string name = std::string(77, 'N') + "xyz";
  dir.WriteFile("SPONSOR", name + "\r\nSTREET\r\nCITY\r\n" + std::string(80, 'P') + "\r\n");
  const RunResult run = RunNotice(dir);
  ASSERT_EQ(run.status, 0) << run.Describe();
  const Screen& screen = WaitingScreen(run);
  EXPECT_EQ(Row(screen, 13, 4), std::string(77, 'N'));
  // The continuation at column 1 stays where the next value does not cover it.
  EXPECT_EQ(Row(screen, 14), "xyzSTREET");
  EXPECT_EQ(Row(screen, 17), "PPP");
}

TEST(IntroNoticeFlow, DrawsControlCodesAsGlyphCells) {
  ScratchDirectory dir;
  dir.WriteFile("SPONSOR", "A\x1b]0;owned\x1b\\B\r\n\x1b[2J\r\nC\r\nD\r\n");
  const RunResult run = RunNotice(dir);
  ASSERT_EQ(run.status, 0) << run.Describe();
  const Screen& screen = WaitingScreen(run);
  EXPECT_EQ(screen.At(5, 13).code, 0x1B);
  EXPECT_EQ(screen.Text(4, 13, 3), "A←]");
  EXPECT_EQ(screen.Text(4, 14, 4), "←[2J");
  // Sent raw to a terminal, ESC [2J would clear the screen and these lines with it.
  EXPECT_EQ(Row(screen, 5, 4).substr(0, 4), "THIS") << "the request lines must survive";
}

TEST(IntroNoticeFlow, CtrlBreakDuringTheWaitStillWritesBack) {
  ScratchDirectory dir;
  dir.WriteFile("SPONSOR", "A\r\nB\r\nC\r\nD\r\n");
  const RunResult run = RunNotice(dir, KeyScript().Break());
  ASSERT_TRUE(run.exited) << run.Describe();
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.out, "^C\r\n");
  // The four added empty lines prove that the write took place; the input had none.
  EXPECT_EQ(dir.ReadFile("SPONSOR"), "A\r\nB\r\nC\r\nD\r\n\r\n\r\n\r\n\r\n");
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"SPONSOR"});
}

TEST(IntroNoticeFlow, EndOfInputDuringTheWaitIsARunTimeStop) {
  ScratchDirectory dir;
  dir.WriteFile("SPONSOR", "A\r\nB\r\nC\r\nD\r\n");
  const RunResult run = RunNotice(dir, KeyScript());
  ASSERT_TRUE(run.exited) << run.Describe();
  EXPECT_EQ(run.status, 100);
  EXPECT_NE(run.err.find("Runtime error 100 at "), std::string::npos) << run.err;
  // Still without the four empty lines, so the stop came before the write-back.
  EXPECT_EQ(dir.ReadFile("SPONSOR"), "A\r\nB\r\nC\r\nD\r\n");
}

}  // namespace
