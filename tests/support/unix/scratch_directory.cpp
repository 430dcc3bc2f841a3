// The scratch directory on POSIX systems: mkdtemp, and the file helpers
// through open, read and write with the mode given.
#include "tests/support/scratch_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "tests/support/unprivileged.h"

namespace test_support {

ScratchDirectory::ScratchDirectory(const std::filesystem::path& parent) {
  std::string pattern = (parent / "kit-test-XXXXXX").string();
  // mkdtemp replaces the six X's in place and creates the directory with mode 0700, so afterwards
  // pattern holds the real path.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
  path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code ignored;
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

void ScratchDirectory::GiveToNobody() const {
  // Changes the owner of the directory alone; files already in it keep theirs.
  if (chown(path_.c_str(), kNobodyUid, kNobodyGid) != 0) throw std::runtime_error("chown " + path_);
}

std::string ReadFileBytes(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("open " + path + ": " + std::strerror(errno));
  std::string out;
  char bytes[4096];
  ssize_t got = 0;
  // Reads until the end without asking for the size first, so files that report a size of 0, like
  // those in /proc, come out whole.
  while ((got = read(fd, bytes, sizeof bytes)) != 0) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // Saved because close may change errno.
      const int error = errno;
      close(fd);
      throw std::runtime_error("read " + path + ": " + std::strerror(error));
    }
    out.append(bytes, static_cast<std::size_t>(got));
  }
  close(fd);
  return out;
}

void WriteFileBytes(const std::string& path, std::string_view bytes, mode_t mode) {
  // Here mode counts only for a new file and is cut by the umask; the fchmod below gives an
  // existing file the same mode.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) throw std::runtime_error("create " + path + ": " + std::strerror(errno));
  // Each round drops what was written, since a write may be partial. Empty content skips the loop
  // and leaves an empty file.
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("write " + path + ": " + std::strerror(errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  fchmod(fd, mode);  // whatever the umask
  close(fd);
}

// Describes each entry in one string, so that two snapshots can be compared as maps, whatever
// order readdir gives. A file of root with mode 0644 that holds "hi" becomes "file 0644 uid 0 hi".
// Subdirectories are listed but not entered.
std::map<std::string, std::string> SnapshotDirectory(const std::string& path) {
  std::map<std::string, std::string> out;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) throw std::runtime_error("opendir " + path);
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string full = path;
    full += '/';
    full += name;
    struct stat status {};
    // lstat describes a link itself and not its target. An entry that has vanished since readdir
    // is left out.
    if (lstat(full.c_str(), &status) != 0) continue;
    char mode[16];
    // The mask drops the file type and keeps the setuid, setgid and sticky bits with the
    // permissions.
    std::snprintf(mode, sizeof mode, " %04o uid %u ", static_cast<unsigned>(status.st_mode & 07777),
                  static_cast<unsigned>(status.st_uid));
    std::string description;
    if (S_ISREG(status.st_mode)) {
      description = "file" + std::string(mode) + ReadFileBytes(full);
    } else if (S_ISLNK(status.st_mode)) {
      char target[4096];
      const ssize_t n = readlink(full.c_str(), target, sizeof target);
      // readlink adds no terminating NUL, so the length comes from n.
      description = "link" + std::string(mode) + std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0);
    } else if (S_ISDIR(status.st_mode)) {
      description = "directory" + std::string(mode);
    } else {
      // A FIFO lands here unread; opening one for reading would block until a writer came.
      description = "other" + std::string(mode);
    }
    out[name] = description;
  }
  closedir(dir);
  return out;
}

}  // namespace test_support
