// For the Windows file tests: each test in a fresh scratch directory made
// the current one, and the file attributes read and set by name.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "tests/support/scratch_directory.h"

class WindowsScratch : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.Path());
  }
  void TearDown() override {
    // Read-only files would stay behind.
    for (const std::string& name : dir_.Entries()) SetFileAttributesA(name.c_str(), FILE_ATTRIBUTE_NORMAL);
    std::filesystem::current_path(previous_);
  }

  static DWORD Attributes(const std::string& name) { return GetFileAttributesA(name.c_str()); }
  static void SetAttributes(const std::string& name, DWORD attributes) {
    ASSERT_TRUE(SetFileAttributesA(name.c_str(), attributes)) << name << ": " << GetLastError();
  }

  test_support::ScratchDirectory dir_;

 private:
  std::filesystem::path previous_;
};
