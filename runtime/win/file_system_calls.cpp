/*
 * Builds the table once, on first use, and returns it by reference, so a replaced entry stays
 * replaced.
 */
#include "runtime/win/file_system_calls.h"

FileSystemCalls& SystemCalls() {
  static FileSystemCalls calls = {::CreateFileW,     ::FlushFileBuffers,     ::SetFileInformationByHandle,
                                  ::SetEndOfFile,    ::GetFileAttributesExW, ::GetFileInformationByHandle,
                                  ::GetSecurityInfo, ::DeviceIoControl};
  return calls;
}
