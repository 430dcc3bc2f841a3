#include "runtime/atomic_replace.h"

#include <windows.h>

#include "runtime/error_table.h"
#include "runtime/win/regular_file.h"
#include "runtime/win/wide_name.h"

namespace {

int LastError() { return static_cast<int>(GetLastError()); }

FileFailure Failed(int windowsError, FileOperation operation, const char* step) {
  return {DosErrorNumber(windowsError, operation), step};
}

FileFailure Changed() { return {kSharingViolation, "changed since it was read"}; }

// The version of `name` itself now; false when it cannot be told.
bool CurrentVersion(const std::wstring& name, FileVersion& version) {
  const RegularFile file = OpenRegularFile(name, FILE_READ_ATTRIBUTES);
  if (file.handle == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file.handle);
  version = VersionOf(file.information);
  return true;
}

bool StillTheSame(const std::wstring& name, const FileVersion* expected) {
  FileVersion now;
  return expected == nullptr || (CurrentVersion(name, now) && now == *expected);
}

// The attributes of `name` itself, never of what a link points to: 0 and
// them, or the Windows error.
int LookUp(const std::wstring& name, DWORD& attributes) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data)) return LastError();
  attributes = data.dwFileAttributes;
  return 0;
}

bool SeekTo(HANDLE handle, LONGLONG offset) {
  LARGE_INTEGER position{};
  position.QuadPart = offset;
  return SetFilePointerEx(handle, position, nullptr, FILE_BEGIN) != 0;
}

// Writes all of `data` from the start of the file.
FileFailure WriteAll(HANDLE handle, std::string_view data) {
  if (!SeekTo(handle, 0)) return Failed(LastError(), FileOperation::kWrite, "write");
  while (!data.empty()) {
    DWORD written = 0;
    if (!WriteFile(handle, data.data(), static_cast<DWORD>(data.size()), &written, nullptr)) {
      return Failed(LastError(), FileOperation::kWrite, "write");
    }
    if (written == 0) return {kDiskFull, "write"};
    data.remove_prefix(written);
  }
  return {};
}

FileFailure FlushAndClose(HANDLE handle) {
  if (!FlushFileBuffers(handle)) {
    const int error = LastError();
    CloseHandle(handle);
    return Failed(error, FileOperation::kWrite, "flush");
  }
  if (!CloseHandle(handle)) return Failed(LastError(), FileOperation::kWrite, "close");
  return {};
}

bool Truncate(HANDLE handle, LONGLONG length) { return SeekTo(handle, length) && SetEndOfFile(handle); }

// Reads up to `length` bytes from the start of the file.
bool ReadPrefix(HANDLE handle, std::size_t length, std::string& content) {
  content.resize(length);
  if (!SeekTo(handle, 0)) return false;
  std::size_t got = 0;
  while (got < length) {
    DWORD n = 0;
    if (!ReadFile(handle, content.data() + got, static_cast<DWORD>(length - got), &n, nullptr)) return false;
    if (n == 0) break;
    got += n;
  }
  content.resize(got);
  return true;
}

// Rewrites the file without a temporary one, as on Linux: the new record
// overwrites the start of the old file, which is cut to length only once
// the record is on disk; a failure before that puts the old start back.
FileFailure RewriteInPlace(const std::wstring& name, std::string_view data, const FileVersion* expected) {
  RegularFile file = OpenRegularFile(name, GENERIC_READ | GENERIC_WRITE);
  const bool readable = file.handle != INVALID_HANDLE_VALUE;
  if (!readable && file.error == ERROR_ACCESS_DENIED) file = OpenRegularFile(name, GENERIC_WRITE);
  if (file.handle == INVALID_HANDLE_VALUE) return Failed(file.error, FileOperation::kOpen, "open");
  HANDLE handle = file.handle;
  const FileVersion opened = VersionOf(file.information);
  if (expected != nullptr && opened != *expected) {
    CloseHandle(handle);
    return Changed();
  }
  const LONGLONG oldSize = opened.size;
  // Until the cut, a Ctrl-Z after the new record ends the file for every
  // reader wherever old bytes remain behind it, so that what is read back
  // after a crash between the two steps is the new record, whole.
  std::string written(data);
  if (oldSize > static_cast<LONGLONG>(data.size())) written += '\x1a';
  std::string oldStart;
  if (readable && !ReadPrefix(handle, written.size(), oldStart)) {
    const int error = LastError();
    CloseHandle(handle);
    return Failed(error, FileOperation::kRead, "read");
  }
  FileFailure failure = WriteAll(handle, written);
  if (!failure && !FlushFileBuffers(handle)) failure = Failed(LastError(), FileOperation::kWrite, "flush");
  if (!failure && !Truncate(handle, static_cast<LONGLONG>(data.size()))) {
    failure = Failed(LastError(), FileOperation::kWrite, "truncate");
  }
  if (failure) {
    // As far as the disk lets: the old start back, and the old length.
    if (readable && !WriteAll(handle, oldStart)) {
      Truncate(handle, oldSize);
      FlushFileBuffers(handle);
    }
    CloseHandle(handle);
    return failure;
  }
  return FlushAndClose(handle);
}

