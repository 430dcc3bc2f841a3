// The calls of the atomic replace whose effect no file shows afterwards:
// flushing to disk (a file, or its whole file system where its directory
// cannot be opened), keeping the owner, and the plain rename that must
// come between the two flushes. The replace makes them through this table so
// that a unit test can wrap them, to record their order or fail one.
#pragma once

#include <sys/types.h>

struct FileSystemCalls {
  int (*Fsync)(int fd);
  int (*Fchown)(int fd, uid_t owner, gid_t group);
  int (*Rename)(const char* from, const char* to);
  int (*Syncfs)(int fd);
};

// The real calls unless a test has put others in.
FileSystemCalls& SystemCalls();
