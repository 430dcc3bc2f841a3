// The one table from the system's error codes to the DOS run-time error
// numbers that the programs report and exit with.
//
// Defined in runtime/unix/error_table.cpp and runtime/win/error_table.cpp.
#pragma once

enum class FileOperation { kOpen, kRead, kWrite };

// Invalid function: the file system has no such operation.
inline constexpr int kInvalidFunction = 1;
// Access denied: also given for a name that is not a regular file.
inline constexpr int kAccessDenied = 5;
// Invalid handle: a standard descriptor that was closed at start.
inline constexpr int kInvalidHandle = 6;
// Sharing violation: the file that was read has been replaced or changed
// by another program since, and is left alone.
inline constexpr int kSharingViolation = 32;
// Lock violation: another program held the file locked for writing for
// longer than a writer waits.
inline constexpr int kLockViolation = 33;
// Disk full: also given for a write that the disk took only in part.
inline constexpr int kDiskFull = 101;
// Heap overflow: memory ran out.
inline constexpr int kHeapOverflow = 203;
// Reading the console found the end of its input.
inline constexpr int kReadPastEnd = 100;

// `systemError` is errno on Linux and the Windows error code on Windows.
int DosErrorNumber(int systemError, FileOperation operation);
