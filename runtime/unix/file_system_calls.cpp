/*
 * Hands every caller the same mutable table of file system calls.
 */
#include "runtime/unix/file_system_calls.h"

#include <unistd.h>

#include <cstdio>

FileSystemCalls& SystemCalls() {
  static FileSystemCalls calls = {fsync, fchown, std::rename, syncfs};
  return calls;
}
