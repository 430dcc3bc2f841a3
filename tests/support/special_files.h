// File-system objects that only some systems have, for the tests that put
// one where SPONSOR should be.
//
// Defined in tests/support/unix/special_files.cpp and
// tests/support/win/special_files.cpp.
#pragma once

#include <filesystem>

namespace test_support {

// Whether the file system has FIFOs (named pipes among the files).
bool SystemHasFifos();
// Makes a FIFO at `path`: 0, or the errno of the failure.
int MakeFifo(const std::filesystem::path& path);

// Makes a symbolic link at `link` to `target`. False only where links
// cannot be made at all (Windows without the privilege, Wine); a failure
// elsewhere throws, as std::filesystem does.
bool MakeSymbolicLink(const std::filesystem::path& target, const std::filesystem::path& link);

}  // namespace test_support
