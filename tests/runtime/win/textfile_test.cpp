// DOS text files through the Windows file calls: the failures only Windows
// has, a device name, the read-only attribute and its own path separator.
// The rules every platform shares are in tests/runtime/textfile_test.cpp.
#include "runtime/textfile.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "tests/support/scratch_directory_test.h"
#include "tests/support/win/file_attributes.h"

namespace {

using WindowsTextFile = ScratchDirectoryTest;
using ::testing::ExitedWithCode;

TEST_F(WindowsTextFile, Failures) {
  dir_.WriteFile("LOCKED", "kept\r\n");
  SetAttributes("LOCKED", FILE_ATTRIBUTE_READONLY);
  TextFile file;
  EXPECT_EXIT(OpenText(file, "NUL"), ExitedWithCode(5), "Runtime error 005 at OpenText\\(NUL\\)\\.");
  EXPECT_EXIT(CreateText(file, "LOCKED"), ExitedWithCode(5), "Runtime error 005 at CreateText\\(LOCKED\\)\\.");
  EXPECT_EXIT(OpenText(file, "NOWHERE\\SPONSOR"), ExitedWithCode(3), "Runtime error 003");
  EXPECT_EQ(dir_.ReadFile("LOCKED"), "kept\r\n");
}

}  // namespace
