#include "runtime/atomic_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "runtime/error_table.h"
#include "runtime/locked_write.h"
#include "runtime/unix/crash_removal.h"
#include "runtime/unix/file_system_calls.h"
#include "runtime/unix/locked_write.h"
#include "runtime/unix/regular_file.h"

namespace {

constexpr int kRandomLetters = 6;
// What a write holds open at most at once: the file and its temporary
// one, then the temporary file and the directory (or, while old temporary
// files are swept, the directory's listing and one of them).
constexpr int kDescriptorsNeeded = 2;

FileFailure Failed(int errnoValue, FileOperation operation, const char* step) {
  return {DosErrorNumber(errnoValue, operation), step};
}

// A file system that has no such operation at all.
bool Unsupported(int error) { return error == ENOSYS || error == EOPNOTSUPP || error == ENOTTY; }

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

// What the start check needs to know of a name: its device, its mount,
// its links, owner and mode and, for the directory, whether it may only
// grow.
struct Place {
  bool known = false;
  dev_t device = 0;
  std::uint64_t mount = 0;  // 0 where the system does not say
  std::uint64_t links = 0;
  uid_t owner = 0;
  mode_t mode = 0;
  bool appendOnly = false;
};

Place Describe(const char* path) {
  struct statx status {};
  Place place;
  constexpr unsigned kWanted = STATX_NLINK | STATX_MNT_ID | STATX_UID | STATX_MODE;
  if (statx(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, kWanted, &status) != 0) return place;
  place.known = true;
  place.device = makedev(status.stx_dev_major, status.stx_dev_minor);
  if ((status.stx_mask & STATX_MNT_ID) != 0) place.mount = status.stx_mnt_id;
  place.links = status.stx_nlink;
  place.owner = status.stx_uid;
  place.mode = status.stx_mode;
  if ((status.stx_attributes_mask & STATX_ATTR_APPEND) != 0) {
    place.appendOnly = (status.stx_attributes & STATX_ATTR_APPEND) != 0;
  } else {
    // A file system that does not report it there may still have the flag.
    const int fd = open(path, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    int flags = 0;
    if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) place.appendOnly = (flags & FS_APPEND_FL) != 0;
    if (fd >= 0) close(fd);
  }
  return place;
}

// Whether the existing regular file `status` may be replaced by a rename;
// see atomic_replace.h. Root stands for the capabilities to give a file
// away and to rename in a sticky directory; the rename path checks the new
// file's owner, mode and attributes once more.
ReplaceBy ChooseReplace(const std::string& name, const struct stat& status) {
  const uid_t user = geteuid();
  const bool root = user == 0;
  if (status.st_nlink != 1) return ReplaceBy::kRewrite;
  if (!root && (status.st_uid != user || !InGroup(status.st_gid))) return ReplaceBy::kRewrite;
  const Place here = Describe(".");
  if (!here.known || faccessat(AT_FDCWD, ".", W_OK | X_OK, AT_EACCESS) != 0) return ReplaceBy::kRewrite;
  const bool sticky = (here.mode & S_ISVTX) != 0;
  if (sticky && !root && status.st_uid != user && here.owner != user) return ReplaceBy::kRewrite;
  // A file mounted over its name (a bind mount, a container's volume)
  // cannot be renamed over; a directory that may only grow keeps every
  // name it has, the temporary file's too.
  if (status.st_dev != here.device) return ReplaceBy::kRewrite;
  const Place file = Describe(name.c_str());
  if (file.known && here.mount != 0 && file.mount != 0 && here.mount != file.mount) {
    return ReplaceBy::kRewrite;
  }
  if (here.appendOnly) return ReplaceBy::kRewrite;
  return ReplaceBy::kRename;
}

// How a missing file is to be made in the directory `here`: by a rename of
// a temporary file, or, in one that may only grow, created under its own
// name.
ReplaceBy ChooseCreate(const Place& here) { return here.appendOnly ? ReplaceBy::kRewrite : ReplaceBy::kRename; }

// Describes `name` without following a link: 0 and its status, or errno.
int LookUp(const std::string& name, struct stat& status) { return lstat(name.c_str(), &status) == 0 ? 0 : errno; }

// A directory removed while it is the current one takes no new file and
// has no name to give one: a path not found, whichever step finds it.
bool DirectoryRemoved() {
  const Place here = Describe(".");
  return here.known && here.links == 0;
}

FileFailure PathNotFound(const char* step) { return Failed(ENOTDIR, FileOperation::kOpen, step); }

// Writes all of `data` from the start of a new file.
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

FileFailure Flush(int fd) {
  if (SystemCalls().Fsync(fd) != 0 && errno != EINVAL) return Failed(errno, FileOperation::kWrite, "flush");
  return {};
}

// Puts the directory entry on disk. A directory that may not be read (a
// drop box) cannot be opened to be flushed by itself: its whole file
// system is, through the file `fd` that was just put in it.
FileFailure FlushDirectory(int fd) {
  const int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    const int error = errno;
    if ((error != EACCES && error != EPERM) || fd < 0) return Failed(error, FileOperation::kOpen, "open directory");
    if (SystemCalls().Syncfs(fd) != 0) return Failed(errno, FileOperation::kWrite, "fsync directory");
    return {};
  }
  const bool flushed = SystemCalls().Fsync(dir) == 0 || errno == EINVAL;
  const int error = errno;
  close(dir);
  if (!flushed) return Failed(error, FileOperation::kWrite, "fsync directory");
  return {};
}

