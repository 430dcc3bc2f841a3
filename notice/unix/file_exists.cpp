#include "notice/file_exists.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "runtime/unix/regular_file.h"

bool FileExists(const LineText& name) {
  if (name.Empty() || name.View().find('\0') != std::string_view::npos) return false;
  const std::string path(name.View());
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  // Asks for writing too, so a read-only file counts as missing.
  const RegularFile file = OpenRegularFile(path, O_RDWR);
  if (file.fd < 0) return false;
  close(file.fd);
  return true;
}
