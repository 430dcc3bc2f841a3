// A paste into CREDITME's first line: the time from its first byte to the
// program having read all of it, at three sizes, so that a cost that grows
// faster than the paste shows as a rising time per kB; and the system calls
// it costs per byte, counted by strace in runs of their own (strace slows
// the program down), from the difference between sizes, so that the calls
// of the start and the end cancel out.
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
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

constexpr const char* kStrace = "/usr/bin/strace";

std::string PasteOf(std::size_t size) {
  std::string paste(size, ' ');
  for (std::size_t i = 0; i < size; ++i) paste[i] = static_cast<char>(i % 7 == 6 ? ' ' : 'a' + (i % 26));
  return paste;
}

// The calls in strace's count (-c) of a whole run: its total line.
std::optional<double> TotalCalls(const std::string& path) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.find(" total") == std::string::npos) continue;
    std::istringstream fields(line);
    std::string percent, seconds, perCall, calls;
    if (fields >> percent >> seconds >> perCall >> calls) return std::stod(calls);
  }
  return std::nullopt;
}

// The system calls of a whole run of CREDITME with a paste of `size` bytes
// into its first line, the rest of the script typed after it in the same
// burst once the first screen is complete.
std::optional<double> CallsOfRun(const Context& c, Section& section, std::size_t size, std::size_t firstScreen) {
  const Subject s = Creditme(c.o);
  const std::string dir = c.Dir("paste-calls");
  const std::string counts = dir + "/strace.out";
  std::vector<std::string> argv = {kStrace, "-c", "-o", counts, "--"};
  argv.insert(argv.end(), s.argv.begin(), s.argv.end());
  Prepare(s, dir);
  BenchTerminal t({argv, dir});
  if (!t.PumpUntil(firstScreen)) {
    section.Problem("creditme under strace: no first screen");
    return std::nullopt;
  }
  if (!TypeToExit(t, section, s, PasteOf(size) + "\r" + s.script.substr(kValues[0].size() + 1), " under strace",
                  kLong)) {
    return std::nullopt;
  }
  const std::optional<double> calls = TotalCalls(counts);
  if (!calls) section.Problem("strace gave no count of the calls");
  return calls;
}

std::optional<Taken> PasteOnce(const Context& c, Section& section, std::size_t size) {
  const Subject s = Creditme(c.o);
  const std::unique_ptr<BenchTerminal> started = AtFirstScreen(s, c.Dir("paste"), section);
  if (!started) return std::nullopt;
  BenchTerminal& t = *started;
  const std::string paste = PasteOf(size);
  const std::uint64_t cpu = t.CpuNs();
  const Clock::time_point sent = Clock::now();
  if (!t.SendTaken(paste, kLong)) {
    section.Problem(Fmt("creditme: a paste of %zu bytes was not taken", size));
    return std::nullopt;
  }
  const Taken taken{Microseconds(Clock::now() - sent) / 1e3, static_cast<double>(t.CpuNs() - cpu) / 1e6};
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
    if (ms.empty()) return section;
    const double kb = static_cast<double>(size) / 1000;
    perKb.push_back(Median(ms) / kb);
    section.Add(size == sizes.back() ? "paste.time" : "", Fmt("creditme: %s bytes taken", Thousands(size).c_str()),
                Fmt("%.1f ms (%.1f us per kB); CPU %.1f ms", Median(ms), 1e3 * perKb.back(), Median(cpu)), Median(ms));
  }
  section.Add("paste.linear", "creditme: time per kB of the largest paste, to that of the smallest",
              Fmt("%.2f x", perKb.back() / perKb.front()), perKb.back() / perKb.front());

  if (access(kStrace, X_OK) != 0) {
    section.Problem(std::string("no ") + kStrace + " (scripts/run-bench installs strace)");
    return section;
  }
  const std::optional<std::string> first = Calibrate(Creditme(c.o), c.Dir("paste-calls"), section);
  if (!first) return section;
  std::vector<double> calls;
  for (const std::size_t size : sizes) {
    const std::optional<double> n = CallsOfRun(c, section, size, first->size());
    if (!n) return section;
    calls.push_back(*n);
  }
  // Per byte, between the smallest and the middle size and between the
  // middle and the largest: a rate that rises is a cost that is not linear.
  const auto rate = [&](std::size_t a, std::size_t b) {
    return (calls[b] - calls[a]) / static_cast<double>(sizes[b] - sizes[a]);
  };
  section.Add("paste.syscalls",
              Fmt("creditme: system calls per pasted byte, %s to %s bytes", Thousands(sizes[0]).c_str(),
                  Thousands(sizes[1]).c_str()),
              Fmt("%.3f (%s calls in the run of %s bytes, %s in that of %s)", rate(0, 1),
                  Thousands(static_cast<std::uint64_t>(calls[1])).c_str(), Thousands(sizes[1]).c_str(),
                  Thousands(static_cast<std::uint64_t>(calls[0])).c_str(), Thousands(sizes[0]).c_str()),
              rate(0, 1));
  section.Add("paste.syscalls_linear",
              Fmt("creditme: system calls per pasted byte, %s to %s bytes", Thousands(sizes[1]).c_str(),
                  Thousands(sizes[2]).c_str()),
              Fmt("%.3f (%s calls in the run of %s bytes)", rate(1, 2),
                  Thousands(static_cast<std::uint64_t>(calls[2])).c_str(), Thousands(sizes[2]).c_str()),
              rate(1, 2));
  return section;
}

}  // namespace bench
