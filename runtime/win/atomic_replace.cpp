#include "runtime/atomic_replace.h"

#include <windows.h>

#include <cstdint>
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

// The names of temporary files: hidden, after the file they replace, with
// a marker no one would give a file of their own and six random letters or
// digits (upper case: the names of most Windows file systems ignore case).
constexpr wchar_t kTemporaryMarker[] = L"~kit~";
constexpr std::size_t kRandomLetters = 6;

std::wstring TemporaryPrefix(const std::wstring& name) { return L"." + name + L"." + kTemporaryMarker; }

std::wstring TemporaryName(const std::wstring& name, std::uint64_t& state) {
  static const wchar_t kLetters[] = L"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::wstring temporary = TemporaryPrefix(name);
  for (std::size_t i = 0; i < kRandomLetters; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    temporary += kLetters[(state >> 33) % (sizeof kLetters / sizeof kLetters[0] - 1)];
  }
  return temporary;
}

// Marks an open file to be deleted when its last handle closes, or takes
// the mark off again.
bool SetDeleteOnClose(HANDLE handle, bool remove) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = remove ? TRUE : FALSE;
  return SystemCalls().SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// A new file beside `name`, hidden and named after it: its handle, or
// INVALID_HANDLE_VALUE with the Windows error in `error`. It is shared for
// reading and writing but not deleting: no other program can delete it
// while it is written, no other run's sweep (which opens a leftover shared
// with no one) can take it, and once it has its name others open it as any
// SPONSOR, before this handle closes too. Where the file system lets it be
// marked so, it is deleted when its
// handle closes, however the process ends (a crash, TerminateProcess),
// until RenameIntoPlace takes the mark off. Its writes and its rename reach
// the disk before they return, as a move with MOVEFILE_WRITE_THROUGH.
HANDLE CreateTemporary(const std::wstring& name, std::wstring& temporary, int& error) {
  LARGE_INTEGER counter{};
  QueryPerformanceCounter(&counter);
  std::uint64_t state = static_cast<std::uint64_t>(counter.QuadPart) ^ (std::uint64_t{GetCurrentProcessId()} << 32);
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = TemporaryName(name, state);
    HANDLE handle = SystemCalls().CreateFileW(temporary.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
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
  if (entry.size() != prefix.size() + kRandomLetters || entry.compare(0, prefix.size(), prefix) != 0) return false;
  return entry.find_first_not_of(L"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", prefix.size()) ==
         std::wstring::npos;
}

// Whether the open file's owner is this process's user, or the owner it
// gives the files it makes (for an elevated run, the administrators).
bool OwnedByThisUser(HANDLE file) {
  PSID fileOwner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (SystemCalls().GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &fileOwner, nullptr, nullptr,
                                    nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  bool same = false;
  HANDLE token = nullptr;
  if (fileOwner != nullptr && OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    for (const TOKEN_INFORMATION_CLASS kind : {TokenUser, TokenOwner}) {
      // Either holds a SID first; the buffer is large enough for any.
      alignas(TOKEN_USER) unsigned char information[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE] = {};
      DWORD size = 0;
      if (GetTokenInformation(token, kind, information, sizeof information, &size)) {
        const PSID sid = kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(information)->User.Sid
                                           : reinterpret_cast<TOKEN_OWNER*>(information)->Owner;
        same = same || EqualSid(fileOwner, sid) != 0;
      }
    }
    CloseHandle(token);
  }
  LocalFree(descriptor);
  return same;
}

// Removes the temporary files that earlier runs left beside `name` (a run
// ended by TerminateProcess between its last two steps, or by a power
// cut), and only what is provably such a file: its name, a regular file,
// of this user, held by no one. Each is opened shared with no one, which
// fails while any run still holds it (a writer holds its own so from its
// creation on), and is removed through that handle, so that what is
// removed is the very file looked at.
void RemoveStaleTemporaries(const std::wstring& name) {
  const std::wstring prefix = TemporaryPrefix(name);
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileExW((prefix + L"*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring entry = found.cFileName;
    if ((found.dwFileAttributes & kNotARegularFile) != 0 || !IsTemporaryName(entry, prefix)) continue;
    HANDLE file = SystemCalls().CreateFileW(entry.c_str(), DELETE | READ_CONTROL | FILE_READ_ATTRIBUTES, 0, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) continue;
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileType(file) == FILE_TYPE_DISK && SystemCalls().GetFileInformationByHandle(file, &information) &&
        (information.dwFileAttributes & kNotARegularFile) == 0 && OwnedByThisUser(file)) {
      SetDeleteOnClose(file, true);
    }
    CloseHandle(file);
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

// The information class of the rename with flags, which MinGW's headers
// leave out.
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// Errors that say a system or file system does not know the rename with
// flags (before Windows 10 1607; FAT; many network servers).
bool RenameWithFlagsUnknown(int error) {
  return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION ||
         error == ERROR_CALL_NOT_IMPLEMENTED;
}

// Renames the open file to `name`, taken relative to the current directory
// as every other call here takes it: the system makes it the full name, on
// a drive or a network share (\\server\share) alike. With `posix`, the
// rename with POSIX semantics (NTFS since Windows 10 1607): the name then
// passes to the new file even while others hold the old one open sharing
// delete (a reader, a waiting INTRONOTICE, the writers' lock). Without,
// the plain rename, which a file open anywhere refuses. 0 or the Windows
// error.
int RenameByHandle(HANDLE handle, const std::wstring& name, bool replace, bool posix) {
  const std::size_t nameBytes = name.size() * sizeof(wchar_t);
  // Zeroed, so that the name ends in a NUL, as the system reads it.
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(nameBytes);
  std::memcpy(rename->FileName, name.data(), nameBytes);
  if (posix) {
    rename->Flags = (replace ? FILE_RENAME_FLAG_REPLACE_IF_EXISTS : 0) | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  } else {
    rename->ReplaceIfExists = replace ? TRUE : FALSE;
  }
  const FILE_INFO_BY_HANDLE_CLASS kind = posix ? kFileRenameInfoEx : FileRenameInfo;
  if (SystemCalls().SetFileInformationByHandle(handle, kind, rename, static_cast<DWORD>(buffer.size()))) return 0;
  return LastError();
}

// Puts the temporary file, still open, in the place of `name`: over the
// old file, with the old file's attributes, or, with kRefuse, only where
// nothing of that name has appeared meanwhile. The rename goes through the
// handle, so the file stays held until it has its name; so does the
// writers' lock. Where the system has only the plain rename, which the
// lock's own handle would bar, the lock is let go just before it if
// `mayLetGo`; if not, the rename is left undone and the error says why.
// 0 or the Windows error. (ReplaceFileW would keep the old file's
// security too, but where it fails it can leave a backup file of its own
// behind.)
int RenameIntoPlace(HANDLE handle, const std::wstring& name, bool exists, DWORD oldAttributes, Existing existing,
                    WriteLock& lock, bool mayLetGo) {
  FILE_BASIC_INFO basic{};
  const DWORD attributes = exists ? oldAttributes & ~FILE_ATTRIBUTE_NORMAL : 0;
  basic.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
  if (!SystemCalls().SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic)) return LastError();
  // Unmarked first, so that once renamed it is the record, and closing it
  // deletes nothing. Between the two, only RemoveStaleTemporaries clears up.
  if (!SetDeleteOnClose(handle, false)) return LastError();
  const bool replace = existing == Existing::kReplace;
  const int error = RenameByHandle(handle, name, replace, true);
  if (!RenameWithFlagsUnknown(error) || (lock.file && !mayLetGo)) return error;
  lock.file.reset();
  return RenameByHandle(handle, name, replace, false);
}

// Whether a rename was refused because another program holds the old file
// open (or this user may write it but not delete it): it can still be
// rewritten in place.
bool RefusedAsHeld(int error) { return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION; }

// Closes the temporary file and removes it.
void Discard(HANDLE handle, const std::wstring& temporary) {
  const bool marked = SetDeleteOnClose(handle, true);
  CloseHandle(handle);
  if (!marked) DeleteFileW(temporary.c_str());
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

// How many times the start check looks at a file held without sharing.
constexpr int kSharingLooks = 10;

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
  if (existing == Existing::kRefuse) return {kAccessDenied, ""};
  // Opening with the access the write will need is the true test; it
  // neither creates nor truncates. A rename needs to delete the old file
  // too: a program holding it open without sharing that (the C run-time's
  // default) is found now, before anything is typed. Where only the delete
  // is denied, the file is rewritten in place.
  const RegularFile look = OpenRegularFile(wide, FILE_READ_ATTRIBUTES);
  if (look.handle == INVALID_HANDLE_VALUE) return Failed(look.error, FileOperation::kOpen, "");
  CloseHandle(look.handle);
  ReplaceBy chosen = ChooseReplace(look);
  // A writer of the kit holds the file it has just renamed into place
  // without sharing its deletion, until it closes it an instant later.
  RegularFile file;
  for (int again = 0; again < kSharingLooks; ++again) {
    file = OpenRegularFile(wide, chosen == ReplaceBy::kRename ? GENERIC_WRITE | DELETE : GENERIC_WRITE);
    if (file.handle != INVALID_HANDLE_VALUE || file.error != ERROR_SHARING_VIOLATION) break;
    Sleep(5);
  }
  if (file.handle == INVALID_HANDLE_VALUE && file.error == ERROR_ACCESS_DENIED && chosen == ReplaceBy::kRename) {
    chosen = ReplaceBy::kRewrite;
    file = OpenRegularFile(wide, GENERIC_WRITE);
  }
  if (file.handle == INVALID_HANDLE_VALUE) return Failed(file.error, FileOperation::kOpen, "");
  CloseHandle(file.handle);
  if (by != nullptr) *by = chosen;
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
  if (!failure && !StillTheSame(wide, expected)) failure = ChangedSinceItWasRead();
  if (failure) {
    Discard(handle, temporary);
    return failure;
  }
  const bool existed = lock.file != nullptr;
  // A write-back keeps the lock from its check to its write: where the
  // rename would need it let go, another writer could come between the two,
  // so the write goes in place instead.
  const int moved = RenameIntoPlace(handle, wide, existed, attributes, existing, lock, expected == nullptr);
  if (moved == 0) return Close(handle);
  Discard(handle, temporary);
  if (moved == ERROR_ALREADY_EXISTS || moved == ERROR_FILE_EXISTS) return {kAccessDenied, "rename"};
  const bool keptTheLock = lock.file && RenameWithFlagsUnknown(moved);
  if (!existed || (!RefusedAsHeld(moved) && !keptTheLock)) return Failed(moved, FileOperation::kWrite, "rename");
  // Another program holds the old file open, or the lock was kept: the
  // record goes in place, under the lock, taken again where the rename let
  // it go.
  if (!lock.file) {
    if (FileFailure again = TakeWriteLock(name, lock)) return again;
    // Gone meanwhile: written as the new file it now is.
    if (!lock.file) return AtomicReplace(name, data, existing, by, expected);
    if (FileFailure again = CheckUnchanged(lock, expected, data, done); again || done) return again;
  }
  return RewriteLocked(lock, expected, data);
}
