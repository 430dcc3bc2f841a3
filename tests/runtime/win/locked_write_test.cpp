// The writers' lock on Windows, on a real file: another run holding it
// makes a write wait, and one held past the bounded wait stops it with 33,
// SPONSOR as it was; a reader is never held up by it.
#include "runtime/win/locked_write.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/textfile.h"
#include "tests/runtime/checked_replace.h"
#include "tests/support/scratch_directory_test.h"

namespace {

using WindowsWritersLock = ScratchDirectoryTest;

// SPONSOR opened and locked as another run of the kit does.
std::unique_ptr<HeldFile> HoldTheLock() {
  int error = 0;
  std::unique_ptr<HeldFile> held = OpenHeldFile("SPONSOR", error);
  EXPECT_TRUE(held) << error;
  if (!held) return nullptr;
  bool taken = false;
  bool unsupported = false;
  EXPECT_EQ(held->TryLock(taken, unsupported), 0);
  EXPECT_TRUE(taken);
  EXPECT_FALSE(unsupported);
  return held;
}

TEST_F(WindowsWritersLock, AWriterWaitsForTheLockAndGivesUpWith33) {
  WriteFile("SPONSOR", "HELD\r\n");
  std::unique_ptr<HeldFile> held = HoldTheLock();
  ASSERT_TRUE(held);
  // A reader reads on, and a second try at the lock finds it taken.
  TextFile reader;
  OpenText(reader, "SPONSOR");
  EXPECT_EQ(ReadLine(reader, 255).View(), "HELD");
  CloseText(reader);
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "rewritten in place" : "renamed over");
    if (linked) {
      ASSERT_TRUE(CreateHardLinkA("LINK", "SPONSOR", nullptr)) << GetLastError();
    }
    const ULONGLONG start = GetTickCount64();
    const FileFailure failure = CheckedReplace("SPONSOR", "NEW\r\n");
    EXPECT_EQ(failure.number, 33) << failure.step;
    EXPECT_GE(GetTickCount64() - start, 4000U);
    EXPECT_EQ(ReadFile("SPONSOR"), "HELD\r\n");
  }
  EXPECT_EQ(Entries(), (std::vector<std::string>{"LINK", "SPONSOR"}));
}

TEST_F(WindowsWritersLock, AWriterGoesOnOnceTheLockIsLetGo) {
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "rewritten in place" : "renamed over");
    WriteFile("SPONSOR", "HELD, LONGER THAN THE NEW\r\n");
    if (linked) {
      ASSERT_TRUE(CreateHardLinkA("LINK", "SPONSOR", nullptr)) << GetLastError();
    }
    std::unique_ptr<HeldFile> held = HoldTheLock();
    ASSERT_TRUE(held);
    std::thread release([&held] {
      Sleep(300);
      held.reset();
    });
    const FileFailure failure = CheckedReplace("SPONSOR", "NEW\r\n");
    release.join();
    EXPECT_FALSE(failure) << failure.number << " at " << failure.step;
    EXPECT_EQ(ReadFile("SPONSOR"), "NEW\r\n");
    if (linked) {
      EXPECT_EQ(ReadFile("LINK"), "NEW\r\n");
      ASSERT_TRUE(DeleteFileA("LINK"));
    }
  }
}

}  // namespace
