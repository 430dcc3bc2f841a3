#include "runtime/atomic_replace.h"

#include <windows.h>

#include <cstring>
#include <vector>

#include "runtime/error_table.h"
#include "runtime/locked_write.h"
#include "runtime/win/file_system_calls.h"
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
  if (!SystemCalls().GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data)) return LastError();
  attributes = data.dwFileAttributes;
  return 0;
}

bool SeekTo(HANDLE handle, LONGLONG offset) {
  LARGE_INTEGER position{};
  position.QuadPart = offset;
  return SetFilePointerEx(handle, position, nullptr, FILE_BEGIN) != 0;
}

// Writes all of `data` from the start of a new file.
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

FileFailure Flush(HANDLE handle) {
  if (SystemCalls().FlushFileBuffers(handle)) return {};
  return Failed(LastError(), FileOperation::kWrite, "flush");
}

FileFailure Close(HANDLE handle) {
  if (CloseHandle(handle)) return {};
  return Failed(LastError(), FileOperation::kWrite, "close");
}

// The prefix of the names of the temporary files beside `name`, each of
// which ends in up to six digits.
std::wstring TemporaryPrefix(const std::wstring& name) { return L"." + name + L"."; }

// Marks an open file to be deleted when its last handle closes, or takes
// the mark off again.
bool SetDeleteOnClose(HANDLE handle, bool remove) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = remove ? TRUE : FALSE;
  return SystemCalls().SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// A new file beside `name`, hidden and named after it: its handle, or
// INVALID_HANDLE_VALUE with the Windows error in `error`. It is shared with
// no one, so that no other run can delete or open it while it is written,
// and, where the file system lets it be marked so, it is deleted when its
// handle closes, however the process ends (a crash, TerminateProcess),
// until RenameIntoPlace takes the mark off. Its writes and its rename reach
// the disk before they return, as a move with MOVEFILE_WRITE_THROUGH.
HANDLE CreateTemporary(const std::wstring& name, std::wstring& temporary, int& error) {
  const unsigned long seed = GetCurrentProcessId() ^ GetTickCount();
  for (unsigned long attempt = 0; attempt < 100; ++attempt) {
    temporary = TemporaryPrefix(name) + std::to_wstring((seed + attempt * 7919UL) % 1000000UL);
    HANDLE handle = CreateFileW(temporary.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_WRITE_THROUGH, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      SetDeleteOnClose(handle, true);
      return handle;
    }
    error = LastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  return INVALID_HANDLE_VALUE;
}

bool IsTemporaryName(const std::wstring& entry, const std::wstring& prefix) {
  if (entry.size() <= prefix.size() || entry.size() > prefix.size() + 6 ||
      entry.compare(0, prefix.size(), prefix) != 0) {
    return false;
  }
  return entry.find_first_not_of(L"0123456789", prefix.size()) == std::wstring::npos;
}

// Removes the temporary files that earlier runs left beside `name` (a run
// ended by TerminateProcess just before its rename, or by a power cut).
// The file of a run still writing is never touched: it is held without
// FILE_SHARE_DELETE, so deleting it fails, and only a delete that succeeds
// removes anything.
void RemoveStaleTemporaries(const std::wstring& name) {
  const std::wstring prefix = TemporaryPrefix(name);
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileExW((prefix + L"*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring entry = found.cFileName;
    if ((found.dwFileAttributes & kNotARegularFile) == 0 && IsTemporaryName(entry, prefix)) {
      DeleteFileW(entry.c_str());
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

// Puts the temporary file, still open, in the place of `name`: over the
// old file, with the old file's attributes, or, with kRefuse, only where
// nothing of that name has appeared meanwhile. The rename goes through the
// handle, so the file stays held until it has its name. 0 or the Windows
// error. (ReplaceFileW would keep the old file's security too, but where it
// fails it can leave a backup file of its own behind.)
int RenameIntoPlace(HANDLE handle, const std::wstring& name, bool exists, DWORD oldAttributes, Existing existing) {
  FILE_BASIC_INFO basic{};
  const DWORD attributes = exists ? oldAttributes & ~FILE_ATTRIBUTE_NORMAL : 0;
  basic.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
  if (!SystemCalls().SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic)) return LastError();
  // The rename takes the full name, in the form the system's own calls use.
  const DWORD length = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (length == 0) return LastError();
  std::wstring full(length, L'\0');
  const DWORD written = GetFullPathNameW(name.c_str(), length, full.data(), nullptr);
  if (written == 0 || written >= length) return written == 0 ? LastError() : ERROR_FILENAME_EXCED_RANGE;
  full.resize(written);
  full.insert(0, L"\\??\\");
  const std::size_t nameBytes = full.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = existing == Existing::kReplace ? TRUE : FALSE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(nameBytes);
  std::memcpy(rename->FileName, full.data(), nameBytes);
  // Unmarked first, so that once renamed it is the record, and closing it
  // deletes nothing. Between the two, only RemoveStaleTemporaries clears up.
  if (!SetDeleteOnClose(handle, false)) return LastError();
  if (!SystemCalls().SetFileInformationByHandle(handle, FileRenameInfo, rename, static_cast<DWORD>(buffer.size()))) {
    return LastError();
  }
  return 0;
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
  DeleteFileW(probe.c_str());  // where it could not be marked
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
  RemoveStaleTemporaries(wide);
  DWORD attributes = 0;
  const int lookUp = LookUp(wide, attributes);
  if (lookUp != 0 && lookUp != ERROR_FILE_NOT_FOUND) return Failed(lookUp, FileOperation::kOpen, "");
  const bool exists = lookUp == 0;
  // Replacing a link, a directory or a device would replace it; refuse.
  if (exists && ((attributes & kNotARegularFile) != 0 || existing == Existing::kRefuse)) return {kAccessDenied, ""};
  if (exists && (attributes & FILE_ATTRIBUTE_READONLY) != 0) return {kAccessDenied, ""};
  WriteLock lock;
  if (exists) {
    if (FileFailure failure = TakeWriteLock(name, lock)) return failure;
  }
  bool done = false;
  if (FileFailure failure = CheckUnchanged(lock, expected, data, done); failure || done) return failure;
  if (lock.file && by == ReplaceBy::kRewrite) return RewriteLocked(lock, expected, data);

  std::wstring temporary;
  int error = 0;
  HANDLE handle = CreateTemporary(wide, temporary, error);
  if (handle == INVALID_HANDLE_VALUE) {
    if (lock.file && error == ERROR_ACCESS_DENIED) return RewriteLocked(lock, expected, data);
    return Failed(error, FileOperation::kOpen, "temporary file");
  }
  FileFailure failure = WriteAll(handle, data);
  if (!failure) failure = Flush(handle);
  // Looked at once more just before the rename: a program that takes no
  // lock may have put a newer record there.
  if (!failure && !StillTheSame(wide, expected)) failure = Changed();
  // A rename over a file that is open anywhere is refused, this handle too:
  // the lock is let go just before it.
  const bool existed = lock.file != nullptr;
  lock.file.reset();
  if (!failure) {
    if (const int moved = RenameIntoPlace(handle, wide, existed, attributes, existing)) {
      failure = moved == ERROR_ALREADY_EXISTS || moved == ERROR_FILE_EXISTS
                    ? FileFailure{kAccessDenied, "rename"}
                    : Failed(moved, FileOperation::kWrite, "rename");
    }
  }
  if (failure) {
    // Closing deletes a marked file; the delete is for one left unmarked.
    CloseHandle(handle);
    DeleteFileW(temporary.c_str());
    return failure;
  }
  return Close(handle);
}
