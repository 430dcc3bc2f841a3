#include "runtime/locked_write.h"

#include <algorithm>
#include <chrono>

#include "runtime/error_table.h"

namespace {

constexpr char kCtrlZ = 26;

FileFailure Failed(int error, FileOperation operation, const char* step) {
  return {DosErrorNumber(error, operation), step};
}

FileFailure LockedOut() { return {kLockViolation, "locked by another program"}; }

bool SameFile(const FileVersion& a, const FileVersion& b) { return a.device == b.device && a.inode == b.inode; }

// Writes all of `data` from the start of the file.
FileFailure WriteAll(HeldFile& file, std::string_view data) {
  for (std::int64_t offset = 0; !data.empty();) {
    std::size_t written = 0;
    if (const int error = file.WriteAt(offset, data.data(), data.size(), written)) {
      return Failed(error, FileOperation::kWrite, "write");
    }
    if (written == 0) return {kDiskFull, "write"};
    data.remove_prefix(written);
    offset += static_cast<std::int64_t>(written);
  }
  return {};
}

// Reads up to `length` bytes from the start of the file; 0 or the error.
int ReadPrefix(HeldFile& file, std::size_t length, std::string& content) {
  content.resize(length);
  std::size_t got = 0;
  while (got < length) {
    std::size_t n = 0;
    if (const int error = file.ReadAt(static_cast<std::int64_t>(got), content.data() + got, length - got, n)) {
      return error;
    }
    if (n == 0) break;
    got += n;
  }
  content.resize(got);
  return 0;
}

}  // namespace

HeldFile::~HeldFile() = default;

FileFailure ChangedSinceItWasRead() { return {kSharingViolation, "changed since it was read"}; }

FileFailure TakeWriteLock(const std::string& name, WriteLock& lock) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kLockWaitMilliseconds);
  int pause = 1;
  int vanished = 0;
  FileVersion seen;
  int seenError = LookUpVersion(name, seen);
  lock.file.reset();
  for (;;) {
    int error = 0;
    lock.file = OpenHeldFile(name, error);
    if (!lock.file) {
      // Gone between the look and this open, or refused while the name
      // passed to another file: another writer's rename that leaves, for an
      // instant, no file of that name or one that cannot be opened yet (FAT
      // through FUSE). Looked at again; still missing, it is missing. A
      // refusal by the same file as before is the answer.
      FileVersion now;
      const int nowError = LookUpVersion(name, now);
      const bool moved = IsMissing(error) || nowError != 0 || seenError != 0 || !SameFile(now, seen);
      if (!moved || ++vanished > kVanishedLooks) {
        return IsMissing(error) ? FileFailure{} : Failed(error, FileOperation::kOpen, "open");
      }
      seen = now;
      seenError = nowError;
      Pause(vanished);
      continue;
    }
    bool taken = false;
    bool unsupported = false;
    while (!taken) {
      if (const int failed = lock.file->TryLock(taken, unsupported))
        return Failed(failed, FileOperation::kOpen, "lock");
      if (taken || unsupported) break;
      if (Clock::now() >= deadline) {
        lock.file.reset();
        return LockedOut();
      }
      Pause(pause);
      pause = std::min(pause * 2, 20);
    }
    if (const int failed = lock.file->Version(lock.version)) return Failed(failed, FileOperation::kOpen, "open");
    // The writer before may have put a new file at the name meanwhile.
    FileVersion named;
    const int lookUp = LookUpVersion(name, named);
    if (lookUp == 0 && SameFile(named, lock.version)) return {};
    if (lookUp != 0 && !IsMissing(lookUp)) return Failed(lookUp, FileOperation::kOpen, "open");
    lock.file.reset();
    if (Clock::now() >= deadline) return LockedOut();
  }
}

FileFailure CheckUnchanged(WriteLock& lock, const FileVersion* expected, std::string_view data, bool& done) {
  done = false;
  if (expected == nullptr) return {};
  if (!lock.file) return ChangedSinceItWasRead();
  if (lock.version == *expected) return {};
  // Another program wrote meanwhile; where it wrote exactly these bytes,
  // the write is already done.
  if (!lock.file->readable || lock.version.size != static_cast<std::int64_t>(data.size()))
    return ChangedSinceItWasRead();
  std::string content;
  if (ReadPrefix(*lock.file, data.size() + 1, content) != 0 || content != data) return ChangedSinceItWasRead();
  done = true;
  return {};
}

FileFailure RewriteHeldFile(HeldFile& file, std::int64_t oldSize, std::string_view data) {
  std::string written(data);
  if (oldSize > static_cast<std::int64_t>(data.size())) written += kCtrlZ;
  std::string oldStart;
  if (file.readable) {
    if (const int error = ReadPrefix(file, written.size(), oldStart))
      return Failed(error, FileOperation::kRead, "read");
  }
  FileFailure failure = WriteAll(file, written);
  if (!failure) {
    if (const int error = file.Flush()) failure = Failed(error, FileOperation::kWrite, "flush");
  }
  if (!failure) {
    if (const int error = file.Cut(static_cast<std::int64_t>(data.size()))) {
      failure = Failed(error, FileOperation::kWrite, "truncate");
    }
  }
  if (failure) {
    // As far as the disk lets: the old start back, and the old length,
    // which also takes away what a shorter old file was given.
    if (file.readable && !WriteAll(file, oldStart)) {
      [[maybe_unused]] const int cut = file.Cut(oldSize);
      [[maybe_unused]] const int flushed = file.Flush();
    }
    return failure;
  }
  if (const int error = file.Flush()) return Failed(error, FileOperation::kWrite, "flush");
  return {};
}

FileFailure RewriteLocked(WriteLock& lock, const FileVersion* expected, std::string_view data) {
  FileVersion now;
  if (const int error = lock.file->Version(now)) return Failed(error, FileOperation::kOpen, "open");
  if (expected != nullptr && now != lock.version) return ChangedSinceItWasRead();
  return RewriteHeldFile(*lock.file, now.size, data);
}
