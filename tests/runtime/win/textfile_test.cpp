// DOS text files through the Windows file calls: the reading rules on a
// real file, and the failures that end the program with a run-time error.
#include "runtime/textfile.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "tests/support/scratch_directory_test.h"
#include "tests/support/win/file_attributes.h"

namespace {

using WindowsTextFile = ScratchDirectoryTest;
using ::testing::ExitedWithCode;

TEST_F(WindowsTextFile, ReadsLinesAcrossTheWindowEdge) {
  // The first line ends just past the 64 KiB the reader takes at a time.
  const std::string longLine(64 * 1024 + 3, 'x');
  dir_.WriteFile("SPONSOR", longLine +
                                "\r\nB\x1a"
                                "C\r\n");
  TextFile file;
  OpenText(file, "SPONSOR");
  EXPECT_EQ(ReadLine(file, 255).View(), longLine.substr(0, 255));
  EXPECT_EQ(ReadLine(file, 255).View(), "B");
  EXPECT_EQ(ReadLine(file, 255).View(), "");
  CloseText(file);
}

TEST_F(WindowsTextFile, WritesCrLfLinesOnClosing) {
  TextFile file;
  CreateText(file, "SPONSOR");
  WriteLine(file, LineText("Ann"));
  WriteLine(file, LineText(""));
  EXPECT_EQ(dir_.ReadFile("SPONSOR"), std::nullopt);
  CloseText(file);
  EXPECT_EQ(dir_.ReadFile("SPONSOR"), "Ann\r\n\r\n");
}

// INTRONOTICE reads the file and then creates it anew through the same
// TextFile: the input is closed first, as Windows replaces no open file.
TEST_F(WindowsTextFile, ReadFileIsCreatedAnew) {
  dir_.WriteFile("SPONSOR", "old\r\n");
  TextFile file;
  OpenText(file, "SPONSOR");
  EXPECT_EQ(ReadLine(file, 255).View(), "old");
  CreateText(file, "SPONSOR");
  WriteLine(file, LineText("new"));
  CloseText(file);
  EXPECT_EQ(dir_.ReadFile("SPONSOR"), "new\r\n");
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"SPONSOR"});
}

TEST_F(WindowsTextFile, Failures) {
  ASSERT_TRUE(CreateDirectoryA("FOLDER", nullptr));
  dir_.WriteFile("LOCKED", "kept\r\n");
  SetAttributes("LOCKED", FILE_ATTRIBUTE_READONLY);
  TextFile file;
  EXPECT_EXIT(OpenText(file, "MISSING"), ExitedWithCode(2), "Runtime error 002 at OpenText\\(MISSING\\)\\.");
  EXPECT_EXIT(OpenText(file, "FOLDER"), ExitedWithCode(5), "Runtime error 005 at OpenText\\(FOLDER\\)\\.");
  EXPECT_EXIT(OpenText(file, "NUL"), ExitedWithCode(5), "Runtime error 005 at OpenText\\(NUL\\)\\.");
  EXPECT_EXIT(CreateText(file, "LOCKED"), ExitedWithCode(5), "Runtime error 005 at CreateText\\(LOCKED\\)\\.");
  EXPECT_EXIT(CreateText(file, "FOLDER"), ExitedWithCode(5), "Runtime error 005 at CreateText\\(FOLDER\\)\\.");
  EXPECT_EXIT(OpenText(file, "NOWHERE\\SPONSOR"), ExitedWithCode(3), "Runtime error 003");
  EXPECT_EQ(dir_.ReadFile("LOCKED"), "kept\r\n");
}

}  // namespace
