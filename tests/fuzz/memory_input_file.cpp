/*
 * Serves the reader's open, read and close calls from memory: each open copies the staged bytes
 * and window under a new descriptor, and its reads use up that copy, not the staged one.
 */
#include "tests/fuzz/memory_input_file.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "runtime/input_file.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

struct MemoryFile {
  std::string_view unread;
  std::size_t window = 1;
};

MemoryFile next;
std::map<int, MemoryFile> files;
int nextFd = 3;

}  // namespace

void SetMemoryInput(std::string_view bytes, std::size_t window) { next = {bytes, std::max<std::size_t>(window, 1)}; }

std::size_t OpenMemoryFiles() { return files.size(); }

int OpenInputFile(const std::string& /*name*/, int& fd, FileVersion& version) {
  fd = nextFd++;
  version = {};
  files[fd] = next;
  return 0;
}

int ReadInputFile(int fd, char* buffer, std::size_t size, std::size_t& got) {
  const auto file = files.find(fd);
  FUZZ_CHECK(file != files.end());
  MemoryFile& memory = file->second;
  // With a window of 3 and 5 bytes unread, large reads give 3, 2 and then 0.
  got = std::min({size, memory.window, memory.unread.size()});
  // An empty view may hold a null pointer, which memcpy must not get even for 0 bytes.
  if (got > 0) std::memcpy(buffer, memory.unread.data(), got);
  memory.unread.remove_prefix(got);
  return 0;
}

// Memory has no holes: a long line is read to its end.
bool SkipInputHole(int fd) {
  FUZZ_CHECK(files.count(fd) == 1);
  return false;
}

int CloseInputFile(int fd) {
  FUZZ_CHECK(files.erase(fd) == 1);
  return 0;
}
