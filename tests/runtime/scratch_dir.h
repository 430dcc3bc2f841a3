// A fixture that runs each test inside a new empty directory under /tmp
// and goes back to the former current directory afterwards, with the file
// helpers the file tests share.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/scratch_directory.h"
#include "tests/support/unprivileged.h"

// The unprivileged user the permission cases run as.
inline constexpr uid_t kNobody = test_support::kNobodyUid;

inline void WriteFile(const std::string& name, const std::string& bytes) {
  ASSERT_NO_THROW(test_support::WriteFileBytes(name, bytes)) << name;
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
inline std::vector<std::string> Entries() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    dir_.emplace();
    ASSERT_EQ(chdir(dir_->Path().c_str()), 0);
  }

  void TearDown() override {
    std::filesystem::current_path(previous_);
    dir_.reset();
  }

  static bool Root() { return geteuid() == 0; }

 private:
  std::filesystem::path previous_;
  std::optional<test_support::ScratchDirectory> dir_;
};

// In a forked child: becomes the unprivileged user, or ends the child with
// status 97 so that the case fails.
inline void BecomeNobody() {
  if (!test_support::BecomeNobody()) {
    std::fputs("could not become uid 65534\n", stderr);
    _exit(97);
  }
}

// In a forked child: ends it with status 96 unless the current directory
// refuses a new file.
inline void RequireDirectoryUnwritable() {
  char name[] = "probe-XXXXXX";
  const int fd = mkstemp(name);
  if (fd >= 0) {
    close(fd);
    unlink(name);
    std::fputs("the directory takes new files\n", stderr);
    _exit(96);
  }
}

// In a forked child: ends it with status 95 unless `name` can be opened
// for writing (wantWritable) or cannot (otherwise).
inline void RequireFileWritable(const char* name, bool wantWritable) {
  const int fd = open(name, O_WRONLY | O_NONBLOCK);
  if (fd >= 0) close(fd);
  if ((fd >= 0) != wantWritable) {
    std::fprintf(stderr, "%s is %s\n", name, fd >= 0 ? "writable" : "not writable");
    _exit(95);
  }
}
