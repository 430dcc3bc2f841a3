// FileExists on Windows: the read-write open, which the read-only
// attribute makes fail for every user.
#include "notice/file_exists.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "tests/support/scratch_directory_test.h"
#include "tests/support/win/file_attributes.h"

namespace {

using WindowsFileExists = ScratchDirectoryTest;

TEST_F(WindowsFileExists, Answers) {
  dir_.WriteFile("PLAIN", "x");
  dir_.WriteFile("HIDDEN", "x");
  SetAttributes("HIDDEN", FILE_ATTRIBUTE_HIDDEN);
  dir_.WriteFile("LOCKED", "x");
  SetAttributes("LOCKED", FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(CreateDirectoryA("FOLDER", nullptr));

  EXPECT_TRUE(FileExists(LineText("PLAIN")));
  EXPECT_TRUE(FileExists(LineText("HIDDEN")));
  EXPECT_FALSE(FileExists(LineText("LOCKED")));
  EXPECT_FALSE(FileExists(LineText("FOLDER")));
  EXPECT_FALSE(FileExists(LineText("MISSING")));
  EXPECT_FALSE(FileExists(LineText("NUL")));
  EXPECT_FALSE(FileExists(LineText("")));
  EXPECT_EQ(dir_.ReadFile("LOCKED"), "x");
}

// Held open by another program without sharing: not usable, and not
// waited for.
TEST_F(WindowsFileExists, FileHeldWithoutSharing) {
  dir_.WriteFile("SPONSOR", "x");
  HANDLE held = CreateFileA("SPONSOR", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(FileExists(LineText("SPONSOR")));
  CloseHandle(held);
  EXPECT_TRUE(FileExists(LineText("SPONSOR")));
}

}  // namespace
