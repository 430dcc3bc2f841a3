// The instructions each program runs from its start to its first wait for
// a key, the first screen sent, counted by valgrind's callgrind: unlike a
// time, the count is the same run after run and on a loaded machine. The
// kit waits in poll, the limit in read; callgrind writes its count when
// that call is first reached, and the key is typed only once it has.
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench.h"

namespace bench {

namespace {

constexpr const char* kValgrind = "/usr/bin/valgrind";
constexpr int kRuns = 3;

// The count in a dump of callgrind's, once it is written whole; none
// before.
std::optional<double> Totals(const std::string& path) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("totals: ", 0) == 0) return std::stod(line.substr(8));
  }
  return std::nullopt;
}

std::optional<double> CountOnce(const Subject& s, const std::string& dir, const char* waitCall, Section& section) {
  Prepare(s, dir);
  const std::string out = dir + "/callgrind.out";
  const std::string first = out + ".1";  // the count at the first wait
  std::vector<std::string> argv = {kValgrind,
                                   "-q",
                                   "--tool=callgrind",
                                   "--log-file=" + dir + "/valgrind.log",
                                   "--callgrind-out-file=" + out,
                                   std::string("--dump-before=") + waitCall};
  argv.insert(argv.end(), s.argv.begin(), s.argv.end());
  BenchTerminal t({argv, dir});
  std::optional<double> count;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
  while (!(count = Totals(first)) && Clock::now() < deadline && t.Pump(Timeout{5})) {
  }
  if (!count) {
    section.Problem(s.label + ": callgrind gave no count before the first wait");
    return std::nullopt;
  }
  if (!TypeToExit(t, section, s, s.script, " under callgrind", Timeout{30000})) return std::nullopt;
  return count;
}

struct Counted {
  double median = 0;
  double least = 0;
  double most = 0;
};

std::optional<Counted> Count(const Context& c, const Subject& s, const char* waitCall, Section& section) {
  std::vector<double> counts;
  for (int run = 0; run < kRuns; ++run) {
    if (const auto n = CountOnce(s, c.Dir("instructions"), waitCall, section)) counts.push_back(*n);
  }
  if (counts.empty()) return std::nullopt;
  return Counted{Median(counts), *std::min_element(counts.begin(), counts.end()),
                 *std::max_element(counts.begin(), counts.end())};
}

std::string Spread(const Counted& n) {
  if (n.least == n.most) return Fmt("the same in each of %d runs", kRuns);
  return Fmt("%s to %s in %d runs", Thousands(static_cast<std::uint64_t>(n.least)).c_str(),
             Thousands(static_cast<std::uint64_t>(n.most)).c_str(), kRuns);
}

}  // namespace

Section Instructions(const Context& c) {
  Section section{"Instructions to the first screen",
                  "Counted by callgrind from the program's first instruction to its first wait for a key, the "
                  "first screen sent; the count does not depend on the machine's load."};
  if (access(kValgrind, X_OK) != 0) {
    section.Problem(std::string("no ") + kValgrind + " (scripts/run-bench installs valgrind)");
    return section;
  }
  const auto limit = Count(c, Limit(c.o.limit, "limit (single write, static)"), "read", section);
  if (!limit) return section;
  section.Add("", "limit (single write, static)",
              Fmt("%s instructions (%s)", Thousands(static_cast<std::uint64_t>(limit->median)).c_str(),
                  Spread(*limit).c_str()));
  for (const Subject& s : {Creditme(c.o), Intronotice(c.o)}) {
    const auto n = Count(c, s, "poll", section);
    if (!n) continue;
    section.Add("first_instructions." + s.label, s.label + ": to the limit's",
                Fmt("%s instructions (%s): %.2f x", Thousands(static_cast<std::uint64_t>(n->median)).c_str(),
                    Spread(*n).c_str(), n->median / limit->median),
                n->median / limit->median);
  }
  return section;
}

}  // namespace bench
