// The scratch directory's members that are the same on every platform; the
// making, removing and raw file access are in unix/ and win/.
#include "tests/support/scratch_directory.h"

#include <algorithm>
#include <stdexcept>

namespace test_support {

ScratchDirectory::ScratchDirectory() : ScratchDirectory(std::filesystem::temp_directory_path()) {}

void ScratchDirectory::WriteFile(std::string_view name, std::string_view bytes) const {
  WriteFileBytes(*this / name, bytes);
}

std::optional<std::string> ScratchDirectory::ReadFile(std::string_view name) const {
  try {
    return ReadFileBytes(*this / name);
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

std::vector<std::string> ScratchDirectory::Entries() const { return EntriesOf(path_); }

std::vector<std::string> EntriesOf(const std::filesystem::path& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace test_support
