// The scratch directory and file helpers on Windows: the same contracts,
// with the read-only attribute for a mode without write permission, and no
// unprivileged user.
#include "tests/support/scratch_directory.h"

#include <windows.h>

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>

namespace test_support {

namespace {

// Resets the attributes of everything below path, though not of path itself; a directory that
// cannot be opened yields no entries.
void ClearReadOnly(const std::filesystem::path& path) {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path, ignored)) {
    SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

}  // namespace

ScratchDirectory::ScratchDirectory(const std::filesystem::path& parent) {
  // A name nobody has taken: making the directory fails when it exists.
  std::random_device random;
  // A taken name makes create_directory return false, so another number is drawn; other failures,
  // such as a missing parent, throw at once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path candidate = parent / ("kit-test-" + std::to_string(random()));
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate.string();
      return;
    }
  }
  throw std::runtime_error("no free name for a scratch directory in " + parent.string());
}

ScratchDirectory::~ScratchDirectory() {
  // Windows removes no read-only file.
  ClearReadOnly(path_);
  // Errors are dropped because a destructor must not throw, so a file still held open may leave
  // the directory behind.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void ScratchDirectory::GiveToNobody() const {
  throw std::runtime_error("Windows has no unprivileged user for the tests to hand " + path_ + " to");
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("open " + path);
  std::string out{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Reaching the end sets only eofbit and failbit, so an empty file gives an empty string and only
  // a real read error throws.
  if (in.bad()) throw std::runtime_error("read " + path);
  return out;
}

void WriteFileBytes(const std::string& path, std::string_view bytes, mode_t mode) {
  // A read-only file from an earlier call would refuse to open for writing. For a new file this
  // fails, and the result is ignored.
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  {
    // The inner block closes the stream before the attribute is set.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("write " + path);
  }
  // No write permission for anyone: the read-only attribute.
  if ((mode & 0222) == 0 && !SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY)) {
    throw std::runtime_error("read-only " + path);
  }
}

// Maps each direct entry's name to its kind, attributes and, for a regular file, bytes, so two
// snapshots can be compared whatever the listing order. Subdirectories are not entered.
std::map<std::string, std::string> SnapshotDirectory(const std::string& path) {
  std::map<std::string, std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    const std::string full = entry.path().string();
    const std::string attributes = " attributes " + std::to_string(GetFileAttributesA(full.c_str())) + " ";
    std::string description;
    // Links are tested first because the other two tests follow a link and would describe its
    // target.
    if (entry.is_symlink()) {
      description = "link" + attributes;
    } else if (entry.is_regular_file()) {
      description = "file" + attributes + ReadFileBytes(full);
    } else if (entry.is_directory()) {
      description = "directory" + attributes;
    } else {
      description = "other" + attributes;
    }
    out[entry.path().filename().string()] = description;
  }
  return out;
}

}  // namespace test_support
