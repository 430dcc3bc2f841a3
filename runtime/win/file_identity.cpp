#include "runtime/win/file_identity.h"

namespace {

std::uint64_t Join(DWORD high, DWORD low) { return (static_cast<std::uint64_t>(high) << 32) | low; }

}  // namespace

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
