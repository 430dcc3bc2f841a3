// The scratch directory's gtest fixture: each test of ScratchDirectoryTest,
// or of a fixture derived from it, runs inside a fresh ScratchDirectory
// (dir_) made the current one, and the file helpers below take names in it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/scratch_directory.h"

class ScratchDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.Path());
  }
  void TearDown() override { std::filesystem::current_path(previous_); }

  test_support::ScratchDirectory dir_;

 private:
  std::filesystem::path previous_;
};

inline void WriteFile(const std::string& name, const std::string& bytes, mode_t mode = 0644) {
  ASSERT_NO_THROW(test_support::WriteFileBytes(name, bytes, mode)) << name;
}

// The bytes of the file, or none when it cannot be read.
inline std::string ReadFile(const std::string& name) {
  try {
    return test_support::ReadFileBytes(name);
  } catch (const std::runtime_error&) {
    return {};
  }
}

// The names in the current directory, sorted.
inline std::vector<std::string> Entries() { return test_support::EntriesOf("."); }
