// The version of an open file on Windows: its volume and file index for
// which file, its size and last write time for which version.
#pragma once

#include <windows.h>

#include "runtime/file_version.h"

FileVersion VersionOf(const BY_HANDLE_FILE_INFORMATION& information);
