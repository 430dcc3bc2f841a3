#include "runtime/input_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/error_table.h"
#include "runtime/unix/regular_file.h"

int OpenInputFile(const std::string& name, int& fd, FileVersion& version) {
  const RegularFile opened = OpenRegularFile(name, O_RDONLY);
  fd = opened.fd;
  if (fd < 0) return DosErrorNumber(opened.error, FileOperation::kOpen);
  version = opened.version;
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return 0;
}

int ReadInputFile(int fd, char* buffer, std::size_t size, std::size_t& got) {
  for (;;) {
    const ssize_t n = read(fd, buffer, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return DosErrorNumber(errno, FileOperation::kRead);
    got = static_cast<std::size_t>(n);
    return 0;
  }
}

int CloseInputFile(int fd) {
  if (close(fd) != 0 && errno != EINTR) return DosErrorNumber(errno, FileOperation::kRead);
  return 0;
}
