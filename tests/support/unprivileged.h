// The one way the tests and the harness become the unprivileged user that
// permission cases run as, and the check that such a case is real.
//
// Linux only; defined in tests/support/unix/unprivileged.cpp.
#pragma once

#include <sys/types.h>

#include <string>

namespace test_support {

inline constexpr uid_t kNobodyUid = 65534;
inline constexpr gid_t kNobodyGid = 65534;

// Becomes kNobodyUid and kNobodyGid for good, with no supplementary
// groups; false unless the drop provably happened and cannot be undone.
// Only system calls: safe in a forked child.
bool BecomeNobody();

// Whether the tests run as root, who alone can hand files to that user.
bool RunningAsRoot();

// For a forked child that checks the ground before a permission case: each
// ends the child with its own status, so that the case fails rather than
// passes on a wrong footing. Only system calls.
// BecomeNobody, or status 97.
void ChildBecomeNobody();
// Status 96 unless the current directory refuses a new file.
void ChildRequireDirectoryUnwritable();
// Status 95 unless `name` can be opened for writing (wantWritable) or
// cannot (otherwise).
void ChildRequireFileWritable(const char* name, bool wantWritable);

// Opens `path` for writing as the unprivileged user in a child process, or
// creates it when `create`: 0 when that works (a created file is removed
// again), else the errno; -1 when the child could not become that user.
// Proves that a permission case is real.
int WriteErrnoAsNobody(const std::string& path, bool create = false);

}  // namespace test_support
