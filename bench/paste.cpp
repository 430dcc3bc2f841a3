// A paste into CREDITME's first line: the time from its first byte to the
// program having read all of it, at three sizes, so that a cost that grows
// faster than the paste shows as a rising time per kB.
#include <memory>
#include <string>
#include <vector>

#include "bench/bench.h"

namespace bench {

namespace {

constexpr int kRuns = 3;
constexpr Timeout kLong{60000};

// Wall time and the program's own CPU time for one paste, both in milliseconds.
struct Taken {
  double ms = 0;
  double cpuMs = 0;
};

// Starts a fresh program for each paste, so no run inherits an earlier one's state. Returns
// nothing if the start, the paste or the exit afterwards fails, and the caller leaves that run out
// of its medians.
std::optional<Taken> PasteOnce(const Context& c, Section& section, std::size_t size) {
  const Subject s = Creditme(c.o);
  const std::unique_ptr<BenchTerminal> started = AtFirstScreen(s, c.Dir("paste"), section);
  if (!started) return std::nullopt;
  BenchTerminal& t = *started;
  std::string paste(size, ' ');
  // Lower-case words of six letters with a space at each seventh place: "abcdef hijklm opqrst ".
  // No CR occurs, so the paste stays within one line.
  for (std::size_t i = 0; i < size; ++i) paste[i] = static_cast<char>(i % 7 == 6 ? ' ' : 'a' + (i % 26));
  // Read before the clock starts, so that reading the counter is not part of the wall time.
  const std::uint64_t cpu = t.CpuNs();
  const Clock::time_point sent = Clock::now();
  if (!t.SendTaken(paste, kLong)) {
    section.Problem(Fmt("creditme: a paste of %zu bytes was not taken", size));
    return std::nullopt;
  }
  const Taken taken{Microseconds(Clock::now() - sent) / 1e3, static_cast<double>(t.CpuNs() - cpu) / 1e6};
  // The pasted text stands in for the first value, so that value and the one character after it
  // are cut from the script, and a CR ends the pasted line instead.
  if (!TypeToExit(t, section, s, "\r" + s.script.substr(kValues[0].size() + 1), " after a paste")) return std::nullopt;
  return taken;
}

}  // namespace

Section Paste(const Context& c) {
  Section section{"A paste into one line",
                  Fmt("Printable text with no CR pasted at CREDITME's first prompt; the time from its first byte to "
                      "the program having read it all, median of %d runs.",
                      kRuns)};
  const std::vector<std::size_t> sizes = {10000, 50000, 100000};
  std::vector<double> perKb;
  for (const std::size_t size : sizes) {
    std::vector<double> ms, cpu;
    for (int run = 0; run < kRuns; ++run) {
      if (const std::optional<Taken> taken = PasteOnce(c, section, size)) {
        ms.push_back(taken->ms);
        cpu.push_back(taken->cpuMs);
      }
    }
    // The ratio at the end needs both the smallest and the largest size, so a size with no
    // successful run ends the section early.
    if (ms.empty()) return section;
    const double kb = static_cast<double>(size) / 1000;
    // Dividing by size makes the three comparable: 2 ms for 10 kB is 0.2 ms per kB, and 40 ms for
    // 100 kB is 0.4, which the last row shows as 2.00 x.
    perKb.push_back(Median(ms) / kb);
    section.Add(size == sizes.back() ? "paste.time" : "", Fmt("creditme: %s bytes taken", Thousands(size).c_str()),
                Fmt("%.1f ms (%.1f us per kB); CPU %.1f ms", Median(ms), 1e3 * perKb.back(), Median(cpu)), Median(ms));
  }
  section.Add("paste.linear", "creditme: time per kB of the largest paste, to that of the smallest",
              Fmt("%.2f x", perKb.back() / perKb.front()), perKb.back() / perKb.front());
  return section;
}

}  // namespace bench
