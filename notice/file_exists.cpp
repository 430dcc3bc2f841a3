/*
 * Tests the name first, then the file it opens, and closes that again.
 */
#include "notice/file_exists.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

bool FileExists(const LineText& name) {
  // A NUL would end the path early at c_str(), testing a different name.
  if (name.Empty() || name.View().find('\0') != std::string_view::npos) return false;
  const std::string path(name.View());
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  // Asks for writing too, so a read-only file counts as missing.
  const int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  // The name may have changed hands since lstat, so the opened file is checked itself.
  const bool regular = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  close(fd);
  return regular;
}