// A new file beside `name`, hidden and named after it: its handle, or
// INVALID_HANDLE_VALUE with the Windows error in `error`.
HANDLE CreateTemporary(const std::wstring& name, std::wstring& temporary, int& error) {
  const unsigned long seed = GetCurrentProcessId() ^ GetTickCount();
  for (unsigned long attempt = 0; attempt < 100; ++attempt) {
    temporary = L"." + name + L"." + std::to_wstring((seed + attempt * 7919UL) % 1000000UL);
    HANDLE handle = CreateFileW(temporary.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (handle != INVALID_HANDLE_VALUE) return handle;
    error = LastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  return INVALID_HANDLE_VALUE;
}

// Puts the temporary file in the place of `name`: over the old file, with
// the old file's attributes, or, with kRefuse, only where nothing of that
// name has appeared meanwhile. 0 or the Windows error. (ReplaceFileW would
// keep the old file's security too, but where it fails it can leave a
// backup file of its own behind.)
int MoveIntoPlace(const std::wstring& temporary, const std::wstring& name, bool exists, DWORD oldAttributes,
                  Existing existing) {
  const DWORD attributes = exists ? oldAttributes & ~FILE_ATTRIBUTE_NORMAL : 0;
  if (!SetFileAttributesW(temporary.c_str(), attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL)) {
    return LastError();
  }
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (existing == Existing::kReplace ? MOVEFILE_REPLACE_EXISTING : 0);
  return MoveFileExW(temporary.c_str(), name.c_str(), flags) ? 0 : LastError();
}

// How an existing file is written: a new file moved over it keeps the old
// one's attributes, which is all such a file carries; but a file with more
// than one name (hard links) would lose the others, and is rewritten in
// place, as on Linux.
ReplaceBy ChooseReplace(const RegularFile& file) {
  return file.information.nNumberOfLinks > 1 ? ReplaceBy::kRewrite : ReplaceBy::kRename;
}

// Whether the current directory takes new files: a file that deletes
// itself on closing is made and closed.
int CheckDirectoryWritable(const std::wstring& name) {
  std::wstring probe;
  int error = 0;
  HANDLE handle = CreateTemporary(name, probe, error);
  if (handle == INVALID_HANDLE_VALUE) return error;
  CloseHandle(handle);
  DeleteFileW(probe.c_str());
  return 0;
}

}  // namespace

FileFailure CheckReplaceable(const std::string& name, Existing existing, ReplaceBy* by) {
  const std::wstring wide = WideName(name);
  DWORD attributes = 0;
  const int error = LookUp(wide, attributes);
  if (by != nullptr) *by = ReplaceBy::kRename;
  if (error == ERROR_FILE_NOT_FOUND) {
    if (const int denied = CheckDirectoryWritable(wide)) return Failed(denied, FileOperation::kOpen, "");
    return {};
  }
  if (error != 0) return Failed(error, FileOperation::kOpen, "");
  // The read-only attribute holds for every user, administrators too.
  if ((attributes & (kNotARegularFile | FILE_ATTRIBUTE_READONLY)) != 0) return {kAccessDenied, ""};
  // Opening for writing is the true test; it neither creates nor truncates.
  const RegularFile file = OpenRegularFile(wide, GENERIC_WRITE);
  if (file.handle == INVALID_HANDLE_VALUE) return Failed(file.error, FileOperation::kOpen, "");
  CloseHandle(file.handle);
  if (existing == Existing::kRefuse) return {kAccessDenied, ""};
  if (by != nullptr) *by = ChooseReplace(file);
  return {};
}

FileFailure AtomicReplace(const std::string& name, std::string_view data, Existing existing, ReplaceBy by,
                          const FileVersion* expected) {
  const std::wstring wide = WideName(name);
  DWORD attributes = 0;
  const int lookUp = LookUp(wide, attributes);
  if (lookUp != 0 && lookUp != ERROR_FILE_NOT_FOUND) return Failed(lookUp, FileOperation::kOpen, "");
  const bool exists = lookUp == 0;
  if (expected != nullptr && (!exists || !StillTheSame(wide, expected))) return Changed();
  // Replacing a link, a directory or a device would replace it; refuse.
  if (exists && ((attributes & kNotARegularFile) != 0 || existing == Existing::kRefuse)) return {kAccessDenied, ""};
  if (exists && (attributes & FILE_ATTRIBUTE_READONLY) != 0) return {kAccessDenied, ""};
  if (exists && by == ReplaceBy::kRewrite) return RewriteInPlace(wide, data, expected);

  std::wstring temporary;
  int error = 0;
  HANDLE handle = CreateTemporary(wide, temporary, error);
  if (handle == INVALID_HANDLE_VALUE) {
    if (exists && error == ERROR_ACCESS_DENIED) return RewriteInPlace(wide, data, expected);
    return Failed(error, FileOperation::kOpen, "temporary file");
  }
  FileFailure failure = WriteAll(handle, data);
  if (failure) {
    CloseHandle(handle);
  } else {
    failure = FlushAndClose(handle);
  }
  // Looked at once more just before the move, which would otherwise put
  // the record over a newer one.
  if (!failure && !StillTheSame(wide, expected)) failure = Changed();
  if (!failure) {
    if (const int moved = MoveIntoPlace(temporary, wide, exists, attributes, existing)) {
      failure = moved == ERROR_ALREADY_EXISTS || moved == ERROR_FILE_EXISTS
                    ? FileFailure{kAccessDenied, "rename"}
                    : Failed(moved, FileOperation::kWrite, "rename");
    }
  }
  if (failure) DeleteFileW(temporary.c_str());
  return failure;
}

FileFailure AtomicReplace(const std::string& name, std::string_view data, Existing existing) {
  ReplaceBy by = ReplaceBy::kRename;
  const RegularFile file = OpenRegularFile(WideName(name), FILE_READ_ATTRIBUTES);
  if (file.handle != INVALID_HANDLE_VALUE) {
    if (existing == Existing::kReplace) by = ChooseReplace(file);
    CloseHandle(file.handle);
  }
  return AtomicReplace(name, data, existing, by);
}
