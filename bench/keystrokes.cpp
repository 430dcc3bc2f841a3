// Keys typed one at a time, each after the last echo is complete: what the
// echo costs in bytes, writes and CPU, and the round trip from the key to
// its echo.
#include <memory>
#include <string>
#include <vector>

#include "bench/bench.h"

namespace bench {

namespace {

struct Typing {
  int fields = 1;
  int perField = 1;
  std::string between;  // sent (untimed) after each field but the last
  std::string finish;   // ends the run
  // The key typed in column 80 (counting from 0) is counted apart: the
  // renderer never leans on the terminal's own wrap, so its echo carries
  // the cursor's move to the next row.
  int wrapAt = -1;
};

void Keys(const Context& c, Section& section, const Subject& s, const Typing& typing, bool kit) {
  std::vector<double> latencies;
  std::uint64_t cpu = 0, bytes = 0, writes = 0;
  std::size_t keys = 0, notOneByte = 0, wrapKeys = 0, wrapBytes = 0;
  for (int run = 0; run < c.o.keyRuns; ++run) {
    const std::unique_ptr<BenchTerminal> started = AtFirstScreen(s, c.Dir("keys"), section);
    if (!started) return;
    BenchTerminal& t = *started;
    for (int field = 0; field < typing.fields; ++field) {
      const std::uint64_t cpuBefore = t.CpuNs();
      for (int k = 0; k < typing.perField; ++k) {
        const std::size_t before = t.Raw().size();
        const ProcessIo io = t.Io();
        const Clock::time_point sent = Clock::now();
        t.Send(std::string(1, static_cast<char>('a' + (k % 26))));
        t.PumpUntil(before + 1);
        if (!t.WaitIdle(io.rchar + 1)) {
          section.Problem(s.label + ": a key was not answered");
          return;
        }
        latencies.push_back(Microseconds(t.LastArrival() - sent));
        const std::size_t got = t.Raw().size() - before;
        const std::uint64_t w = t.Io().syscw - io.syscw;
        if (k == typing.wrapAt) {
          wrapBytes += got;
          ++wrapKeys;
          continue;
        }
        bytes += got;
        writes += w;
        if (got != 1 || w != 1) ++notOneByte;
        ++keys;
      }
      cpu += t.CpuNs() - cpuBefore;
      if (field + 1 < typing.fields) {
        t.SendTaken(typing.between);
      }
    }
    TypeToExit(t, section, s, typing.finish);
  }
  if (keys == 0) return;
  const double n = static_cast<double>(keys);
  const std::string who = s.label + ": ";
  section.Add(
      "", who + "bytes and write calls per key",
      Fmt("%.2f bytes, %.2f writes (%zu keys)", static_cast<double>(bytes) / n, static_cast<double>(writes) / n, keys));
  section.Add(kit ? "keys.not_one_byte" : "", who + "keys not echoed as one byte in one write",
              Fmt("%zu of %zu", notOneByte, keys), static_cast<double>(notOneByte));
  section.Add("", who + "CPU per key", Fmt("%.1f us", static_cast<double>(cpu) / 1e3 / n));
  section.Add("", who + "round trip from key to echo, median (p90)",
              Fmt("%.1f us (%.1f us)", Median(latencies), Percentile(latencies, 0.9)));
  if (wrapKeys > 0) {
    section.Add("", who + "the key typed in column 80 (the echo and the move to the next row)",
                Fmt("%.0f bytes (%zu keys)", static_cast<double>(wrapBytes) / static_cast<double>(wrapKeys), wrapKeys));
  }
}

}  // namespace

Section Keystrokes(const Context& c) {
  Section section{"Echoed keystrokes", "Typed one at a time, each after the last echo is complete."};
  // 46 keys fill the row from column 35 to 80.
  Keys(c, section, Creditme(c.o), {4, 46, "\r", "\rY\r", 45}, true);
  if (c.o.compare) {
    Keys(c, section, DialogForm(c.o), {4, 38, "\x0e", "\r"}, false);
    Keys(c, section, WhiptailBox(c.o), {1, 60, "", "\r"}, false);
  }
  return section;
}

}  // namespace bench
