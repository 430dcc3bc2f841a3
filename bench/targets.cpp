// The kit's speed and memory targets, all in one place: a row meets its
// target when its value is at most the bound.
#include <array>

#include "bench/bench.h"

namespace bench {

namespace {

// The number and the wording beside it are separate, so change both together: 7812 KiB is
// 7,999,488 bytes, the last whole KiB under 8 MB. Keys must match those the scenarios give
// Section::Add, some joined at run time, as "first_screen." + "creditme". The array's size must
// follow the number of rows: one too many does not compile.
constexpr std::array<Target, 24> kTargets = {{
    {"screen.entry", 1.15, "at most 1.15 x its bound"},
    {"screen.prompt", 1.15, "at most 1.15 x its bound"},
    {"screen.review", 1.15, "at most 1.15 x its bound"},
    {"screen.redraw", 1.15, "at most 1.15 x its bound"},
    {"screen.notice", 1.15, "at most 1.15 x its bound"},
    {"screen.writes", 0, "none: each screen in one write"},
    {"keys.not_one_byte", 0, "none"},
    {"first_screen.creditme", 1.2, "at most 1.2 x"},
    {"first_screen.intronotice", 1.2, "at most 1.2 x"},
    {"first_instructions.creditme", 4, "at most 4 x"},
    {"first_instructions.intronotice", 4, "at most 4 x"},
    {"whole_run.creditme", 1.2, "at most 1.2 x"},
    {"whole_run.intronotice", 1.2, "at most 1.2 x"},
    {"memory.to_dialog", 1, "below dialog's"},
    {"waiting.cpu", 10, "under 10 ms"},
    {"waiting.whole_cpu", 10, "under 10 ms"},
    {"long_line.time", 1.5, "at most 1.5 x"},
    {"long_line.memory", 7812, "under 8 MB (7,812 KiB)"},
    {"paste.time", 1000, "under 1 s"},
    {"paste.linear", 1.5, "at most 1.5 x: linear"},
    {"paste.syscalls", 2, "at most 2 per byte"},
    {"paste.syscalls_linear", 2, "at most 2 per byte"},
    {"run_end.answered", 10, "under 10 ms: no waiting"},
    {"run_end.silent", 10, "under 10 ms: no waiting"},
}};

}  // namespace

// Null when no entry has exactly this key, as with the empty key of rows shown for scale only.
const Target* FindTarget(std::string_view key) {
  for (const Target& t : kTargets) {
    // Iterating by reference makes this point into the static table, so it stays valid after the
    // return.
    if (t.key == key) return &t;
  }
  return nullptr;
}

}  // namespace bench
