// The record replaced on Windows: the new contents in place with the old
// file's attributes, nothing left beside it, and the refusals.
#include "runtime/atomic_replace.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "runtime/win/regular_file.h"
#include "tests/support/scratch_directory_test.h"
#include "tests/support/win/file_attributes.h"

namespace {

using WindowsAtomicReplace = ScratchDirectoryTest;

TEST_F(WindowsAtomicReplace, MakesANewFile) {
  EXPECT_FALSE(CheckReplaceable("SPONSOR"));
  EXPECT_FALSE(AtomicReplace("SPONSOR", "A\r\nB\r\n"));
  EXPECT_EQ(dir_.ReadFile("SPONSOR"), "A\r\nB\r\n");
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"SPONSOR"});
}

TEST_F(WindowsAtomicReplace, ReplacesAndKeepsTheAttributes) {
  dir_.WriteFile("SPONSOR", "old contents, longer than the new\r\n");
  SetAttributes("SPONSOR", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_FALSE(CheckReplaceable("SPONSOR"));
  EXPECT_FALSE(AtomicReplace("SPONSOR", "new\r\n"));
  EXPECT_EQ(dir_.ReadFile("SPONSOR"), "new\r\n");
  EXPECT_EQ(Attributes("SPONSOR") & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY), DWORD{FILE_ATTRIBUTE_HIDDEN});
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"SPONSOR"});
}

TEST_F(WindowsAtomicReplace, ReadOnlyFileIsRefusedAndKept) {
  dir_.WriteFile("SPONSOR", "kept\r\n");
  SetAttributes("SPONSOR", FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(CheckReplaceable("SPONSOR").number, 5);
  EXPECT_EQ(AtomicReplace("SPONSOR", "new\r\n").number, 5);
  EXPECT_EQ(dir_.ReadFile("SPONSOR"), "kept\r\n");
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"SPONSOR"});
}

TEST_F(WindowsAtomicReplace, DirectoryIsRefused) {
  ASSERT_TRUE(CreateDirectoryA("SPONSOR", nullptr));
  EXPECT_EQ(CheckReplaceable("SPONSOR").number, 5);
  EXPECT_EQ(AtomicReplace("SPONSOR", "new\r\n").number, 5);
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"SPONSOR"});
}

TEST_F(WindowsAtomicReplace, RefuseLeavesAnExistingFile) {
  dir_.WriteFile("SPONSOR", "kept\r\n");
  EXPECT_EQ(CheckReplaceable("SPONSOR", Existing::kRefuse).number, 5);
  EXPECT_EQ(AtomicReplace("SPONSOR", "new\r\n", Existing::kRefuse).number, 5);
  EXPECT_EQ(dir_.ReadFile("SPONSOR"), "kept\r\n");
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"SPONSOR"});
}

TEST_F(WindowsAtomicReplace, MissingDirectoryGivesPathNotFound) {
  EXPECT_EQ(CheckReplaceable("NOWHERE\\SPONSOR").number, 3);
  EXPECT_EQ(AtomicReplace("NOWHERE\\SPONSOR", "new\r\n").number, 3);
}

// Another program holding the file without sharing it: the check fails
// with the sharing violation, the replace fails too (the move over it is
// refused), the old contents stay and no temporary file is left.
TEST_F(WindowsAtomicReplace, FileHeldByAnotherIsKept) {
  dir_.WriteFile("SPONSOR", "kept\r\n");
  HANDLE held = CreateFileA("SPONSOR", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const FileFailure check = CheckReplaceable("SPONSOR");
  const FileFailure failure = AtomicReplace("SPONSOR", "new\r\n");
  CloseHandle(held);
  EXPECT_EQ(check.number, 32);
  EXPECT_TRUE(failure);
  EXPECT_EQ(dir_.ReadFile("SPONSOR"), "kept\r\n");
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"SPONSOR"});
}

// A file with a second name is rewritten in place, so that both names
// keep showing the same file.
TEST_F(WindowsAtomicReplace, HardLinkedFileIsRewrittenInPlace) {
  dir_.WriteFile("SPONSOR", "old contents, longer\r\n");
  ASSERT_TRUE(CreateHardLinkA("OTHER", "SPONSOR", nullptr)) << GetLastError();
  ReplaceBy by = ReplaceBy::kRename;
  EXPECT_FALSE(CheckReplaceable("SPONSOR", Existing::kReplace, &by));
  EXPECT_EQ(by, ReplaceBy::kRewrite);
  EXPECT_FALSE(AtomicReplace("SPONSOR", "new\r\n"));
  EXPECT_EQ(dir_.ReadFile("SPONSOR"), "new\r\n");
  EXPECT_EQ(dir_.ReadFile("OTHER"), "new\r\n");
  EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"OTHER", "SPONSOR"}));
}

// A file that has changed since it was read is left alone with 32.
TEST_F(WindowsAtomicReplace, ChangedSinceReadIsLeftAlone) {
  dir_.WriteFile("SPONSOR", "read\r\n");
  FileVersion read;
  {
    HANDLE handle = CreateFileA("SPONSOR", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    BY_HANDLE_FILE_INFORMATION information{};
    ASSERT_TRUE(GetFileInformationByHandle(handle, &information));
    CloseHandle(handle);
    read = VersionOf(information);
  }
  EXPECT_FALSE(AtomicReplace("SPONSOR", "same\r\n", Existing::kReplace, ReplaceBy::kRename, &read));
  EXPECT_EQ(dir_.ReadFile("SPONSOR"), "same\r\n");

  dir_.WriteFile("SPONSOR", "another's, longer\r\n");
  for (const ReplaceBy by : {ReplaceBy::kRename, ReplaceBy::kRewrite}) {
    const FileFailure failure = AtomicReplace("SPONSOR", "mine\r\n", Existing::kReplace, by, &read);
    EXPECT_EQ(failure.number, 32) << failure.step;
    EXPECT_EQ(dir_.ReadFile("SPONSOR"), "another's, longer\r\n");
  }
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"SPONSOR"});
}

}  // namespace
