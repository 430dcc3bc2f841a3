/*
 * Gives the scenarios their shared steps: each program's command line and keystrokes, the way from
 * an emptied directory to an ended run, and the arithmetic and text of the figures. A Subject goes
 * through AtFirstScreen, which prepares the directory and starts the program, and then through
 * TypeToExit, which sends the closing keys and checks the status; Calibrate joins the two. What
 * goes wrong is noted in the Section passed along, so a caller has only the result to test.
 */
#include "bench/bench.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace bench {

namespace fs = std::filesystem;

// Deletes what an earlier call with the same name left, so a directory still in use must not be
// asked for again. Without a memoryWork, inMemory quietly yields a directory under work.
std::string Context::Dir(const std::string& name, bool inMemory) const {
  std::string dir = (inMemory && !memoryWork.empty() ? memoryWork : work) + "/" + name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

void Section::Add(std::string key, std::string what, std::string figure, double value) {
  rows.push_back({std::move(key), std::move(what), std::move(figure), value});
}

void Section::Problem(const std::string& what) {
  problems.push_back(what);
  std::fprintf(stderr, "kit-bench: %s\n", what.c_str());
}

// ------------------------------------------------------------ the programs

const std::vector<std::string> kValues = {"JOHN Q PUBLIC", "123 MAIN STREET", "SPRINGFIELD, IL 62701", "555-0100"};

// With these values the same 65 bytes as kRecord in limit_screen.c; a change to kValues needs the
// same change there.
std::string Record() {
  std::string record;
  for (const std::string& v : kValues) record += v + "\r\n";
  return record;
}

Subject Creditme(const Options& o) {
  std::string script;
  for (const std::string& v : kValues) script += v + "\r";
  return {"creditme", {o.creditme}, script + "Y\r"};
}

Subject Intronotice(const Options& o) { return {"intronotice", {o.intronotice}, "x", true}; }

// The limit reads a single byte, so one CR ends its run.
Subject Limit(const std::string& path, std::string label) { return {std::move(label), {path}, "\r"}; }

// The four fields, each label on its row and a field of 40 columns from
// column 20; Ctrl-N goes to the next field, Enter is OK.
Subject DialogForm(const Options& o) {
  Subject s{"dialog --form", {o.dialog, "--form", "PLEASE ENTER THE FOLLOWING INFORMATION", "14", "70", "4"}, ""};
  int row = 0;
  for (const char* label : {"Full name:", "Street address:", "City, state, zip:", "Phone number:"}) {
    const std::string at = std::to_string(++row);
    // In dialog's order: the label with its row and column, the initial text with its row and
    // column, the field's width, and the input limit, where 0 means the width.
    s.argv.insert(s.argv.end(), {label, at, "1", "", at, "20", "40", "0"});
  }
  for (std::size_t i = 0; i < kValues.size(); ++i) s.script += kValues[i] + (i + 1 < kValues.size() ? "\x0e" : "\r");
  return s;
}

Subject WhiptailBox(const Options& o) {
  return {
      "whiptail --inputbox", {o.whiptail, "--inputbox", "Your full name on one line", "8", "78"}, kValues[0] + "\r"};
}

void Prepare(const Subject& s, const std::string& dir) {
  const std::string sponsor = dir + "/SPONSOR";
  // Wins over needsRecord: LongLine sets it on INTRONOTICE's subject, whose long file would
  // otherwise be replaced by the short record.
  if (s.keepSponsor) return;
  if (s.needsRecord) {
    std::ofstream(sponsor, std::ios::binary | std::ios::trunc) << Record();
  } else {
    fs::remove(sponsor);
  }
}

std::unique_ptr<BenchTerminal> AtFirstScreen(const Subject& s, const std::string& dir, Section& section,
                                             bool answersTypeQuery, Timeout timeout) {
  Prepare(s, dir);
  auto t = std::make_unique<BenchTerminal>(Start{s.argv, dir, answersTypeQuery});
  // A read target of 0 asks for no input to be taken, only for the output to settle.
  if (!t->WaitIdle(0, timeout)) {
    section.Problem(s.label + ": no first screen");
    return nullptr;
  }
  return t;
}

bool TypeToExit(BenchTerminal& t, Section& section, const Subject& s, std::string_view keys, const std::string& when,
                Timeout timeout) {
  t.Send(keys);
  if (const int status = t.WaitExit(timeout); status != 0) {
    section.Problem(Fmt("%s: exit status %d%s", s.label.c_str(), status, when.c_str()));
    return false;
  }
  return true;
}

std::optional<std::string> Calibrate(const Subject& s, const std::string& dir, Section& section, Timeout timeout) {
  const std::unique_ptr<BenchTerminal> t = AtFirstScreen(s, dir, section, true, timeout);
  if (!t) return std::nullopt;
  // Copied before the keys go out, since the raw output keeps growing until the exit.
  std::string first = t->Raw();
  if (!TypeToExit(*t, section, s, s.script)) return std::nullopt;
  return first;
}

// ---------------------------------------------------------------- figures

double Microseconds(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Takes a value that occurs, without interpolating: of 10 values, p = 0.9 gives index 9, the
// largest. The cap keeps p = 1 inside the vector.
double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

double LoadAverage() {
  std::ifstream in("/proc/loadavg");
  double load = 0;
  in >> load;
  return load;
}

double CpuMs(const rusage& u) {
  return (static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3) +
         (static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3);
}

std::string Fmt(const char* format, ...) {
  // Longer text is cut to 511 characters.
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

std::string Thousands(std::uint64_t n) {
  std::string digits = std::to_string(n);
  // Works from the right, so that a comma never shifts a place still to be filled: 1234567 becomes
  // 1234,567 and then 1,234,567.
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<std::size_t>(i), ",");
  return digits;
}

void Progress(const std::string& what) {
  // Set by the first call, so the times count from the first scenario and not from the program's
  // start.
  static const Clock::time_point start = Clock::now();
  std::fprintf(stderr, "kit-bench: %6.1f s  %s\n", Microseconds(Clock::now() - start) / 1e6, what.c_str());
}

}  // namespace bench
