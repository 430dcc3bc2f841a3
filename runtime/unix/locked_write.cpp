#include "runtime/unix/locked_write.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "runtime/unix/file_system_calls.h"
#include "runtime/unix/regular_file.h"

namespace {

// The lock is flock's, on a descriptor open for writing: NFS carries it to
// the server as a lock on the whole file only for such a descriptor, FUSE
// keeps it in the kernel where the daemon has none, and it holds across
// containers, which share the kernel.
class UnixHeldFile final : public HeldFile {
 public:
  explicit UnixHeldFile(const RegularFile& file) : HeldFile(file.readable), fd_(file.fd) {}
  UnixHeldFile(const UnixHeldFile&) = delete;
  UnixHeldFile& operator=(const UnixHeldFile&) = delete;
  ~UnixHeldFile() override { close(fd_); }

  int TryLock(bool& taken, bool& unsupported) override {
    taken = unsupported = false;
    for (;;) {
      if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        taken = true;
        return 0;
      }
      if (errno == EINTR) continue;
      if (errno == EWOULDBLOCK) return 0;
      // A file system that keeps no locks (NFS without its lock service).
      if (errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL) {
        unsupported = true;
        return 0;
      }
      return errno;
    }
  }
  int Version(FileVersion& version) override {
    struct stat status {};
    if (fstat(fd_, &status) != 0) return errno;
    version = VersionOf(status);
    return 0;
  }
  int ReadAt(std::int64_t offset, char* into, std::size_t size, std::size_t& got) override {
    for (;;) {
      const ssize_t n = pread(fd_, into, size, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      got = static_cast<std::size_t>(n);
      return 0;
    }
  }
  int WriteAt(std::int64_t offset, const char* data, std::size_t size, std::size_t& written) override {
    for (;;) {
      const ssize_t n = pwrite(fd_, data, size, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      written = static_cast<std::size_t>(n);
      return 0;
    }
  }
  int Cut(std::int64_t length) override { return ftruncate(fd_, static_cast<off_t>(length)) == 0 ? 0 : errno; }
  // A file system that cannot flush a file (EINVAL) keeps none in memory.
  int Flush() override { return SystemCalls().Fsync(fd_) == 0 || errno == EINVAL ? 0 : errno; }

  int Descriptor() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<HeldFile> OpenHeldFile(const std::string& name, int& error) {
  const RegularFile file = OpenRegularFileToRead(name, O_RDWR);
  error = file.error;
  if (file.fd < 0) return nullptr;
  return std::make_unique<UnixHeldFile>(file);
}

int HeldDescriptor(const HeldFile& file) { return static_cast<const UnixHeldFile&>(file).Descriptor(); }

int LookUpVersion(const std::string& name, FileVersion& version) {
  struct stat status {};
  if (lstat(name.c_str(), &status) != 0) return errno;
  version = VersionOf(status);
  return 0;
}

bool IsMissing(int error) { return error == ENOENT; }

void Pause(int milliseconds) {
  timespec wait{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}