// The permissions the directory's default ACL gives a file created with
// mode 0666, or -1 where it has none: its owner, mask (or group) and
// other entries, each cut to read and write.
int DefaultAclMode() {
  const ssize_t length = getxattr(".", "system.posix_acl_default", nullptr, 0);
  if (length <= 0) return -1;
  std::vector<unsigned char> acl(static_cast<std::size_t>(length));
  const ssize_t size = getxattr(".", "system.posix_acl_default", acl.data(), acl.size());
  constexpr ssize_t kHeader = 4;
  constexpr ssize_t kEntry = 8;
  if (size < kHeader + kEntry || (size - kHeader) % kEntry != 0) return -1;
  int owner = -1;
  int group = -1;
  int mask = -1;
  int other = -1;
  for (ssize_t at = kHeader; at < size; at += kEntry) {
    const auto byte = [&acl](ssize_t i) { return static_cast<int>(acl[static_cast<std::size_t>(i)]); };
    const int tag = byte(at) | byte(at + 1) << 8;
    const int permissions = (byte(at + 2) | byte(at + 3) << 8) & 07;
    if (tag == 0x01) owner = permissions;  // ACL_USER_OBJ
    if (tag == 0x04) group = permissions;  // ACL_GROUP_OBJ
    if (tag == 0x10) mask = permissions;   // ACL_MASK
    if (tag == 0x20) other = permissions;  // ACL_OTHER
  }
  if (owner < 0 || group < 0 || other < 0) return -1;
  const int groupBits = mask >= 0 ? mask : group;
  return ((owner << 6) | (groupBits << 3) | other) & 0666;
}

// The mode a create with 0666 gives here: the directory's default ACL
// decides where it has one, else the umask.
mode_t CreatedMode() {
  const int byAcl = DefaultAclMode();
  if (byAcl >= 0) return static_cast<mode_t>(byAcl);
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// The names of temporary files: hidden, after the file they replace, with
// a marker no one would give a file of their own and random letters.
constexpr char kTemporaryMarker[] = "~kit~";

std::string TemporaryPrefix(const std::string& name) { return "." + name + "." + kTemporaryMarker; }

std::string TemporaryName(const std::string& name) {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[kRandomLetters] = {};
  if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::uint64_t seed = static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(getpid()) << 20);
    for (unsigned char& byte : bytes) {
      seed = seed * 6364136223846793005U + 1442695040888963407U;
      byte = static_cast<unsigned char>(seed >> 56);
    }
  }
  std::string temporary = TemporaryPrefix(name);
  for (const unsigned char byte : bytes) temporary += kLetters[byte % (sizeof kLetters - 1)];
  return temporary;
}

