// What a program costs while it waits for a key: its CPU time and what it
// sends in 2 s of waiting, and the CPU of the whole run.
#include <memory>
#include <string>

#include "bench/bench.h"

namespace bench {

namespace {

void Wait(const Context& c, Section& section, const Subject& s, const std::string& key, const std::string& end,
          bool judged) {
  const std::unique_ptr<BenchTerminal> started = AtFirstScreen(s, c.Dir("waiting"), section);
  if (!started) return;
  BenchTerminal& t = *started;
  const std::size_t before = t.Raw().size();
  const std::uint64_t cpu0 = t.CpuNs();
  const Clock::time_point until = Clock::now() + std::chrono::seconds(2);
  while (Clock::now() < until) t.Pump(std::chrono::duration_cast<Timeout>(until - Clock::now()) + Timeout{1});
  const double waitMs = static_cast<double>(t.CpuNs() - cpu0) / 1e6;
  const std::size_t sent = t.Raw().size() - before;
  t.Send(end);
  t.WaitExit();
  section.Add(judged ? "waiting.cpu" : "", s.label + ": CPU in 2 s of waiting for a key",
              Fmt("%.3f ms; %zu bytes sent meanwhile", waitMs, sent), waitMs);
  section.Add(key, s.label + ": CPU of the whole run (getrusage)", Fmt("%.2f ms", CpuMs(t.Usage())), CpuMs(t.Usage()));
}

}  // namespace

Section WaitingForAKey(const Context& c) {
  Section section{"Waiting for a key", ""};
  Wait(c, section, Intronotice(c.o), "waiting.whole_cpu", "x", true);
  // Ctrl-C ends CREDITME at its first prompt.
  Wait(c, section, Creditme(c.o), "", "\x03", true);
  if (c.o.compare) {
    Wait(c, section, DialogForm(c.o), "", "\r", false);
    Wait(c, section, WhiptailBox(c.o), "", "\r", false);
  }
  return section;
}

}  // namespace bench
