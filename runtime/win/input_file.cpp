#include "runtime/input_file.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <winioctl.h>

#include "runtime/error_table.h"
#include "runtime/win/file_system_calls.h"
#include "runtime/win/regular_file.h"
#include "runtime/win/wide_name.h"

namespace {

// The C library keeps the handle as an integer.
HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }  // NOLINT(performance-no-int-to-ptr)

}  // namespace

int OpenInputFile(const std::string& name, int& fd, FileVersion& version) {
  fd = -1;
  const RegularFile file = OpenRegularFile(WideName(name), GENERIC_READ, FILE_FLAG_SEQUENTIAL_SCAN);
  if (file.handle == INVALID_HANDLE_VALUE) return DosErrorNumber(file.error, FileOperation::kOpen);
  version = VersionOf(file.information);
  // A C library descriptor, so that the TextFile is the same on every platform.
  fd = _open_osfhandle(reinterpret_cast<intptr_t>(file.handle), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(file.handle);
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

bool SkipInputHole(int fd) {
  HANDLE handle = HandleOf(fd);
  // Only a sparse file has holes; any other is read as it is.
  BY_HANDLE_FILE_INFORMATION information{};
  if (!SystemCalls().GetFileInformationByHandle(handle, &information) ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_SPARSE_FILE) == 0) {
    return false;
  }
  LARGE_INTEGER position{};
  LARGE_INTEGER size{};
  if (!SetFilePointerEx(handle, LARGE_INTEGER{}, &position, FILE_CURRENT) || !GetFileSizeEx(handle, &size) ||
      position.QuadPart >= size.QuadPart) {
    return false;
  }
  FILE_ALLOCATED_RANGE_BUFFER asked{};
  asked.FileOffset = position;
  asked.Length.QuadPart = size.QuadPart - position.QuadPart;
  // The first range with data from here on is enough.
  FILE_ALLOCATED_RANGE_BUFFER first{};
  DWORD returned = 0;
  if (!SystemCalls().DeviceIoControl(handle, FSCTL_QUERY_ALLOCATED_RANGES, &asked, sizeof asked, &first, sizeof first,
                                     &returned, nullptr) &&
      GetLastError() != ERROR_MORE_DATA) {
    return false;
  }
  if (returned < sizeof first) return true;  // no data up to the end
  if (first.FileOffset.QuadPart > position.QuadPart) SetFilePointerEx(handle, first.FileOffset, nullptr, FILE_BEGIN);
  return false;
}

int CloseInputFile(int fd) {
  // _close closes the handle too.
  if (_close(fd) != 0) return DosErrorNumber(static_cast<int>(_doserrno), FileOperation::kRead);
  return 0;
}
