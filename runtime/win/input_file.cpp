#include "runtime/input_file.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "runtime/error_table.h"
#include "runtime/win/file_identity.h"
#include "runtime/win/wide_name.h"

namespace {

// The C library keeps the handle as an integer.
HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }  // NOLINT(performance-no-int-to-ptr)

}  // namespace

int OpenInputFile(const std::string& name, int& fd, FileVersion& version) {
  fd = -1;
  // The reparse point itself is opened, never what it points to; others
  // may go on reading, writing or replacing the file meanwhile, as on Linux.
  HANDLE handle =
      CreateFileW(WideName(name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return DosErrorNumber(static_cast<int>(GetLastError()), FileOperation::kOpen);
  BY_HANDLE_FILE_INFORMATION information{};
  const bool regular = GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &information) &&
                       (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
  if (!regular) {
    CloseHandle(handle);
    return kAccessDenied;
  }
  version = VersionOf(information);
  // A C library descriptor, so that the TextFile is the same on every platform.
  fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    return 4;  // too many open files
  }
  return 0;
}

int ReadInputFile(int fd, char* buffer, std::size_t size, std::size_t& got) {
  DWORD read = 0;
  got = 0;
  if (!ReadFile(HandleOf(fd), buffer, static_cast<DWORD>(size), &read, nullptr)) {
    const DWORD error = GetLastError();
    if (error == ERROR_HANDLE_EOF) return 0;
    return DosErrorNumber(static_cast<int>(error), FileOperation::kRead);
  }
  got = read;
  return 0;
}

int CloseInputFile(int fd) {
  // _close closes the handle too.
  if (_close(fd) != 0) return DosErrorNumber(static_cast<int>(_doserrno), FileOperation::kRead);
  return 0;
}
