/*
 * Drops root for good in a fixed order: supplementary groups, then group ids, then user ids,
 * because the process cannot change its groups once root is gone.
 */
#include "tests/support/unprivileged.h"

#include <grp.h>
#include <unistd.h>

namespace test_support {

bool BecomeNobody() {
  if (setgroups(0, nullptr) != 0) return false;
  if (setresgid(kNobodyGid, kNobodyGid, kNobodyGid) != 0) return false;
  if (setresuid(kNobodyUid, kNobodyUid, kNobodyUid) != 0) return false;
  if (getuid() != kNobodyUid || geteuid() != kNobodyUid || getgid() != kNobodyGid || getegid() != kNobodyGid) {
    return false;
  }
  return setresuid(0, 0, 0) != 0;  // must not be able to come back
}

}  // namespace test_support
