// The notice program on Windows, driven in a child process against the
// screen model: the record shown and written back, the key left waiting,
// Ctrl-Break, and a SPONSOR with the read-only attribute, which no user
// may write.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "notice/intronotice.h"
#include "tests/support/program_run.h"
#include "tests/support/scratch_directory.h"
#include "tests/support/screen_texts.h"
#include "tests/support/win/file_attributes.h"

namespace {

using test_support::KeyScript;
using test_support::RunProgram;
using test_support::RunResult;
using test_support::ScratchDirectory;

// Four lines, where a write-back gives eight: the record followed by four empty lines means it was
// written, the record alone that it was left as it was.
const std::string kRecord = "A. User\r\n1 Main St\r\nTown, ST 12345\r\n555-0100\r\n";

RunResult RunNotice(const ScratchDirectory& dir, const KeyScript& script = KeyScript().Key('q')) {
  return RunProgram(dir.Path(), script, [] { IntroNotice(); });
}

// Without a final frame the text returned matches no expected row, so the caller's comparison
// fails with a readable message. Column 4 is where the values start, and 77 cells reach column 80.
std::string Row(const RunResult& run, int row) {
  if (run.FinalFrame() == nullptr) return "(no final frame)";
  std::string text = run.FinalFrame()->screen.Text(4, row, 77);
  return text.erase(text.find_last_not_of(' ') + 1);
}

TEST(WindowsIntroNoticeFlow, ShowsTheRecordLeavesTheKeyAndWritesEightLines) {
  ScratchDirectory dir;
  dir.WriteFile("SPONSOR", kRecord);
  const RunResult run = RunNotice(dir);
  ASSERT_TRUE(run.exited && run.status == 0) << run.Describe();
  EXPECT_EQ(Row(run, 13), "A. User");
  EXPECT_EQ(Row(run, 16), "555-0100");
  EXPECT_EQ(run.FinalFrame()->taken, 0U) << "the keystroke was taken";
  EXPECT_EQ(dir.ReadFile("SPONSOR"), kRecord + "\r\n\r\n\r\n\r\n");
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"SPONSOR"});
}

TEST(WindowsIntroNoticeFlow, CtrlBreakDuringTheWaitStillWritesBack) {
  ScratchDirectory dir;
  dir.WriteFile("SPONSOR", kRecord);
  const RunResult run = RunNotice(dir, KeyScript().Break());
  ASSERT_TRUE(run.exited) << run.Describe();
  EXPECT_EQ(run.status, 255);
  // The whole output is compared, so anything printed besides the break's echo fails here.
  EXPECT_EQ(run.out, "^C\r\n");
  EXPECT_EQ(dir.ReadFile("SPONSOR"), kRecord + "\r\n\r\n\r\n\r\n");
}

TEST(WindowsIntroNoticeFlow, ReadOnlyFileShowsPlaceholdersThenStopsWithFive) {
  ScratchDirectory dir;
  dir.WriteFile("SPONSOR", kRecord);
  const std::string sponsor = dir / "SPONSOR";
  // A fatal failure inside a helper returns from the helper alone; this wrapper ends the test as
  // well.
  ASSERT_NO_FATAL_FAILURE(SetAttributes(sponsor, FILE_ATTRIBUTE_READONLY));
  const RunResult run = RunNotice(dir);
  // Cleared before the first ASSERT, which may leave the test early: Windows refuses to delete a
  // file that has the read-only attribute.
  SetAttributes(sponsor, FILE_ATTRIBUTE_NORMAL);
  ASSERT_TRUE(run.exited) << run.Describe();
  EXPECT_EQ(run.status, 5) << run.Describe();
  // rfind from position 0 can match only at the start, so this checks the beginning of the message
  // and leaves the rest open.
  EXPECT_EQ(run.err.rfind("Runtime error 005 at CreateText(SPONSOR)", 0), 0U) << run.err;
  EXPECT_EQ(Row(run, 13), screen_texts::kPlaceholders[0]);
  EXPECT_EQ(run.FinalFrame()->taken, 0U) << "the keystroke must still wait";
  // No empty lines were added and no placeholders took the record's place.
  EXPECT_EQ(dir.ReadFile("SPONSOR"), kRecord);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"SPONSOR"});
}

}  // namespace
