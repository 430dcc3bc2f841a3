/*
 * Makes FIFOs and symbolic links with the POSIX and standard library calls; a failed FIFO comes
 * back as errno, a failed link as an exception.
 */
#include "tests/support/special_files.h"

#include <sys/stat.h>

#include <cerrno>

namespace test_support {

bool SystemHasFifos() { return true; }

int MakeFifo(const std::filesystem::path& path) { return mkfifo(path.c_str(), 0600) == 0 ? 0 : errno; }

bool MakeSymbolicLink(const std::filesystem::path& target, const std::filesystem::path& link) {
  std::filesystem::create_symlink(target, link);
  return true;
}

}  // namespace test_support
