// A fresh, empty directory for one test, removed with everything in it at
// the end, named by a string as the programs' options take it; and the
// helpers that read, write and look at files. Its gtest fixture, which
// makes it the current directory, is tests/support/scratch_directory_test.h.
//
// Defined in tests/support/scratch_directory.cpp, with each platform's
// part in tests/support/unix/ and tests/support/win/scratch_directory.cpp.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

class ScratchDirectory {
 public:
  // Under the system's temporary directory, or under `parent`.
  ScratchDirectory();
  explicit ScratchDirectory(const std::filesystem::path& parent);
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  [[nodiscard]] const std::string& Path() const { return path_; }
  // The path of `name` in it.
  [[nodiscard]] std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

  // Writes `bytes` to the file `name` in it, replacing what was there.
  void WriteFile(std::string_view name, std::string_view bytes) const;
  // The bytes of the file `name`, or nothing when it cannot be read.
  [[nodiscard]] std::optional<std::string> ReadFile(std::string_view name) const;
  // The names in the directory, sorted.
  [[nodiscard]] std::vector<std::string> Entries() const;
  // Hands the directory to the unprivileged user (tests/support/unprivileged.h).
  void GiveToNobody() const;

 private:
  std::string path_;
};

// The names in a directory, sorted.
std::vector<std::string> EntriesOf(const std::filesystem::path& path);

// The bytes of a file; throws when it cannot be read.
std::string ReadFileBytes(const std::string& path);
// Puts `bytes` in the file, made or emptied first, with `mode` whatever the
// umask; throws when that fails.
void WriteFileBytes(const std::string& path, std::string_view bytes, mode_t mode = 0644);

// What a directory holds: for each name its type, mode, and contents (a
// regular file) or target (a link). Equal snapshots mean nothing changed.
std::map<std::string, std::string> SnapshotDirectory(const std::string& path);

}  // namespace test_support
