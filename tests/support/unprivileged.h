// The one way the tests and the harness become the unprivileged user that
// permission cases run as.
#pragma once

#include <sys/types.h>

namespace test_support {

inline constexpr uid_t kNobodyUid = 65534;
inline constexpr gid_t kNobodyGid = 65534;

// Becomes kNobodyUid and kNobodyGid for good, with no supplementary
// groups; false unless the drop provably happened and cannot be undone.
// Only system calls: safe in a forked child.
bool BecomeNobody();

}  // namespace test_support
