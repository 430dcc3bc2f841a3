#include "runtime/atomic_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "runtime/error_table.h"
#include "runtime/unix/file_system_calls.h"
#include "runtime/unix/regular_file.h"

namespace {

constexpr char kCtrlZ = 26;

FileFailure Failed(int errnoValue, FileOperation operation, const char* step) {
  return {DosErrorNumber(errnoValue, operation), step};
}

FileFailure Changed() { return {kSharingViolation, "changed since it was read"}; }

bool InGroup(gid_t group) {
  if (getegid() == group) return true;
  const int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int got = getgroups(count, groups.data());
  for (int i = 0; i < got; ++i) {
    if (groups[static_cast<std::size_t>(i)] == group) return true;
  }
  return false;
}

// Whether the existing regular file `status` may be replaced by a rename;
// see atomic_replace.h. Root stands for the capabilities to give a file
// away and to rename in a sticky directory; the rename path checks the new
// file's owner once more.
ReplaceBy ChooseReplace(const struct stat& status) {
  const uid_t user = geteuid();
  const bool root = user == 0;
  if (status.st_nlink != 1) return ReplaceBy::kRewrite;
  if (!root && (status.st_uid != user || !InGroup(status.st_gid))) return ReplaceBy::kRewrite;
  struct stat directory {};
  if (stat(".", &directory) != 0 || faccessat(AT_FDCWD, ".", W_OK | X_OK, AT_EACCESS) != 0) {
    return ReplaceBy::kRewrite;
  }
  const bool sticky = (directory.st_mode & S_ISVTX) != 0;
  if (sticky && !root && status.st_uid != user && directory.st_uid != user) return ReplaceBy::kRewrite;
  return ReplaceBy::kRename;
}

// Whether the new file has the old one's owner, group and mode.
bool CarriesTheOld(int fd, const struct stat& old) {
  struct stat now {};
  return fstat(fd, &now) == 0 && now.st_uid == old.st_uid && now.st_gid == old.st_gid &&
         (now.st_mode & 07777) == (old.st_mode & 07777);
}

// Describes `name` without following a link: 0 and its status, or errno.
int LookUp(const std::string& name, struct stat& status) { return lstat(name.c_str(), &status) == 0 ? 0 : errno; }

// Writes all of `data` from the start of the file.
FileFailure WriteAll(int fd, std::string_view data) {
  for (off_t offset = 0; !data.empty();) {
    const ssize_t written = pwrite(fd, data.data(), data.size(), offset);
    if (written < 0) {
      if (errno == EINTR) continue;
      return Failed(errno, FileOperation::kWrite, "write");
    }
    if (written == 0) return {kDiskFull, "write"};
    data.remove_prefix(static_cast<std::size_t>(written));
    offset += written;
  }
  return {};
}

FileFailure FlushAndClose(int fd) {
  if (SystemCalls().Fsync(fd) != 0 && errno != EINVAL) {
    const int error = errno;
    close(fd);
    return Failed(error, FileOperation::kWrite, "fsync");
  }
  // Linux releases the descriptor even when close reports a failure.
  if (close(fd) != 0 && errno != EINTR) return Failed(errno, FileOperation::kWrite, "close");
  return {};
}

FileFailure FlushDirectory() {
  const int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return Failed(errno, FileOperation::kOpen, "open directory");
  const bool flushed = SystemCalls().Fsync(dir) == 0 || errno == EINVAL;
  const int error = errno;
  close(dir);
  if (!flushed) return Failed(error, FileOperation::kWrite, "fsync directory");
  return {};
}

// The mode a new file gets: the old file's, or what the umask allows.
mode_t ModeFor(const struct stat* existing) {
  if (existing != nullptr) return existing->st_mode & 07777;
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Reads up to `length` bytes from the start of the file.
bool ReadPrefix(int fd, std::size_t length, std::string& content) {
  content.resize(length);
  std::size_t got = 0;
  while (got < length) {
    const ssize_t n = pread(fd, content.data() + got, length - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  content.resize(got);
  return true;
}

// Rewrites the file without a temporary one. The new record overwrites the
// start of the old file, which is cut to length only once the record is on
// disk; a failure before that puts the old start back. Only the bytes that
// are overwritten are kept aside, so a huge old file costs no memory.
//
// Where the old file is longer, a Ctrl-Z follows the new record until the
// cut, so that a stop between the write and the cut (SIGKILL) leaves a file
// that reads as the new record alone. A record is far smaller than a page,
// and a write of less than a page at the file's start is done whole or not
// at all.
FileFailure RewriteInPlace(const std::string& name, std::string_view data, const FileVersion* expected) {
  // Opened for reading too, so that a rewrite that fails half-way can put
  // the old contents back; a file that may only be written goes without.
  RegularFile file = OpenRegularFile(name, O_RDWR);
  const bool readable = file.fd >= 0;
  if (file.error == EACCES && !file.notRegular) file = OpenRegularFile(name, O_WRONLY);
  if (file.fd < 0) return Failed(file.error, FileOperation::kOpen, "open");
  const int fd = file.fd;
  if (expected != nullptr && file.version != *expected) {
    close(fd);
    return Changed();
  }
  std::string written(data);
  if (file.version.size > static_cast<std::int64_t>(data.size())) written += kCtrlZ;
  std::string oldStart;
  if (readable && !ReadPrefix(fd, written.size(), oldStart)) {
    const int error = errno;
    close(fd);
    return Failed(error, FileOperation::kRead, "read");
  }
  FileFailure failure = WriteAll(fd, written);
  if (!failure && SystemCalls().Fsync(fd) != 0 && errno != EINVAL) {
    failure = Failed(errno, FileOperation::kWrite, "fsync");
  }
  if (!failure && ftruncate(fd, static_cast<off_t>(data.size())) != 0) {
    failure = Failed(errno, FileOperation::kWrite, "truncate");
  }
  if (failure) {
    // As far as the disk lets: the old start back, and the old length.
    if (readable && !WriteAll(fd, oldStart)) {
      [[maybe_unused]] const int cut = ftruncate(fd, static_cast<off_t>(file.version.size));
      [[maybe_unused]] const int synced = SystemCalls().Fsync(fd);
    }
    close(fd);
    return failure;
  }
  return FlushAndClose(fd);
}

// Renames the temporary file to `name`; with kRefuse, only where nothing of
// that name has appeared meanwhile (EEXIST otherwise).
int MoveIntoPlace(const std::string& temporary, const std::string& name, Existing existing) {
  if (existing == Existing::kReplace) return SystemCalls().Rename(temporary.c_str(), name.c_str());
  if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // A file system without the exclusive rename: a hard link is exclusive too.
  if (link(temporary.c_str(), name.c_str()) != 0) return -1;
  unlink(temporary.c_str());
  return 0;
}

}  // namespace

FileFailure CheckReplaceable(const std::string& name, Existing existing, ReplaceBy* by) {
  struct stat status {};
  const int error = LookUp(name, status);
  if (by != nullptr) *by = ReplaceBy::kRename;
  if (error == ENOENT) {
    if (faccessat(AT_FDCWD, ".", W_OK | X_OK, AT_EACCESS) != 0) {
      return Failed(errno, FileOperation::kOpen, "");
    }
    return {};
  }
  if (error != 0) return Failed(error, FileOperation::kOpen, "");
  if (!S_ISREG(status.st_mode)) return {kAccessDenied, ""};
  // Opening for writing is the true test of the file's permission; it
  // neither creates nor truncates, and a link put in place meanwhile fails.
  const RegularFile file = OpenRegularFile(name, O_WRONLY);
  if (file.fd < 0) return Failed(file.error, FileOperation::kOpen, "");
  close(file.fd);
  // A file that could be written but must not be replaced: after the test
  // above, so that a read-only disk or file still gives its own number.
  if (existing == Existing::kRefuse) return {kAccessDenied, ""};
  if (by != nullptr) *by = ChooseReplace(status);
  return {};
}

FileFailure AtomicReplace(const std::string& name, std::string_view data, Existing existing, ReplaceBy by,
                          const FileVersion* expected) {
  struct stat status {};
  const int lookUp = LookUp(name, status);
  if (lookUp != 0 && lookUp != ENOENT) return Failed(lookUp, FileOperation::kOpen, "");
  const bool exists = lookUp == 0;
  if (expected != nullptr && (!exists || VersionOf(status) != *expected)) return Changed();
  // Renaming over a link or a device would replace it; refuse instead.
  if (exists && (!S_ISREG(status.st_mode) || existing == Existing::kRefuse)) return {kAccessDenied, ""};
  if (exists && by == ReplaceBy::kRewrite) return RewriteInPlace(name, data, expected);

  std::string temporary = "." + name + ".XXXXXX";
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (exists && (error == EACCES || error == EPERM)) return RewriteInPlace(name, data, expected);
    return Failed(error, FileOperation::kOpen, "temporary file");
  }

  FileFailure failure;
  if (fchmod(fd, ModeFor(exists ? &status : nullptr)) != 0) {
    failure = Failed(errno, FileOperation::kWrite, "chmod");
  }
  if (!failure && exists && (status.st_uid != geteuid() || status.st_gid != getegid())) {
    // Keeps the owner when root writes someone else's file.
    [[maybe_unused]] const int ignored = SystemCalls().Fchown(fd, status.st_uid, status.st_gid);
  }
  // A new file that could not be given the old one's owner, group or mode
  // would change them: the file is rewritten in place instead.
  const bool carries = failure || !exists || CarriesTheOld(fd, status);
  if (!failure && carries) failure = WriteAll(fd, data);
  if (failure || !carries) {
    close(fd);
  } else {
    failure = FlushAndClose(fd);
  }
  bool inPlace = !failure && !carries;
  // Looked at once more just before the rename, which would otherwise put
  // the record over a newer one.
  if (!failure && !inPlace && expected != nullptr && (LookUp(name, status) != 0 || VersionOf(status) != *expected)) {
    failure = Changed();
  }
  if (!failure && !inPlace && MoveIntoPlace(temporary, name, existing) != 0) {
    const int error = errno;
    // Refused after all (a sticky directory, say): the file itself may
    // still be written.
    inPlace = exists && (error == EACCES || error == EPERM);
    if (!inPlace) {
      failure = error == EEXIST ? FileFailure{kAccessDenied, "rename"} : Failed(error, FileOperation::kWrite, "rename");
    }
  }
  if (failure || inPlace) {
    unlink(temporary.c_str());
    return failure ? failure : RewriteInPlace(name, data, expected);
  }
  return FlushDirectory();
}

FileFailure AtomicReplace(const std::string& name, std::string_view data, Existing existing) {
  ReplaceBy by = ReplaceBy::kRename;
  struct stat status {};
  if (existing == Existing::kReplace && LookUp(name, status) == 0 && S_ISREG(status.st_mode)) {
    by = ChooseReplace(status);
  }
  return AtomicReplace(name, data, existing, by);
}
