/*
 * Returns one shared, writable table, so an entry swapped once affects later callers too.
 */
#include "runtime/win/file_system_calls.h"

FileSystemCalls& SystemCalls() {
  static FileSystemCalls calls = {::FlushFileBuffers, ::SetFileInformationByHandle, ::SetEndOfFile,
                                  ::GetFileAttributesExW, ::GetFileInformationByHandle};
  return calls;
}
