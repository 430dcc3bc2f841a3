// What the benchmark's scenarios share: the options, the programs they run
// and how a run of each is typed, the rows they return, and the one table
// of targets (targets.cpp) the rows are judged by.
//
// Each scenario (one file each) runs its programs in its own directories
// and returns its section of the report. A run checks only its exit status
// and, where it is timed to its first screen, that the screen's bytes are
// those of an untimed calibration run: what the screens show is the
// end-to-end tests' to judge.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_terminal.h"

namespace bench {

struct Options {
  std::string creditme = "build-run/creditme";
  std::string intronotice = "build-run/intronotice";
  std::string limit = "build-bench/limit-screen";
  std::string limitShared;        // the limit on the shared libc, for scale; none when empty
  std::string work;               // scratch directory; made under /tmp when empty
  std::string doc;                // the page whose generated part is replaced; none when empty
  std::vector<std::string> only;  // the scenarios to run; all when empty
  int runs = 200;
  int keyRuns = 2;
  std::uint64_t bigBytes = 1ull << 30;
  int bigRuns = 5;
  int endRuns = 20;
  bool big = true;
  // dialog and whiptail beside the kit, for scale.
  bool compare = false;
  std::string dialog = "/usr/bin/dialog";
  std::string whiptail = "/usr/bin/whiptail";
};

// Where the scenarios run.
struct Context {
  Options o;
  std::string work;        // the scratch directory
  std::string workFs;      // what it is on
  std::string memoryWork;  // on tmpfs, where fsync costs nothing; empty without one

  // A fresh directory `name` under `work` (or under `memoryWork`).
  [[nodiscard]] std::string Dir(const std::string& name, bool inMemory = false) const;
};

// One figure. `key` names its target in the table, if it has one; `value`
// is what the target is judged on and `figure` what the report shows.
struct Row {
  std::string key;
  std::string what;
  std::string figure;
  double value = 0;
};

struct Section {
  std::string title;
  std::string note;
  std::vector<Row> rows{};
  std::vector<std::string> problems{};  // what went wrong in its runs

  void Add(std::string key, std::string what, std::string figure, double value = 0);
  void Problem(const std::string& what);
};

// The scenarios, in the report's order.
Section ScreenBytes(const Context& c);
Section Keystrokes(const Context& c);
Section TimedRuns(const Context& c);
Section Instructions(const Context& c);
Section WaitingForAKey(const Context& c);
Section LongLine(const Context& c);
Section Paste(const Context& c);
Section RunEnd(const Context& c);

// A target: the row `key` meets it when its value is at most `most`.
struct Target {
  std::string_view key;
  double most;
  std::string_view says;
};
const Target* FindTarget(std::string_view key);

// --- The programs and how a run of each is typed ---

struct Subject {
  std::string label;
  std::vector<std::string> argv;
  std::string script;        // typed ahead in one burst once the first screen is complete
  bool needsRecord = false;  // a SPONSOR to show
  bool keepSponsor = false;  // the directory's SPONSOR as it is
};
Subject Creditme(const Options& o);
Subject Intronotice(const Options& o);
Subject Limit(const std::string& path, std::string label);
Subject DialogForm(const Options& o);
Subject WhiptailBox(const Options& o);

// The values the runs type, and SPONSOR as CREDITME writes them.
extern const std::vector<std::string> kValues;
std::string Record();
// Makes the directory ready for a run of `s`.
void Prepare(const Subject& s, const std::string& dir);
// Prepares `dir` and starts `s` there, waiting for its first screen; none,
// with the problem noted, when it does not come.
std::unique_ptr<BenchTerminal> AtFirstScreen(const Subject& s, const std::string& dir, Section& section,
                                             bool answersTypeQuery = true, Timeout timeout = Timeout{10000});
// Types `keys` and waits for the exit; false, with the problem noted (and
// `when` after it), when the status is not 0.
bool TypeToExit(BenchTerminal& t, Section& section, const Subject& s, std::string_view keys,
                const std::string& when = "", Timeout timeout = Timeout{20000});
// An untimed run's first screen, as the program sent it; none when the run
// failed.
std::optional<std::string> Calibrate(const Subject& s, const std::string& dir, Section& section,
                                     Timeout timeout = Timeout{10000});

// --- Figures ---

double Microseconds(Clock::duration d);
double Median(std::vector<double> v);
double Percentile(std::vector<double> v, double p);
// The machine's load average over the last minute (/proc/loadavg).
double LoadAverage();
double CpuMs(const rusage& u);
std::string Fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Thousands(std::uint64_t n);
// Says on stderr how far the run has got.
void Progress(const std::string& what);

}  // namespace bench
