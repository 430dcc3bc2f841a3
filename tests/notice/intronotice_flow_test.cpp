// The notice program driven in a child process against the screen model.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "notice/intronotice.h"
#include "tests/support/expected_screen.h"
#include "tests/support/program_run.h"
#include "tests/support/scratch_directory.h"
#include "tests/support/screen_texts.h"
#include "tests/support/unprivileged.h"

namespace {

using test_support::KeyScript;
using test_support::kNobodyGid;
using test_support::kNobodyUid;
using test_support::RunProgram;
using test_support::RunResult;
using test_support::ScratchDirectory;

// What a run without a SPONSOR leaves behind: the four placeholders, then the four empty lines
// that end every write-back.
const std::string kPlaceholderFile =
    "ENTER YOUR NAME HERE\r\nENTER YOUR STREET ADDRESS HERE\r\nENTER YOUR CITY, STATE, ZIP\r\n"
    "ENTER YOUR PHONE HERE.\r\n\r\n\r\n\r\n\r\n";

// The default script holds one key because the wait needs something to end it: with an empty
// script the program stops with run-time error 100.
RunResult RunNotice(const ScratchDirectory& dir, const KeyScript& script = KeyScript().Key('q')) {
  return RunProgram(dir.Path(), script, [] { IntroNotice(); });
}

// The screen at the program's end; the notice does not change after the key.
const Screen& WaitingScreen(const RunResult& run) {
  if (const test_support::Frame* frame = run.FinalFrame()) return frame->screen;
  static const Screen none;
  ADD_FAILURE() << "the program did not end through the console; " << run.Describe();
  return none;
}

// Reads from `column` to column 80, so column 4 gives 77 cells. On a blank row find_last_not_of
// returns npos, and npos + 1 wraps to 0, so the whole text is erased and the result is empty.
std::string Row(const Screen& screen, int row, int column = 1) {
  std::string text = screen.Text(column, row, 81 - column);
  return text.erase(text.find_last_not_of(' ') + 1);
}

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
  // The row texts say nothing about colour, so each cell's attribute is compared too, blanks
  // included. ASSERT stops at the first wrong cell, where EXPECT could report every cell of the
  // screen.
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
  // Must be an ASSERT, as the next line dereferences the frame.
  ASSERT_NE(run.FinalFrame(), nullptr);
  EXPECT_EQ(run.FinalFrame()->taken, 0U) << "the keystroke was taken";
}

// What is shown on rows 13-16 and written back, for files of each shape.
TEST(IntroNoticeFlow, ShowsAndWritesBackEachShapeOfFile) {
  const std::string longLine(300, 'L');
  // `shown` is compared for neither "no file" nor the 300-character line. `written` always has
  // eight lines: the first four of the file, each cut to 255 characters and empty where the file
  // ends early, then four empty ones.
  const struct {
    const char* what;
    std::string file;
    std::string shown[4];
    std::string written;
  } cases[] = {
      {"no file", "", {}, kPlaceholderFile},
      {"0 bytes", "", {"", "", "", ""}, "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n"},
      {"as the entry program writes it",
       "A\r\n\r\nC\r\nD\r\n",
       {"A", "", "C", "D"},
       "A\r\n\r\nC\r\nD\r\n\r\n\r\n\r\n\r\n"},
      {"two lines", "A\r\nB\r\n", {"A", "B", "", ""}, "A\r\nB\r\n\r\n\r\n\r\n\r\n\r\n\r\n"},
      {"ten lines",
       "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n10\r\n",
       {"1", "2", "3", "4"},
       "1\r\n2\r\n3\r\n4\r\n\r\n\r\n\r\n\r\n"},
      {"Ctrl-Z inside", "A\r\nB\032C\r\nD\r\n", {"A", "B", "", ""}, "A\r\nB\r\n\r\n\r\n\r\n\r\n\r\n\r\n"},
      {"300-character line",
       longLine + "\r\nB\r\n",
       {"", "B", "", ""},
       longLine.substr(0, 255) + "\r\nB\r\n\r\n\r\n\r\n\r\n\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory dir;
    // "no file" and "0 bytes" both have empty contents, so the label decides whether a file is
    // created. The difference matters: a missing file gives placeholders, an empty one gives four
    // empty fields.
    if (std::string(c.what) != "no file") dir.WriteFile("SPONSOR", c.file);
    const RunResult run = RunNotice(dir);
    ASSERT_TRUE(run.exited && run.status == 0) << run.Describe();
    const Screen& screen = WaitingScreen(run);
    // The 300-character line runs on over the rows below it, where later values are drawn too, so
    // that case is judged by the file alone.
    if (std::string(c.what) == "no file") {
      EXPECT_EQ(Row(screen, 13, 4), screen_texts::kPlaceholders[0]);
      EXPECT_EQ(Row(screen, 16, 4), screen_texts::kPlaceholders[3]);
    } else if (std::string(c.what) != "300-character line") {
      for (int i = 0; i < 4; ++i) EXPECT_EQ(Row(screen, 13 + i, 4), c.shown[i]) << "row " << 13 + i;
    }
    EXPECT_EQ(dir.ReadFile("SPONSOR"), c.written);
    // Nothing else may remain in the directory, such as a temporary file from the write-back.
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"SPONSOR"});
    // A second run over its own output writes the same bytes.
    ASSERT_EQ(RunNotice(dir).status, 0);
    // The four empty lines added by the first run are not read as part of the record, so the file
    // does not grow with each run.
    EXPECT_EQ(dir.ReadFile("SPONSOR"), c.written);
  }
}

