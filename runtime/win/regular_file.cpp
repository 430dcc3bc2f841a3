/*
 * Opens a name without following links, judges the open handle rather than the name, so a swap in
 * between cannot matter, and turns the information read then into a version for comparing.
 */
#include "runtime/win/regular_file.h"

#include "runtime/win/file_system_calls.h"

namespace {

// Widened before the shift, since shifting a 32-bit DWORD by 32 is undefined; Join(1, 5) gives
// 4294967301.
std::uint64_t Join(DWORD high, DWORD low) { return (static_cast<std::uint64_t>(high) << 32) | low; }

}  // namespace

RegularFile OpenRegularFile(const std::wstring& name, DWORD access, DWORD flags) {
  RegularFile file;
  // Opening the reparse point itself lets its attribute show in the check below; followed, the
  // target's attributes would be seen instead.
  file.handle = SystemCalls().CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | flags, nullptr);
  if (file.handle == INVALID_HANDLE_VALUE) {
    file.error = static_cast<int>(GetLastError());
    return file;
  }
  // The order matters: a pipe or console stops at the type, and the attributes count only once the
  // query has filled them.
  const bool regular = GetFileType(file.handle) == FILE_TYPE_DISK &&
                       SystemCalls().GetFileInformationByHandle(file.handle, &file.information) &&
                       (file.information.dwFileAttributes & kNotARegularFile) == 0;
  // A failed query ends here too, so its own error code is not kept.
  if (!regular) {
    CloseHandle(file.handle);
    file.handle = INVALID_HANDLE_VALUE;
    file.error = ERROR_ACCESS_DENIED;
  }
  return file;
}

FileVersion VersionOf(const BY_HANDLE_FILE_INFORMATION& information) {
  FileVersion version;
  version.device = information.dwVolumeSerialNumber;
  version.inode = Join(information.nFileIndexHigh, information.nFileIndexLow);
  version.size = static_cast<std::int64_t>(Join(information.nFileSizeHigh, information.nFileSizeLow));
  // In 100-nanosecond steps since 1601: the same order, which is all a
  // comparison needs.
  version.modified = static_cast<std::int64_t>(
      Join(information.ftLastWriteTime.dwHighDateTime, information.ftLastWriteTime.dwLowDateTime));
  return version;
}
