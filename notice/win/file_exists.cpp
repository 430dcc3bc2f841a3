#include "notice/file_exists.h"

#include <windows.h>

#include <string>

#include "runtime/win/wide_name.h"

bool FileExists(const LineText& name) {
  if (name.Empty() || name.View().find('\0') != std::string_view::npos) return false;
  // Asks for writing too, so a file with the read-only attribute counts as
  // missing, for every user; a link or junction is opened as itself.
  HANDLE handle = CreateFileW(WideName(std::string(name.View())).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION information{};
  const bool regular = GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &information) &&
                       (information.dwFileAttributes &
                        (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY)) == 0;
  CloseHandle(handle);
  return regular;
}
