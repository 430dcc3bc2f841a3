/*
 * Opens a file for update and wraps its handle in an object that locks, reads, writes, cuts and
 * flushes it; failures come back as Windows error numbers. Reads and writes carry their own
 * offset, so they need no seek first. The other methods do not look at whether TryLock took the
 * lock, so the order of locking, checking the version and writing is the caller's.
 */
#include "runtime/win/locked_write.h"

#include <windows.h>

#include "runtime/win/file_system_calls.h"
#include "runtime/win/regular_file.h"
#include "runtime/win/wide_name.h"

namespace {

// The writers' lock is a byte range far beyond any data, which every run
// locks and no reader touches: a lock on Windows bars others' reads and
// writes of its range, so one over the data would hold readers up.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;
constexpr DWORD kLockOffsetLow = 0;
constexpr DWORD kLockLength = 1;

int LastError() { return static_cast<int>(GetLastError()); }

// The offset goes in as two 32-bit halves: 0x100000010 gives OffsetHigh 1 and Offset 0x10.
OVERLAPPED At(std::int64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFU);
  at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  return at;
}

class WindowsHeldFile final : public HeldFile {
 public:
  WindowsHeldFile(HANDLE handle, bool canRead) : HeldFile(canRead), handle_(handle) {}
  WindowsHeldFile(const WindowsHeldFile&) = delete;
  WindowsHeldFile& operator=(const WindowsHeldFile&) = delete;
  ~WindowsHeldFile() override { CloseHandle(handle_); }

  int TryLock(bool& taken, bool& unsupported) override {
    taken = unsupported = false;
    OVERLAPPED at{};
    at.Offset = kLockOffsetLow;
    at.OffsetHigh = kLockOffsetHigh;
    if (LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, kLockLength, 0, &at)) {
      taken = true;
      return 0;
    }
    const int error = LastError();
    // A range locked by another is no error: the result is 0 with both flags false.
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return 0;
    // A file system that keeps no locks.
    if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION) {
      unsupported = true;
      return 0;
    }
    return error;
  }
  int Version(FileVersion& version) override {
    BY_HANDLE_FILE_INFORMATION information{};
    if (!SystemCalls().GetFileInformationByHandle(handle_, &information)) return LastError();
    version = VersionOf(information);
    return 0;
  }
  int ReadAt(std::int64_t offset, char* into, std::size_t size, std::size_t& got) override {
    OVERLAPPED at = At(offset);
    DWORD n = 0;
    if (!ReadFile(handle_, into, static_cast<DWORD>(size), &n, &at)) {
      const int error = LastError();
      // At the end of the file n is still 0, so the caller sees success with nothing got.
      if (error != ERROR_HANDLE_EOF) return error;
    }
    got = n;
    return 0;
  }
  int WriteAt(std::int64_t offset, const char* data, std::size_t size, std::size_t& written) override {
    OVERLAPPED at = At(offset);
    DWORD n = 0;
    if (!WriteFile(handle_, data, static_cast<DWORD>(size), &n, &at)) return LastError();
    written = n;
    return 0;
  }
  int Cut(std::int64_t length) override {
    LARGE_INTEGER position{};
    position.QuadPart = length;
    // SetEndOfFile cuts at the file pointer, so the pointer has to move first.
    if (!SetFilePointerEx(handle_, position, nullptr, FILE_BEGIN) || !SystemCalls().SetEndOfFile(handle_)) {
      return LastError();
    }
    return 0;
  }
  int Flush() override { return SystemCalls().FlushFileBuffers(handle_) ? 0 : LastError(); }

  HANDLE Handle() const { return handle_; }

 private:
  HANDLE handle_;
};

}  // namespace

std::unique_ptr<HeldFile> OpenHeldFile(const std::string& name, int& error) {
  const std::wstring wide = WideName(name);
  RegularFile file = OpenRegularFile(wide, GENERIC_READ | GENERIC_WRITE);
  const bool readable = file.handle != INVALID_HANDLE_VALUE;
  // A file that may be written but not read is opened again for writing alone; readable keeps the
  // first result and becomes canRead.
  if (!readable && file.error == ERROR_ACCESS_DENIED) file = OpenRegularFile(wide, GENERIC_WRITE);
  error = file.error;
  if (file.handle == INVALID_HANDLE_VALUE) return nullptr;
  return std::make_unique<WindowsHeldFile>(file.handle, readable);
}

// The cast is unchecked, so file must come from OpenHeldFile. The object still owns the handle and
// closes it.
HANDLE HeldHandle(const HeldFile& file) { return static_cast<const WindowsHeldFile&>(file).Handle(); }

int LookUpVersion(const std::string& name, FileVersion& version) {
  // Asking for attributes alone needs no right to read the data.
  const RegularFile file = OpenRegularFile(WideName(name), FILE_READ_ATTRIBUTES);
  if (file.handle == INVALID_HANDLE_VALUE) return file.error;
  CloseHandle(file.handle);
  version = VersionOf(file.information);
  return 0;
}

// A missing directory gives ERROR_PATH_NOT_FOUND, which does not count here.
bool IsMissing(int error) { return error == ERROR_FILE_NOT_FOUND; }

void Pause(int milliseconds) { Sleep(static_cast<DWORD>(milliseconds)); }
