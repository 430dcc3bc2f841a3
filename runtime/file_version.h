// Which file, and which version of it: what tells the file that was read
// from one that has replaced or changed it since.
#pragma once

#include <cstdint>

struct FileVersion {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified = 0;  // nanoseconds since the epoch
  friend bool operator==(const FileVersion&, const FileVersion&) = default;
};
