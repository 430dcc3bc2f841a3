// What the Windows write path needs of a held file besides the shared
// calls (runtime/locked_write.h): its handle. Defined in
// runtime/win/locked_write.cpp.
#pragma once

#include <windows.h>

#include "runtime/locked_write.h"

// The handle of a file that OpenHeldFile opened.
HANDLE HeldHandle(const HeldFile& file);
