// Timed runs: from the start to the first complete screen (its bytes those
// of a calibration run), then the script typed ahead in one burst, to the
// end. Each program is measured against the limit program, a whole run
// against the limit's on the same file system; the runs are interleaved so
// that whatever else the machine does falls on all alike. The peak memory
// of the same runs, beside /bin/true started the same way.
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench.h"

namespace bench {

namespace {

struct Timed {
  Subject subject;
  std::string key;  // the targets' name of the program: "creditme", "intronotice", none for the others
  bool onTmpfs = false;
  std::string dir;
  std::string expected{};  // the calibrated first screen
  std::vector<int> run{};  // which round of the runs each figure is from
  // Microseconds for first and whole, milliseconds for cpu. A failed run adds to none of them, so
  // the three stay equally long.
  std::vector<double> first{}, whole{}, cpu{};
  long maxRssKb = 0;
  std::size_t bytes = 0;  // sent in a whole run
  int failures = 0;
  int mismatches = 0;
};

// The ratio of each run's first screen to the limit's in the same round,
// run just before it: what the machine did meanwhile falls on both.
std::vector<double> Paired(const Timed& p, const Timed& limit) {
  std::vector<double> ratios;
  std::size_t l = 0;
  for (std::size_t i = 0; i < p.run.size(); ++i) {
    while (l < limit.run.size() && limit.run[l] < p.run[i]) ++l;
    if (l < limit.run.size() && limit.run[l] == p.run[i]) ratios.push_back(p.first[i] / limit.first[l]);
  }
  return ratios;
}

// The largest of three runs, as the programs' own figure is also the largest of their runs.
long TrueRss(const Context& c) {
  long most = 0;
  for (int i = 0; i < 3; ++i) {
    BenchTerminal t({{"/bin/true"}, c.work});
    t.WaitExit();
    most = std::max(most, t.Usage().ru_maxrss);
  }
  return most;
}

}  // namespace

Section TimedRuns(const Context& c) {
  Section section{
      "Start to first complete screen, and a whole scripted run",
      Fmt("Medians of %d runs. The script is typed ahead in one burst once the first screen is complete: "
          "four values and Y for CREDITME%s, one key for INTRONOTICE and the limit program%s.",
          c.o.runs, c.o.compare ? " and dialog's form" : "", c.o.compare ? ", one value for whiptail" : "")};
  std::vector<Timed> all;
  const auto add = [&](Subject s, std::string key, bool onTmpfs, const std::string& name) {
    if (onTmpfs && c.memoryWork.empty()) return;
    all.push_back({std::move(s), std::move(key), onTmpfs, c.Dir("timed-" + name, onTmpfs)});
  };
  add(Limit(c.o.limit, "limit (single write, static)"), "", false, "limit");
  if (!c.o.limitShared.empty()) add(Limit(c.o.limitShared, "limit on the shared libc"), "", false, "limit-shared");
  add(Creditme(c.o), "creditme", false, "creditme");
  add(Intronotice(c.o), "intronotice", false, "intronotice");
  add(Limit(c.o.limit, "limit, SPONSOR on tmpfs"), "", true, "limit");
  add(Creditme(c.o), "creditme", true, "creditme");
  add(Intronotice(c.o), "intronotice", true, "intronotice");
  if (c.o.compare) {
    add(DialogForm(c.o), "dialog", false, "dialog");
    add(WhiptailBox(c.o), "", false, "whiptail");
  }
  for (Timed& p : all) {
    if (p.onTmpfs) p.subject.label += p.key.empty() ? "" : ", SPONSOR on tmpfs";
    const std::optional<std::string> first = Calibrate(p.subject, p.dir, section);
    if (!first) return section;
    p.expected = *first;
  }
  const double loadBefore = LoadAverage();
  for (int run = 0; run < c.o.runs; ++run) {
    for (Timed& p : all) {
      Prepare(p.subject, p.dir);
      BenchTerminal t({p.subject.argv, p.dir});
      const bool shown = t.PumpUntil(p.expected.size());
      const double firstUs = Microseconds(t.LastArrival() - t.StartTime());
      const bool same = t.Raw().compare(0, p.expected.size(), p.expected) == 0;
      if (shown) t.Send(p.subject.script);
      if (!shown || t.WaitExit() != 0) {
        ++p.failures;
        continue;
      }
      if (!same) ++p.mismatches;
      p.run.push_back(run);
      p.first.push_back(firstUs);
      p.whole.push_back(Microseconds(t.EndTime() - t.StartTime()));
      p.cpu.push_back(CpuMs(t.Usage()));
      p.maxRssKb = std::max(p.maxRssKb, t.Usage().ru_maxrss);
      p.bytes = t.Raw().size();
    }
  }
  section.note += Fmt(" The machine's load average (over a minute, %u cores) was %.2f before the runs and %.2f after.",
                      std::thread::hardware_concurrency(), loadBefore, LoadAverage());
  const Timed& limit = all[0];
  const auto limitOn = [&](const Timed& p) -> const Timed& {
    for (const Timed& l : all) {
      if (p.onTmpfs && l.onTmpfs && l.key.empty()) return l;
    }
    return limit;
  };
  long dialogRss = 0;
  for (const Timed& p : all) {
    if (p.failures > 0) section.Problem(Fmt("%s: %d of %d runs failed", p.subject.label.c_str(), p.failures, c.o.runs));
    if (p.mismatches > 0) {
      section.Problem(Fmt("%s: the first screen differed from the calibration run in %d runs", p.subject.label.c_str(),
                          p.mismatches));
    }
    if (p.key == "dialog") dialogRss = p.maxRssKb;
  }
  const double limitFirst = Median(limit.first);
  for (const Timed& p : all) {
    const bool kit = p.key == "creditme" || p.key == "intronotice";
    const std::string& who = p.subject.label;
    const double first = Median(p.first);
    if (!p.onTmpfs) {
      const std::vector<double> ratios = Paired(p, limit);
      section.Add(kit ? "first_screen." + p.key : "", who + ": first complete screen, to the static limit's",
                  Fmt("%.0f us: %.2f x; the runs' own ratios %.2f to %.2f (10th to 90th percentile)", first,
                      first / limitFirst, Percentile(ratios, 0.1), Percentile(ratios, 0.9)),
                  first / limitFirst);
    }
    const double whole = Median(p.whole);
    const double reference = Median(limitOn(p).whole);
    section.Add(kit ? "whole_run." + p.key : "",
                who + (p.onTmpfs || !kit ? "" : ", SPONSOR on " + c.workFs) +
                    ": whole run, to the limit's on the same file system",
                Fmt("%.0f us: %.2f x; CPU %.2f ms; %s bytes sent", whole, whole / reference, Median(p.cpu),
                    Thousands(p.bytes).c_str()),
                whole / reference);
  }
  section.Add("", "/bin/true started the same way: peak memory (ru_maxrss)", Fmt("%ld KiB", TrueRss(c)));
  for (const Timed& p : all) {
    if (p.onTmpfs) continue;
    const bool kit = p.key == "creditme" || p.key == "intronotice";
    if (kit && dialogRss > 0) {
      section.Add("memory.to_dialog", p.subject.label + ": peak memory, to dialog's form's",
                  Fmt("%ld KiB: %.2f x", p.maxRssKb, static_cast<double>(p.maxRssKb) / static_cast<double>(dialogRss)),
                  static_cast<double>(p.maxRssKb) / static_cast<double>(dialogRss));
    } else {
      section.Add("", p.subject.label + ": peak memory (ru_maxrss)", Fmt("%ld KiB", p.maxRssKb));
    }
  }
  return section;
}

}  // namespace bench
