// The fixture for tests that wrap the table of file calls: each test runs
// in a fresh scratch directory with the real calls kept in real_, for its
// wrappers to call on, and the table put back as it was after it.
#pragma once

#include "runtime/win/file_system_calls.h"
#include "tests/support/scratch_directory_test.h"

class FileSystemCallsTest : public ScratchDirectoryTest {
 protected:
  void SetUp() override {
    ScratchDirectoryTest::SetUp();
    real_ = SystemCalls();
  }
  void TearDown() override {
    SystemCalls() = real_;
    ScratchDirectoryTest::TearDown();
  }

  // Static, as the wrappers are plain functions the table points to.
  static inline FileSystemCalls real_{};
};