TEST(IntroNoticeFlow, LongValuesContinueOnTheNextRowUnderTheNextValue) {
  ScratchDirectory dir;
  // Values start at column 4, so 77 characters fill the row to column 80 and "xyz" goes on at
  // columns 1-3 of row 14. The street starts at column 4 of that row and leaves them visible. The
  // 80 characters of the phone number likewise put three on row 17.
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
  // On a real terminal the first sequence would set the window title and the second would clear
  // the screen.
  dir.WriteFile("SPONSOR", "A\x1b]0;owned\x1b\\B\r\n\x1b[2J\r\nC\r\nD\r\n");
  const RunResult run = RunNotice(dir);
  ASSERT_EQ(run.status, 0) << run.Describe();
  const Screen& screen = WaitingScreen(run);
  // The "A" is at column 4, so the escape byte has the cell after it. The cell keeps the code
  // 0x1B, while Text gives its glyph, the left arrow.
  EXPECT_EQ(screen.At(5, 13).code, 0x1B);
  EXPECT_EQ(screen.Text(4, 13, 3), "A←]");
  EXPECT_EQ(screen.Text(4, 14, 4), "←[2J");
  EXPECT_EQ(Row(screen, 5, 4).substr(0, 4), "THIS") << "the request lines must survive";
}

TEST(IntroNoticeFlow, CtrlBreakDuringTheWaitStillWritesBack) {
  ScratchDirectory dir;
  dir.WriteFile("SPONSOR", "A\r\nB\r\nC\r\nD\r\n");
  const RunResult run = RunNotice(dir, KeyScript().Break());
  ASSERT_TRUE(run.exited) << run.Describe();
  // The break shows in the exit status, yet the file below has its four added empty lines, so the
  // write-back took place.
  EXPECT_EQ(run.status, 255);
  EXPECT_NE(run.out.find("^C"), std::string::npos);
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
  // Still four lines: a write-back would have made them eight. Unlike Ctrl-Break, the end of input
  // stops the program before it writes.
  EXPECT_EQ(dir.ReadFile("SPONSOR"), "A\r\nB\r\nC\r\nD\r\n");
}

// A SPONSOR that cannot be used shows the placeholders and, after the key,
// stops with 5 and leaves everything as it was. A file that could be
// written but not read keeps its record too: the placeholders never
// replace it.
TEST(IntroNoticeFlow, UnusableFileShowsPlaceholdersThenStopsWithFive) {
  // The file's owner is the user the program runs as, so the owner digit of the mode decides: 4
  // allows reading alone, 2 writing alone. The link case runs without a change of user.
  const struct {
    const char* what;
    mode_t mode;  // of a file owned by the unprivileged user; 0 for a link
  } cases[] = {{"read-only file", 0444}, {"write-only file", 0200}, {"link to another file", 0}};
  // Four lines only, so that even a write-back of this same record would show, as it would add
  // four more.
  const std::string record = "A\r\nB\r\nC\r\nD\r\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory dir;
    // Open to everyone, so that a refusal comes from the file itself and not from its directory.
    chmod(dir.Path().c_str(), 0777);
    const bool asNobody = c.mode != 0;
    // For the link the record is in the target, and that is the file which must stay unchanged.
    const std::string kept = asNobody ? "SPONSOR" : "target";
    dir.WriteFile(kept, record);
    if (asNobody) {
      ASSERT_EQ(chown((dir / "SPONSOR").c_str(), kNobodyUid, kNobodyGid), 0);
      ASSERT_EQ(chmod((dir / "SPONSOR").c_str(), c.mode), 0);
    } else {
      std::filesystem::create_symlink("target", dir / "SPONSOR");
    }
    const bool writable = (c.mode & 0200) != 0;
    const RunResult run = RunProgram(dir.Path(), KeyScript().Key('q'), [asNobody, writable] {
      if (asNobody) {
        // As root every file is readable and writable: the case needs a plain user.
        test_support::ChildBecomeNobody();
        test_support::ChildRequireFileWritable("SPONSOR", writable);
        // If the file can be both read and written after all, the case proves nothing; 98 then
        // fails the check for status 5 below.
        if (access("SPONSOR", R_OK | W_OK) == 0) _exit(98);
      }
      IntroNotice();
    });
    ASSERT_TRUE(run.exited) << run.Describe();
    EXPECT_EQ(run.status, 5) << run.Describe();
    EXPECT_EQ(Row(WaitingScreen(run), 13, 4), screen_texts::kPlaceholders[0]);
    // Mode 0200 lets not even the owner read, so the mode is changed before the contents are
    // compared.
    chmod((dir / kept).c_str(), 0644);
    EXPECT_EQ(dir.ReadFile(kept), record);
    ASSERT_NE(run.FinalFrame(), nullptr);
    EXPECT_EQ(run.FinalFrame()->taken, 0U) << "the keystroke must still wait";
  }
}

}  // namespace
