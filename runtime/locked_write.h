// The steps of a write that both platforms share, over a few calls each
// platform makes on an open file: the writers' lock, the version check
// made under it, and the rewrite in place.
//
// The writers' lock: every write of a file by the kit, by a rename or in
// place, holds an exclusive lock on the existing file itself, so two runs
// that write at once take turns and the later record is the one left,
// whole. The lock is on the file, not the name: a writer that renames a
// new file over the name releases the old file's lock, and one waiting on
// it then finds the name on another file and locks that one in turn. A
// reader takes no lock and is never held up by it.
//
// The shared steps are defined in runtime/locked_write.cpp; the platform's
// calls (HeldFile's, OpenHeldFile, LookUpVersion, IsMissing, Pause) in
// runtime/unix/locked_write.cpp and runtime/win/locked_write.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/atomic_replace.h"
#include "runtime/file_version.h"

// An existing regular file held open for a write. Each call returns 0 or
// the system's error: errno on Linux, the Windows error code on Windows.
class HeldFile {
 public:
  explicit HeldFile(bool canRead) : readable(canRead) {}
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  // Closes the file; its lock goes with it.
  virtual ~HeldFile();

  // The writers' lock, without waiting: `taken` is false where another
  // program holds it. `unsupported` is set where the file system has no
  // locks at all (the write then goes on without one).
  virtual int TryLock(bool& taken, bool& unsupported) = 0;
  // The version of the open file now.
  virtual int Version(FileVersion& version) = 0;
  virtual int ReadAt(std::int64_t offset, char* into, std::size_t size, std::size_t& got) = 0;
  virtual int WriteAt(std::int64_t offset, const char* data, std::size_t size, std::size_t& written) = 0;
  // Cuts the file to `length` bytes.
  virtual int Cut(std::int64_t length) = 0;
  // Puts its data on disk.
  virtual int Flush() = 0;

  // Opened for reading too: without it, a failed rewrite cannot put the old
  // bytes back, and a changed file cannot be compared with the record.
  bool readable;
};

// --- The platform's calls -------------------------------------------------

// Opens the existing regular file `name` for writing, and for reading too
// where this user may; never follows a link, and refuses anything but a
// regular file. Null, with the error in `error`, where it cannot.
std::unique_ptr<HeldFile> OpenHeldFile(const std::string& name, int& error);
// The version of the file `name` names now, looked up without following a
// link; 0 or the error.
int LookUpVersion(const std::string& name, FileVersion& version);
// Whether an error says that there is no file of that name.
bool IsMissing(int error);
void Pause(int milliseconds);

// --- The shared steps -----------------------------------------------------

// How long a writer waits for another to finish before it gives up, and
// how many times a name that vanished is looked at again.
inline constexpr int kLockWaitMilliseconds = 5000;
inline constexpr int kVanishedLooks = 10;

struct WriteLock {
  std::unique_ptr<HeldFile> file;  // null: no file at the name
  FileVersion version;             // of the locked file, once locked
};

// Takes the writers' lock on the file `name` names, waiting a bounded time
// for another writer to finish; once locked, the name is looked at again,
// and where it names another file by then, that one is locked instead. A
// name that vanished, or whose open was refused while it passed to another
// file (another writer's rename, two steps on FAT through FUSE), is looked
// at again; one still missing leaves `lock.file` null. Stops with 33 where
// the lock cannot be had in time.
FileFailure TakeWriteLock(const std::string& name, WriteLock& lock);

// The failure of a write over a file that another program changed since it
// was read (32): the write would lose what that program put there.
FileFailure ChangedSinceItWasRead();

// Under the lock: whether the write may go on over a file that must still
// be the version `expected` (none: any). A changed file that already holds
// exactly `data` needs no write, `done` then being set. A changed one that
// holds anything else is left alone with 32.
FileFailure CheckUnchanged(WriteLock& lock, const FileVersion* expected, std::string_view data, bool& done);

// Rewrites the held file, `oldSize` bytes long, to hold exactly `data`,
// without a temporary file: the new data over the start of the old, which
// is cut to length only once the data is on disk. Until the cut, a Ctrl-Z
// (end of file for every reader of these files) follows the new data
// wherever old bytes remain behind it, so a stop between the two steps
// leaves a file that reads as the new record alone; a record is far
// smaller than a page, and such a write at the file's start is done whole
// or not at all. A failure puts the old start and length back, as far as
// the disk lets. Only the bytes overwritten are kept aside, so a huge old
// file costs no memory.
FileFailure RewriteHeldFile(HeldFile& file, std::int64_t oldSize, std::string_view data);

// The rewrite in place of the locked file, as the write's last way: where
// it must still be the version `expected` and a program that takes no lock
// changed it since it was locked, it is left alone with 32.
FileFailure RewriteLocked(WriteLock& lock, const FileVersion* expected, std::string_view data);
