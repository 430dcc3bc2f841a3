/*
 * Opens without following links or waiting, then lets one fstat of the descriptor both judge the
 * file and supply its version.
 */
#include "runtime/unix/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

RegularFile OpenRegularFile(const std::string& name, int access) {
  const int fd = open(name.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return {-1, errno, false, false, {}};
  // Checked on the open file, so that nothing put in place after a look-up
  // by name gets through.
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    return {-1, EACCES, true, false, {}};
  }
  // O_RDONLY is 0 and cannot be tested as a bit, hence the mask.
  return {fd, 0, false, (access & O_ACCMODE) != O_WRONLY, VersionOf(status)};
}

RegularFile OpenRegularFileToRead(const std::string& name, int access) {
  RegularFile file = OpenRegularFile(name, access);
  // An EACCES with notRegular set is final; only one from open itself earns the write-only try.
  if (file.fd < 0 && file.error == EACCES && !file.notRegular) file = OpenRegularFile(name, O_WRONLY);
  return file;
}

FileVersion VersionOf(const struct stat& status) {
  FileVersion version;
  version.device = status.st_dev;
  version.inode = status.st_ino;
  version.size = status.st_size;
  // 2 s and 5 ns become 2000000005.
  version.modified = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
  return version;
}
