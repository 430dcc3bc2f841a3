/*
 * Reads a regular file from start to end through a descriptor the caller holds, returning 0 or a
 * DOS error number.
 */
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
    // Zero bytes means the end of the file.
    got = static_cast<std::size_t>(n);
    return 0;
  }
}

// True when no data is left; false once moved to the next data, as from 4096 to 8192 over a hole
// between them.
bool SkipInputHole(int fd) {
  const off_t position = lseek(fd, 0, SEEK_CUR);
  if (position < 0) return false;
  // Sets the position to the next data, or fails with ENXIO where there is
  // none before the end (the position stays).
  return lseek(fd, position, SEEK_DATA) < 0 && errno == ENXIO;
}

int CloseInputFile(int fd) {
  // Linux frees the descriptor even on EINTR, so the close is not retried.
  if (close(fd) != 0 && errno != EINTR) return DosErrorNumber(errno, FileOperation::kRead);
  return 0;
}
