// The end of a run: the time from the key that ends CREDITME (the Enter
// after Y) to its exit, with a terminal that answers queries as xterm does
// and with one that never answers: the kit asks nothing, so the end waits
// for nothing on either. SPONSOR is on
// tmpfs where there is one, so that the figure is the end's own and not the
// disk's; the limit program's end, from its one key, is the floor.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench.h"

namespace bench {

namespace {

// The time from the last key to the exit, each run typed up to that key
// and waited on.
std::vector<double> Ends(const Context& c, Section& section, const Subject& s, bool answers, int runs) {
  std::vector<double> ms;
  const std::string lead = s.script.substr(0, s.script.size() - 1);
  for (int run = 0; run < runs; ++run) {
    const std::unique_ptr<BenchTerminal> started = AtFirstScreen(s, c.Dir("run-end", true), section, answers);
    if (!started) break;
    BenchTerminal& t = *started;
    if (!t.SendTaken(lead)) {
      section.Problem(s.label + ": the script was not taken");
      break;
    }
    const Clock::time_point sent = Clock::now();
    if (!TypeToExit(t, section, s, s.script.substr(lead.size()))) break;
    ms.push_back(Microseconds(t.EndTime() - sent) / 1e3);
  }
  return ms;
}

}  // namespace

Section RunEnd(const Context& c) {
  Section section{"The end of a run", Fmt("From the last key to the exit, SPONSOR on %s; median and most of %d runs.",
                                          c.memoryWork.empty() ? c.workFs.c_str() : "tmpfs", c.o.endRuns)};
  const auto add = [&section](const std::string& key, const std::string& what, const std::vector<double>& ms) {
    if (ms.empty()) return;
    const double most = *std::max_element(ms.begin(), ms.end());
    section.Add(key, what, Fmt("%.2f ms (most %.2f ms)", Median(ms), most), most);
  };
  add("", "limit: its key to its exit", Ends(c, section, Limit(c.o.limit, "limit"), true, c.o.endRuns));
  add("run_end.answered", "creditme: a terminal that answers queries",
      Ends(c, section, Creditme(c.o), true, c.o.endRuns));
  add("run_end.silent", "creditme: a terminal that never answers", Ends(c, section, Creditme(c.o), false, c.o.endRuns));
  return section;
}

}  // namespace bench
