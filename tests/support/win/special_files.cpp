#include "tests/support/special_files.h"

#include <cerrno>
#include <system_error>

namespace test_support {

// Windows keeps its named pipes apart from the files.
bool SystemHasFifos() { return false; }

int MakeFifo(const std::filesystem::path& /*path*/) { return ENOSYS; }

bool MakeSymbolicLink(const std::filesystem::path& target, const std::filesystem::path& link) {
  std::error_code error;
  std::filesystem::create_symlink(target, link, error);
  return !error;
}

}  // namespace test_support
