#include "notice/file_exists.h"

#include <windows.h>

#include <string>

#include "runtime/win/regular_file.h"
#include "runtime/win/wide_name.h"

bool FileExists(const LineText& name) {
  if (name.Empty() || name.View().find('\0') != std::string_view::npos) return false;
  // Asks for writing too, so a file with the read-only attribute counts as
  // missing, for every user.
  const RegularFile file = OpenRegularFile(WideName(std::string(name.View())), GENERIC_READ | GENERIC_WRITE);
  if (file.handle == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file.handle);
  return (file.information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0;
}
