// The notice program on Windows with a SPONSOR that has the read-only
// attribute, which no user may write: the placeholders, then 5.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "tests/notice/notice_flow.h"
#include "tests/support/screen_texts.h"
#include "tests/support/win/file_attributes.h"

namespace {

using notice_flow::Row;
using notice_flow::RunNotice;
using notice_flow::WaitingScreen;
using test_support::RunResult;
using test_support::ScratchDirectory;

// Puts the read-only attribute on a complete SPONSOR, runs the notice program over it, and checks
// the reported error, the screen shown before it, and that both the file and the waiting key are
// left alone.
const std::string kRecord = "A. User\r\n1 Main St\r\nTown, ST 12345\r\n555-0100\r\n";

TEST(WindowsIntroNoticeFlow, ReadOnlyFileShowsPlaceholdersThenStopsWithFive) {
  ScratchDirectory dir;
  dir.WriteFile("SPONSOR", kRecord);
  const std::string sponsor = dir / "SPONSOR";
  ASSERT_NO_FATAL_FAILURE(SetAttributes(sponsor, FILE_ATTRIBUTE_READONLY));
  const RunResult run = RunNotice(dir);
  // Cleared before an assertion can leave the test, since Windows does not delete a file that has
  // the read-only attribute.
  SetAttributes(sponsor, FILE_ATTRIBUTE_NORMAL);
  ASSERT_TRUE(run.exited) << run.Describe();
  EXPECT_EQ(run.status, 5) << run.Describe();
  // Searching back from position 0 can match at the start alone, so 0 means the message begins
  // with this text.
  EXPECT_EQ(run.err.rfind("Runtime error 005 at CreateText(SPONSOR)", 0), 0U) << run.err;
  EXPECT_EQ(Row(WaitingScreen(run), 13, 4), screen_texts::kPlaceholders[0]);
  ASSERT_NE(run.FinalFrame(), nullptr);
  EXPECT_EQ(run.FinalFrame()->taken, 0U) << "the keystroke must still wait";
  EXPECT_EQ(dir.ReadFile("SPONSOR"), kRecord);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"SPONSOR"});
}

}  // namespace
