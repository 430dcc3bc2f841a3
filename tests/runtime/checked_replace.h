// A replace as CloseText makes one: the check first, then the replace in
// the way the check chose. Shared by the Linux and Windows tests.
#pragma once

#include <string>
#include <string_view>

#include "runtime/atomic_replace.h"

inline FileFailure CheckedReplace(const std::string& name, std::string_view data,
                                  Existing existing = Existing::kReplace) {
  ReplaceBy by = ReplaceBy::kRename;
  if (FileFailure failure = CheckReplaceable(name, existing, &by)) return failure;
  return AtomicReplace(name, data, existing, by);
}