bool IsTemporaryOf(const std::string& entry, const std::string& name) {
  const std::string prefix = TemporaryPrefix(name);
  if (entry.size() != prefix.size() + kRandomLetters || entry.compare(0, prefix.size(), prefix) != 0) return false;
  for (std::size_t i = prefix.size(); i < entry.size(); ++i) {
    const char c = entry[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// The modes the kit gives a temporary file: private as it is made, then
// that of the file it replaces, or, for a new file, what a create gives.
struct KitModes {
  mode_t replaced = 0600;
  mode_t created = 0600;
};

KitModes ModesFor(const std::string& name) {
  KitModes modes;
  struct stat status {};
  if (lstat(name.c_str(), &status) == 0) modes.replaced = status.st_mode & 07777;
  modes.created = CreatedMode();
  return modes;
}

// Whether a status is that of a temporary file this user's run left: a
// regular file of this user, with a mode the kit gives.
bool LooksLeftOver(const struct stat& status, const KitModes& modes) {
  const mode_t mode = status.st_mode & 07777;
  return S_ISREG(status.st_mode) && status.st_uid == geteuid() &&
         ((mode & 07177) == 0 || mode == modes.replaced || mode == modes.created);
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Removes the temporary files of earlier runs that were killed before they
// could, and only what is provably such a file: its name, its owner, type
// and mode, no writer holding it locked (a writer locks its file as it
// makes it, and takes another name where it finds it locked or gone), and
// the same file at the name when looked at just before the unlink.
void RemoveStaleTemporaries(const std::string& name) {
  DIR* dir = opendir(".");
  if (dir == nullptr) return;
  std::vector<std::string> found;
  while (const dirent* entry = readdir(dir)) {
    if (IsTemporaryOf(entry->d_name, name)) found.emplace_back(entry->d_name);
  }
  closedir(dir);
  const KitModes modes = ModesFor(name);
  for (const std::string& entry : found) {
    // Looked at first, so that no FIFO or device of such a name is opened.
    struct stat status {};
    if (lstat(entry.c_str(), &status) != 0 || !LooksLeftOver(status, modes)) continue;
    const RegularFile file = OpenRegularFileToRead(entry, O_RDONLY);
    if (file.fd < 0) continue;
    struct stat opened {};
    struct stat now {};
    if (fstat(file.fd, &opened) == 0 && SameFile(opened, status) && LooksLeftOver(opened, modes) &&
        flock(file.fd, LOCK_EX | LOCK_NB) == 0 && lstat(entry.c_str(), &now) == 0 && SameFile(now, opened)) {
      unlink(entry.c_str());
    }
    close(file.fd);
  }
}

// The temporary file of a replace by rename: unnamed until just before the
// rename where the file system allows that, else named from the start.
// It is locked from the moment it has a name, so that no other run takes
// it for one left over, and it removes itself unless it is committed.
class Temporary {
 public:
  Temporary() = default;
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;
  ~Temporary() {
    if (!committed_ && named_) unlink(name_.c_str());
    if (!committed_) CancelCrashRemoval();
    if (fd_ >= 0) close(fd_);
  }

  int Descriptor() const { return fd_; }
  bool HasName() const { return named_; }

  // Makes the file, with `mode` where it is unnamed; a named one is made
  // private (0600). 0 or the errno.
  int Make(const std::string& name, mode_t mode) {
    // An unnamed file can be named later only through /proc, or by root.
    const bool nameable = access("/proc/self/fd", X_OK) == 0 || geteuid() == 0;
    fd_ = nameable ? open(".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode) : -1;
    if (fd_ >= 0) {
      [[maybe_unused]] const int locked = flock(fd_, LOCK_EX | LOCK_NB);
      return 0;
    }
    const int error = nameable ? errno : EOPNOTSUPP;
    if (error != EOPNOTSUPP && error != EISDIR && error != EINVAL) return error;
    return TakeAName(name, [this] { return CreateNamed(); });
  }

  // Gives the unnamed file its name, just before the rename.
  int Name(const std::string& name) {
    if (named_) return 0;
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    return TakeAName(name, [this, &self] {
      if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name_.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
      // Without /proc: directly, where this user may.
      if (errno == ENOENT && linkat(fd_, "", AT_FDCWD, name_.c_str(), AT_EMPTY_PATH) == 0) return 0;
      return errno;
    });
  }

  // Renames it to `name`; 0 or the errno.
  int MoveTo(const std::string& name, Existing existing) const { return MoveIntoPlace(name_, name, existing); }

  // It has its name now: it stays.
  void Commit() {
    committed_ = true;
    CancelCrashRemoval();
  }

 private:
  static int MoveIntoPlace(const std::string& temporary, const std::string& name, Existing existing);

  // Made under its own name: exclusively, then locked, then the name looked
  // at again. Where another run's sweep holds the new file for an instant,
  // or took it, the file is given up for a new name (EEXIST).
  int CreateNamed() {
    const int fd = open(name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    struct stat opened {};
    struct stat now {};
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &opened) != 0 || lstat(name_.c_str(), &now) != 0 ||
        !SameFile(opened, now)) {
      close(fd);
      return EEXIST;
    }
    fd_ = fd;
    return 0;
  }

  // Gives the file fresh names until `take` makes one its own (0), or
  // fails for another reason than that the name exists; 0, or the errno.
  // A crash removes each name from before it can exist.
  template <typename Take>
  int TakeAName(const std::string& name, Take take) {
    int error = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
      name_ = TemporaryName(name);
      PrepareCrashRemoval(name_);
      error = take();
      if (error == 0) {
        named_ = true;
        return 0;
      }
      if (error != EEXIST) break;
    }
    CancelCrashRemoval();
    return error;
  }

  int fd_ = -1;
  bool named_ = false;
  bool committed_ = false;
  std::string name_;
};

// The names of the extended attributes of the open file (ACLs among them);
// none where the file system has none.
bool AttributeNames(int fd, std::vector<std::string>& names) {
  names.clear();
  ssize_t size = flistxattr(fd, nullptr, 0);
  if (size < 0) return Unsupported(errno);
  std::string list(static_cast<std::size_t>(size), '\0');
  size = flistxattr(fd, list.data(), list.size());
  if (size < 0) return false;
  list.resize(static_cast<std::size_t>(size));
  for (std::size_t at = 0; at < list.size();) {
    const std::size_t end = list.find('\0', at);
    if (end == std::string::npos) break;
    if (end > at) names.push_back(list.substr(at, end - at));
    at = end + 1;
  }
  return true;
}

bool AttributeValue(int fd, const std::string& name, std::string& value) {
  ssize_t size = fgetxattr(fd, name.c_str(), nullptr, 0);
  if (size < 0) return false;
  value.assign(static_cast<std::size_t>(size), '\0');
  size = fgetxattr(fd, name.c_str(), value.data(), value.size());
  if (size < 0) return false;
  value.resize(static_cast<std::size_t>(size));
  return true;
}

// Makes the new file's extended attributes those of the old one: each
// set where it differs, and those the new file got by itself (from a
// default ACL, say) and the old one lacks taken away. False where one
// cannot be: where the user may not set it, or the old one not be read.
bool CarryAttributes(int old, int fd) {
  std::vector<std::string> oldNames;
  std::vector<std::string> newNames;
  if (!AttributeNames(old, oldNames) || !AttributeNames(fd, newNames)) return false;
  std::string oldValue;
  std::string newValue;
  for (const std::string& name : oldNames) {
    if (!AttributeValue(old, name, oldValue)) return false;
    if (AttributeValue(fd, name, newValue) && newValue == oldValue) continue;
    if (fsetxattr(fd, name.c_str(), oldValue.data(), oldValue.size(), 0) != 0) return false;
  }
  for (const std::string& name : newNames) {
    bool kept = false;
    for (const std::string& oldName : oldNames) kept = kept || oldName == name;
    if (!kept && fremovexattr(fd, name.c_str()) != 0) return false;
  }
  return true;
}

// The inode flags (chattr) that say how the file is kept, as against how
// the file system happens to store it; the immutable and append-only
// flags never reach here, as such a file cannot be opened for writing.
constexpr int kCarriedFlags = FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL | FS_NODUMP_FL | FS_NOATIME_FL |
                              FS_NOCOMP_FL | FS_JOURNAL_DATA_FL | FS_NOTAIL_FL | FS_NOCOW_FL | FS_DAX_FL;

// A file system without inode flags: ENOTTY from most, EINVAL from some
// (ntfs-3g through FUSE).
bool NoFlagsHere(int error) { return Unsupported(error) || error == EINVAL; }

// Gives the new, still empty, file the old one's flags; false where the
// old file has one the new file cannot have.
bool CarryFlags(int old, int fd) {
  int oldFlags = 0;
  if (ioctl(old, FS_IOC_GETFLAGS, &oldFlags) != 0) return NoFlagsHere(errno);
  if ((oldFlags & kCarriedFlags) == 0) return true;
  int flags = 0;
  if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return false;
  if (((flags ^ oldFlags) & kCarriedFlags) == 0) return true;
  int wanted = (flags & ~kCarriedFlags) | (oldFlags & kCarriedFlags);
  if (ioctl(fd, FS_IOC_SETFLAGS, &wanted) != 0 || ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return false;
  return ((flags ^ oldFlags) & kCarriedFlags) == 0;
}

// Gives the new file, which holds the record, the old one's owner, group,
// extended attributes (its ACL too) and mode; false where it cannot have
// them all, the file then being rewritten in place. A failure other than
// that goes to `failure`. A file system that keeps no modes (FAT) gives
// every file the same, so the new file loses nothing there.
bool GiveTheOld(int old, int fd, FileFailure& failure) {
  struct stat status {};
  if (fstat(old, &status) != 0) return false;
  if (status.st_uid != geteuid() || status.st_gid != getegid()) {
    // Keeps the owner when root writes someone else's file.
    [[maybe_unused]] const int ignored = SystemCalls().Fchown(fd, status.st_uid, status.st_gid);
  }
  if (!CarryAttributes(old, fd)) return false;
  struct stat now {};
  if (fstat(fd, &now) != 0) return false;
  if ((now.st_mode & 07777) != (status.st_mode & 07777)) {
    if (fchmod(fd, status.st_mode & 07777) != 0) {
      if (Unsupported(errno)) return now.st_uid == status.st_uid && now.st_gid == status.st_gid;
      if (errno == EPERM) return false;
      failure = Failed(errno, FileOperation::kWrite, "chmod");
      return false;
    }
    // Looked at again: a file system may take a mode it does not keep.
    if (fstat(fd, &now) != 0) return false;
  }
  return now.st_uid == status.st_uid && now.st_gid == status.st_gid &&
         (now.st_mode & 07777) == (status.st_mode & 07777);
}

// Renames the temporary file to `name`; with kRefuse, only where nothing of
// that name has appeared meanwhile (EEXIST otherwise).
int Temporary::MoveIntoPlace(const std::string& temporary, const std::string& name, Existing existing) {
  if (existing == Existing::kReplace) return SystemCalls().Rename(temporary.c_str(), name.c_str());
  if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // A file system without the exclusive rename: a hard link is exclusive too.
  if (link(temporary.c_str(), name.c_str()) == 0) {
    unlink(temporary.c_str());
    return 0;
  }
  if (errno != EPERM && !Unsupported(errno)) return -1;
  // Without hard links either (FAT, exFAT): the name is looked at just
  // before a plain rename, which is as exclusive as such a disk allows.
  struct stat status {};
  if (lstat(name.c_str(), &status) == 0) {
    errno = EEXIST;
    return -1;
  }
  return SystemCalls().Rename(temporary.c_str(), name.c_str());
}

// Where a rename is refused for the file at that name, though the file
// itself may still be written: a sticky directory, a mount over it.
bool RefusedForTheName(int error) { return error == EACCES || error == EPERM || error == EBUSY || error == EXDEV; }

// Says that the file is to be rewritten in place instead, nothing having
// been written.
FileFailure InPlaceInstead(bool& inPlace) {
  inPlace = true;
  return {};
}

// Puts `data` in a new file and renames it over `name`, whose file, if
// there is one, `lock` holds. Where the new file turns out unable to take
// the old one's place (it could not be given what the old one has, or the
// directory refuses it the name), `inPlace` is set instead, with nothing
// written, and the temporary file gone.
FileFailure ReplaceByRename(const std::string& name, std::string_view data, Existing existing, WriteLock& lock,
                            const FileVersion* expected, bool& inPlace) {
  inPlace = false;
  const int old = lock.file ? HeldDescriptor(*lock.file) : -1;
  // A new file is made as any program makes one, the kernel applying the
  // umask or the directory's default ACL; unnamed, it is private anyway.
  Temporary temporary;
  if (const int error = temporary.Make(name, old >= 0 ? 0600 : 0666)) {
    if (old >= 0 && (error == EACCES || error == EPERM)) return InPlaceInstead(inPlace);
    if (DirectoryRemoved()) return PathNotFound("temporary file");
    return Failed(error, FileOperation::kOpen, "temporary file");
  }
  const int fd = temporary.Descriptor();
  // A new file that could not be given all the old one has would change
  // who may use it, or how it is kept.
  if (old >= 0 && !CarryFlags(old, fd)) return InPlaceInstead(inPlace);
  if (FileFailure failure = WriteAll(fd, data)) return failure;
  if (old >= 0) {
    FileFailure failure;
    if (!GiveTheOld(old, fd, failure)) return failure ? failure : InPlaceInstead(inPlace);
  } else if (temporary.HasName() && fchmod(fd, CreatedMode()) != 0 && !Unsupported(errno)) {
    // Made private, it gets what a create would have given it (an unnamed
    // one got that as it was made); a file system without modes gives its own.
    return Failed(errno, FileOperation::kWrite, "chmod");
  }
  if (FileFailure failure = Flush(fd)) return failure;
  if (const int error = temporary.Name(name)) {
    if (old >= 0 && RefusedForTheName(error)) return InPlaceInstead(inPlace);
    if (DirectoryRemoved()) return PathNotFound("temporary file");
    return Failed(error, FileOperation::kOpen, "temporary file");
  }
  // Looked at once more just before the rename: a program that takes no
  // lock may have put a newer record there.
  FileVersion now;
  if (expected != nullptr && (LookUpVersion(name, now) != 0 || now != lock.version)) return ChangedSinceItWasRead();
  if (temporary.MoveTo(name, existing) != 0) {
    const int error = errno;
    if (old >= 0 && RefusedForTheName(error)) return InPlaceInstead(inPlace);
    if (error == EEXIST) return {kAccessDenied, "rename"};
    return Failed(error, FileOperation::kWrite, "rename");
  }
  temporary.Commit();
  // The old file is done with: its lock lets the next writer go on.
  lock.file.reset();
  return FlushDirectory(fd);
}

// A missing file in a directory that may only grow: made under its own
// name, as any program makes a file, since a temporary name could never
// be taken away again. One made by another program since the look is
// replaced in its turn.
FileFailure CreateDirectly(const std::string& name, std::string_view data, Existing existing) {
  const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) {
    const int error = errno;
    if (error == EEXIST && existing == Existing::kReplace) {
      return AtomicReplace(name, data, existing, ReplaceBy::kRewrite, nullptr);
    }
    return error == EEXIST ? FileFailure{kAccessDenied, "create"} : Failed(error, FileOperation::kOpen, "create");
  }
  FileFailure failure = WriteAll(fd, data);
  if (!failure) failure = Flush(fd);
  if (!failure) failure = FlushDirectory(fd);
  close(fd);
  return failure;
}

// Whether `count` more descriptors can be had now, as the write will need
// them: the file, its temporary one and the directory.
bool DescriptorsFree(int count) {
  std::vector<int> taken;
  bool enough = true;
  for (int i = 0; i < count && enough; ++i) {
    const int fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) taken.push_back(fd);
    // Only the lack of descriptors says no; any other refusal says nothing.
    enough = fd >= 0 || (errno != EMFILE && errno != ENFILE);
  }
  for (const int fd : taken) close(fd);
  return enough;
}

}  // namespace

FileFailure CheckReplaceable(const std::string& name, Existing existing, ReplaceBy* by) {
  if (by != nullptr) *by = ReplaceBy::kRename;
  if (DirectoryRemoved()) return PathNotFound("");
  if (!DescriptorsFree(kDescriptorsNeeded)) return Failed(EMFILE, FileOperation::kOpen, "");
  struct stat status {};
  int error = 0;
  // A name another writer renames over can be missing, or refuse an open,
  // for an instant where the file system makes that two steps (FAT through
  // FUSE): looked at again.
  for (int look = 0;; ++look) {
    error = LookUp(name, status);
    if (error != 0 || !S_ISREG(status.st_mode)) break;
    // Opening for writing is the true test of the file's permission; it
    // neither creates nor truncates, and a link put in place meanwhile fails.
    const RegularFile file = OpenRegularFile(name, O_WRONLY);
    if (file.fd >= 0) {
      close(file.fd);
      break;
    }
    // Refused by the file looked at, and not only missing: the answer.
    struct stat now {};
    const bool moved =
        file.error == ENOENT || LookUp(name, now) != 0 || now.st_ino != status.st_ino || now.st_dev != status.st_dev;
    if (!moved || look == kVanishedLooks) return Failed(file.error, FileOperation::kOpen, "");
    Pause(look + 1);
  }
  if (error == ENOENT) {
    if (faccessat(AT_FDCWD, ".", W_OK | X_OK, AT_EACCESS) != 0) return Failed(errno, FileOperation::kOpen, "");
    if (by != nullptr) *by = ChooseCreate(Describe("."));
    return {};
  }
  if (error != 0) return Failed(error, FileOperation::kOpen, "");
  if (!S_ISREG(status.st_mode)) return {kAccessDenied, ""};
  // A file that could be written but must not be replaced: after the test
  // above, so that a read-only disk or file still gives its own number.
  if (existing == Existing::kRefuse) return {kAccessDenied, ""};
  if (by != nullptr) *by = ChooseReplace(name, status);
  return {};
}

FileFailure AtomicReplace(const std::string& name, std::string_view data, Existing existing, ReplaceBy by,
                          const FileVersion* expected) {
  if (DirectoryRemoved()) return PathNotFound("");
  struct stat status {};
  const int lookUp = LookUp(name, status);
  if (lookUp != 0 && lookUp != ENOENT) return Failed(lookUp, FileOperation::kOpen, "");
  // Renaming over a link or a device would replace it; refuse instead.
  if (lookUp == 0 && (!S_ISREG(status.st_mode) || existing == Existing::kRefuse)) return {kAccessDenied, ""};
  RemoveStaleTemporaries(name);
  // A file written back was there when it was read: one missing now may
  // be so for an instant only, and is looked for again.
  WriteLock lock;
  if (lookUp == 0 || expected != nullptr) {
    if (FileFailure failure = TakeWriteLock(name, lock)) return failure;
  }
  bool done = false;
  if (FileFailure failure = CheckUnchanged(lock, expected, data, done); failure || done) return failure;
  if (!lock.file && by == ReplaceBy::kRewrite) return CreateDirectly(name, data, existing);
  if (lock.file && by == ReplaceBy::kRewrite) return RewriteLocked(lock, expected, data);
  bool inPlace = false;
  FileFailure failure = ReplaceByRename(name, data, existing, lock, expected, inPlace);
  if (inPlace) return RewriteLocked(lock, expected, data);
  return failure;
}
