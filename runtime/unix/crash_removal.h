// The temporary file of a replace that a crash removes. Its name is given
// before the file can have it, and the crash handler then only unlinks
// that name, which is safe in a signal handler; see signals.h.
//
// Defined in runtime/unix/signals.cpp, beside the crash handler that uses it.
#pragma once

#include <string>

// From now until CancelCrashRemoval, a crash unlinks `name` (relative to
// the current directory) before the process dies.
void PrepareCrashRemoval(const std::string& name);
void CancelCrashRemoval();
