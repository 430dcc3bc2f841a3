// The kit's benchmark. Runs CREDITME and INTRONOTICE in an 80x25
// pseudo-terminal beside a single-write program and dialog/whiptail, and
// prints what each sends to draw its screens, how it echoes keys, how fast
// it starts, what it costs while it waits, how it reads a 1 GiB line and
// how much memory it takes; then which targets are met.
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pty_session.h"

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------- options

struct Options {
  std::string creditme = "build/creditme";
  std::string intronotice = "build/intronotice";
  std::string limit = "build-bench/limit-screen";
  std::string limitShared;  // the limit on the shared libc, for scale; none when empty
  std::string dialog = "/usr/bin/dialog";
  std::string whiptail = "/usr/bin/whiptail";
  std::string work;  // scratch directory; made under /tmp when empty
  int runs = 200;
  int keyRuns = 2;
  std::uint64_t bigBytes = 1ull << 30;
  int bigRuns = 5;
  bool big = true;
};

[[noreturn]] void Usage(int status = 2) {
  std::fprintf(status == 0 ? stdout : stderr,
               "usage: kit-bench [--creditme PATH] [--intronotice PATH] [--limit PATH] [--limit-shared PATH]\n"
               "                 [--runs N] [--key-runs N] [--big-mib N] [--big-runs N] [--no-big] [--work DIR]\n");
  std::exit(status);
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage();
      return argv[++i];
    };
    if (a == "--creditme")
      o.creditme = value();
    else if (a == "--intronotice")
      o.intronotice = value();
    else if (a == "--limit")
      o.limit = value();
    else if (a == "--limit-shared")
      o.limitShared = value();
    else if (a == "--dialog")
      o.dialog = value();
    else if (a == "--whiptail")
      o.whiptail = value();
    else if (a == "--work")
      o.work = value();
    else if (a == "--runs")
      o.runs = std::max(5, std::atoi(value().c_str()));
    else if (a == "--key-runs")
      o.keyRuns = std::max(1, std::atoi(value().c_str()));
    else if (a == "--big-mib")
      o.bigBytes = std::strtoull(value().c_str(), nullptr, 10) << 20;
    else if (a == "--big-runs")
      o.bigRuns = std::max(1, std::atoi(value().c_str()));
    else if (a == "--no-big")
      o.big = false;
    else if (a == "--help")
      Usage(0);
    else
      Usage();
  }
  return o;
}

// ------------------------------------------------------------- statistics

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

double CpuMs(const rusage& u) {
  return (static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3) +
         (static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3);
}

std::string Fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Fmt(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

std::string Thousands(std::uint64_t n) {
  std::string digits = std::to_string(n);
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<std::size_t>(i), ",");
  return digits;
}

// ------------------------------------------------------------ lower bounds

struct TextRun {
  int column;
  int row;
  std::string text;
};

std::string Cup(int column, int row) {
  if (column == 1 && row == 1) return "\x1b[H";
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

// The fewest bytes that draw `runs`: their characters, one cursor
// positioning each, and a colour set and a clear when the screen is drawn
// from nothing.
struct Bound {
  std::size_t bytes = 0;
  std::string arithmetic;
};

Bound LowerBound(const std::vector<TextRun>& runs, const std::string& colour, bool clear) {
  std::size_t visible = 0;
  std::size_t moves = 0;
  for (const TextRun& r : runs) {
    visible += r.text.size();
    moves += Cup(r.column, r.row).size();
  }
  Bound b;
  b.bytes = visible + moves + colour.size() + (clear ? 4 : 0);
  b.arithmetic = Fmt("%zu visible + %zu (%zu CUP)", visible, moves, runs.size());
  if (!colour.empty()) {
    std::string shown = colour;
    shown.replace(0, 1, "ESC");
    b.arithmetic += Fmt(" + %zu %s", colour.size(), shown.c_str());
  }
  if (clear) b.arithmetic += " + 4 ESC[2J";
  return b;
}

// ------------------------------------------------------------ the programs

const std::vector<TextRun> kEntryTexts = {
    {2, 4, "THIS PROGRAM ENABLES YOU TO ENTER YOUR NAME AS "},
    {2, 5, "THE INTRODUCING USER WHEN YOU PASS AROUND THIS SHAREWARE. "},
    {2, 6, "IT ENABLES APPRECIATIVE USERS TO SEND YOU $15 FOR INTRODUCTION."},
    {2, 8, "PLEASE ENTER THE FOLLOWING INFORMATION"},
};
const std::vector<TextRun> kPrompts = {
    {2, 10, "Your full name on one line --> : "},
    {2, 12, "Your street address ---------> : "},
    {2, 14, "Your city, state and zipcode > : "},
    {2, 16, "Your phone number -----------> : "},
};
const TextRun kQuestion = {10, 18, "IS THE ABOVE INFORMATION CORRECT? <Y/N>: "};
const std::vector<std::string> kValues = {"JOHN Q PUBLIC", "123 MAIN STREET", "SPRINGFIELD, IL 62701", "555-0100"};
const std::string kYellowOnBlue = "\x1b[93;44m";

std::vector<TextRun> NoticeTexts() {
  return {
      {4, 5, "THIS SHAREWARE VERSION OF HARBORLEDGER(tm) WAS INTRODUCED TO YOU BY THE"},
      {4, 6, "FOLLOWING PERSON.  IF YOU FIND THE PROGRAM USEFUL, PLEASE SEND $15 DIRECT"},
      {4, 7, "TO HIM/HER AT THE NAME AND ADDRESS BELOW, FOR INTRODUCING YOU THE PROGRAM."},
      {4, 11, "YOUR INITRODUCING USER IS:"},
      {4, 13, kValues[0]},
      {4, 14, kValues[1]},
      {4, 15, kValues[2]},
      {4, 16, kValues[3]},
      {4, 20, "TO BECOME AN INTRODUCING USER YOURSELF, USE CREDITME.EXE TO ENTER YOUR"},
      {4, 21, "NAME AND ADDRESS, THEN DISTRIBUTE YOUR CUSTOMIZED COPY VIA BBS OR DISK."},
      {4, 23, "< press any key to continue >"},
  };
}

std::string CreditmeScript() {
  std::string s;
  for (const std::string& v : kValues) s += v + "\r";
  return s + "Y\r";
}

std::vector<std::string> DialogForm(const std::string& dialog) {
  return {dialog,
          "--form",
          "PLEASE ENTER THE FOLLOWING INFORMATION",
          "14",
          "70",
          "4",
          "Full name:",
          "1",
          "1",
          "",
          "1",
          "20",
          "40",
          "0",
          "Street address:",
          "2",
          "1",
          "",
          "2",
          "20",
          "40",
          "0",
          "City, state, zip:",
          "3",
          "1",
          "",
          "3",
          "20",
          "40",
          "0",
          "Phone number:",
          "4",
          "1",
          "",
          "4",
          "20",
          "40",
          "0"};
}

// Ctrl-N goes to the next field of dialog's form; Enter is OK.
std::string DialogScript() {
  std::string s;
  for (std::size_t i = 0; i < kValues.size(); ++i) s += kValues[i] + (i + 1 < kValues.size() ? "\x0e" : "\r");
  return s;
}

std::vector<std::string> WhiptailBox(const std::string& whiptail) {
  return {whiptail, "--inputbox", "Your full name on one line", "8", "78"};
}

// ------------------------------------------------------------ measurement

struct Step {
  std::string name;
  std::size_t bytes = 0;
  std::uint64_t writes = 0;
  std::string data;
  bool idle = true;
};

// Sends `keys` and waits until the program has taken them and is waiting
// again with all its output in; returns what came back.
Step Exchange(PtySession& s, const std::string& name, const std::string& keys) {
  const std::size_t before = s.Received().size();
  const ProcessIo io = s.Io();
  if (!keys.empty()) s.Send(keys);
  Step step;
  step.name = name;
  step.idle = s.WaitIdle(io.rchar + keys.size());
  step.data = s.Received().substr(before);
  step.bytes = step.data.size();
  step.writes = s.Io().syscw - io.syscw;
  return step;
}

Step FirstStep(PtySession& s, const std::string& name, int timeoutMs = 10000) {
  Step step;
  step.name = name;
  step.idle = s.WaitIdle(0, timeoutMs);
  step.data = s.Received();
  step.bytes = step.data.size();
  step.writes = s.Io().syscw;
  return step;
}

// Says on stderr how far the run has got.
Clock::time_point benchStart = Clock::now();
void Progress(const char* what) {
  std::fprintf(stderr, "kit-bench: %6.1f s  %s\n", Microseconds(Clock::now() - benchStart) / 1e6, what);
}

bool Has(const PtySession& s, const TextRun& r) {
  return s.Text(r.column, r.row, static_cast<int>(r.text.size())) == r.text;
}

struct Check {
  std::vector<std::string> failures;
  void Expect(bool ok, const std::string& what) {
    if (!ok) failures.push_back(what);
  }
};

void Prepare(const std::string& dir) { fs::create_directories(dir); }

void WriteFile(const std::string& path, const std::string& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
}

std::string ReadFile(const std::string& path) {
  std::string out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
  std::fclose(f);
  return out;
}

// ------------------------------------------------------------- the report

struct ScreenRow {
  std::string program;
  std::string screen;
  std::size_t bytes = 0;
  std::string writes;  // a number, or a note when shared with another row
  std::optional<Bound> bound;
  bool target = false;  // counted for the screen target
  bool oneWrite = true;
};

struct KeyRow {
  std::string program;
  std::size_t keys = 0;
  double bytesPerKey = 0;
  double writesPerKey = 0;
  std::size_t keysNotOneByte = 0;
  std::size_t wrapKeys = 0;  // counted apart from the others
  std::size_t wrapBytes = 0;
  double cpuUsPerKey = 0;
  double latencyMedianUs = 0;
  double latencyP90Us = 0;
};

struct TimeRow {
  std::string program;
  double firstUs = 0;
  double wholeUs = 0;
  std::size_t firstBytes = 0;
  std::size_t wholeBytes = 0;
  std::uint64_t wholeWrites = 0;
  long maxRssKb = 0;
  double wholeCpuMs = 0;
  int mismatches = 0;
  int failures = 0;
};

struct Target {
  std::string what;
  std::string figure;
  bool met;
};

std::vector<Target> targets;
void Note(const std::string& what, const std::string& figure, bool met) { targets.push_back({what, figure, met}); }

void PrintScreens(const std::vector<ScreenRow>& rows) {
  std::printf("\n### Bytes sent to draw each screen\n\n");
  std::printf("| program | screen | bytes | write calls | lower bound | ratio |\n");
  std::printf("|---|---|---:|---:|---|---:|\n");
  for (const ScreenRow& r : rows) {
    std::string bound = "-";
    std::string ratio = "-";
    if (r.bound) {
      bound = Fmt("%zu = %s", r.bound->bytes, r.bound->arithmetic.c_str());
      ratio = Fmt("%.3f", static_cast<double>(r.bytes) / static_cast<double>(r.bound->bytes));
    }
    std::printf("| %s | %s | %s | %s | %s | %s |\n", r.program.c_str(), r.screen.c_str(), Thousands(r.bytes).c_str(),
                r.writes.c_str(), bound.c_str(), ratio.c_str());
  }
}

// ------------------------------------------------------------- scenarios

struct Bench {
  Options o;
  std::string work;
  std::string workFs;      // what the scratch directory is on, for the report
  std::string memoryWork;  // on tmpfs, where fsync costs nothing; empty without one
  bool haveDialog = false;
  bool haveWhiptail = false;
  std::vector<ScreenRow> screens;
  std::vector<KeyRow> keys;
  std::map<std::string, std::size_t> firstScreenBytes;  // calibrated
  std::map<std::string, std::string> firstScreenData;
  std::vector<std::string> problems;

  std::string Dir(const std::string& name) const { return work + "/" + name; }

  void Problem(const std::string& p) {
    problems.push_back(p);
    std::fprintf(stderr, "kit-bench: %s\n", p.c_str());
  }

  // CREDITME through every screen: entry, the three other prompts, the
  // review with its question, an answer that is neither Y nor N, N and
  // the entry drawn over the review, then the values again and Y.
  void CreditmeScreens() {
    const std::string dir = Dir("creditme-screens");
    Prepare(dir);
    fs::remove(dir + "/SPONSOR");
    PtySession s({{o.creditme}, dir, {}});
    Check check;
    Step entry = FirstStep(s, "entry");
    for (const TextRun& r : kEntryTexts) check.Expect(Has(s, r), "entry text on row " + std::to_string(r.row));
    check.Expect(Has(s, kPrompts[0]), "first prompt");
    int column = 0, row = 0;
    s.Cursor(column, row);
    check.Expect(column == 35 && row == 10, Fmt("cursor at (%d,%d), not (35,10)", column, row));
    int fg = 0, bg = 0;
    s.Colours(2, 4, fg, bg);
    check.Expect(fg == 11 && bg == 4, Fmt("entry colours %d on %d, not 11 on 4", fg, bg));
    firstScreenBytes["creditme"] = entry.bytes;
    firstScreenData["creditme"] = entry.data;

    std::vector<TextRun> first = kEntryTexts;
    first.push_back(kPrompts[0]);
    screens.push_back({"creditme", "entry screen up to the first prompt", entry.bytes, std::to_string(entry.writes),
                       LowerBound(first, kYellowOnBlue, true), true, entry.writes == 1});

    Step review;
    for (std::size_t i = 0; i < kValues.size(); ++i) {
      Step echo = Exchange(s, "value", kValues[i]);
      check.Expect(echo.data == kValues[i], "value " + std::to_string(i + 1) + " echoed as typed");
      Step next = Exchange(s, "enter", "\r");
      if (i + 1 < kValues.size()) {
        check.Expect(Has(s, kPrompts[i + 1]), "prompt on row " + std::to_string(kPrompts[i + 1].row));
        screens.push_back({"creditme", Fmt("prompt on row %d", kPrompts[i + 1].row), next.bytes,
                           std::to_string(next.writes), LowerBound({kPrompts[i + 1]}, "", false), true,
                           next.writes == 1});
      } else {
        review = next;
      }
    }
    std::vector<TextRun> values;
    for (std::size_t i = 0; i < kValues.size(); ++i) values.push_back({10, 10 + 2 * static_cast<int>(i), kValues[i]});
    for (const TextRun& r : values) check.Expect(Has(s, r), "review value on row " + std::to_string(r.row));
    check.Expect(Has(s, kQuestion), "the question");
    check.Expect(s.Text(2, 4, 20) == std::string(20, ' '), "review screen cleared");
    // The review and its question leave in one write; they are told apart
    // at the question's cursor positioning.
    const std::size_t split = review.data.find(Cup(kQuestion.column, kQuestion.row));
    std::vector<TextRun> both = values;
    both.push_back(kQuestion);
    if (split != std::string::npos) {
      screens.push_back({"creditme", "review screen (four values)", split, "(with the question)",
                         LowerBound(values, kYellowOnBlue, true), true, review.writes == 1});
      screens.push_back({"creditme", "the question", review.bytes - split, "(with the review)",
                         LowerBound({kQuestion}, "", false), true, review.writes == 1});
    }
    screens.push_back({"creditme", "review + question, as sent", review.bytes, std::to_string(review.writes),
                       LowerBound(both, kYellowOnBlue, true), split == std::string::npos, review.writes == 1});

    Exchange(s, "answer", "X");
    Step again = Exchange(s, "enter", "\r");
    screens.push_back({"creditme", "question again (answer neither Y nor N)", again.bytes, std::to_string(again.writes),
                       std::nullopt, false, again.writes == 1});
    Exchange(s, "answer", "N");
    Step redraw = Exchange(s, "enter", "\r");
    for (const TextRun& r : kEntryTexts)
      check.Expect(Has(s, r), "entry text over the review, row " + std::to_string(r.row));
    screens.push_back({"creditme", "entry drawn over the review (after N)", redraw.bytes, std::to_string(redraw.writes),
                       LowerBound(first, "", false), true, redraw.writes == 1});
    for (const std::string& v : kValues) {
      Exchange(s, "value", v);
      Exchange(s, "enter", "\r");
    }
    Exchange(s, "answer", "Y");
    const std::size_t before = s.Received().size();
    s.Send("\r");
    const int status = s.WaitExit();
    const std::size_t endBytes = s.Received().size() - before;
    check.Expect(status == 0, Fmt("exit status %d", status));
    const std::string sponsor = ReadFile(dir + "/SPONSOR");
    std::string expected;
    for (const std::string& v : kValues) expected += v + "\r\n";
    check.Expect(sponsor == expected, "SPONSOR holds the four values");
    screens.push_back(
        {"creditme", "end (Y): last update and terminal given back", endBytes, "-", std::nullopt, false, true});
    for (const std::string& f : check.failures) Problem("creditme: " + f);
  }

  void NoticeScreens() {
    const std::string dir = Dir("intronotice-screens");
    Prepare(dir);
    std::string record;
    for (const std::string& v : kValues) record += v + "\r\n";
    WriteFile(dir + "/SPONSOR", record);
    PtySession s({{o.intronotice}, dir, {}});
    Check check;
    Step notice = FirstStep(s, "notice");
    const std::vector<TextRun> texts = NoticeTexts();
    for (const TextRun& r : texts) check.Expect(Has(s, r), "notice text on row " + std::to_string(r.row));
    firstScreenBytes["intronotice"] = notice.bytes;
    firstScreenData["intronotice"] = notice.data;
    screens.push_back({"intronotice", "the notice", notice.bytes, std::to_string(notice.writes),
                       LowerBound(texts, "\x1b[m", true), true, notice.writes == 1});
    const std::size_t before = s.Received().size();
    s.Send("x");
    const int status = s.WaitExit();
    check.Expect(status == 0, Fmt("exit status %d", status));
    check.Expect(ReadFile(dir + "/SPONSOR") == record + "\r\n\r\n\r\n\r\n", "SPONSOR written back with 8 lines");
    screens.push_back({"intronotice", "end (key): terminal given back", s.Received().size() - before, "-", std::nullopt,
                       false, true});
    for (const std::string& f : check.failures) Problem("intronotice: " + f);
  }

  void LimitScreen() {
    const std::string dir = Dir("limit");
    Prepare(dir);
    PtySession s({{o.limit}, dir, {}});
    Step first = FirstStep(s, "limit");
    firstScreenBytes["limit"] = first.bytes;
    firstScreenData["limit"] = first.data;
    std::vector<TextRun> texts = kEntryTexts;
    texts.push_back(kPrompts[0]);
    screens.push_back({"limit (single write)", "CREDITME's entry screen", first.bytes, std::to_string(first.writes),
                       LowerBound(texts, kYellowOnBlue, true), false, first.writes == 1});
    s.Send("\r");
    s.WaitExit();
  }

  void DialogScreens() {
    const std::string dir = Dir("dialog");
    Prepare(dir);
    PtySession s({DialogForm(o.dialog), dir, {}});
    Step first = FirstStep(s, "dialog");
    const std::string screen = s.Screen();
    if (screen.find("Full name:") == std::string::npos || screen.find("Phone number:") == std::string::npos) {
      Problem("dialog: the form did not show");
    }
    firstScreenBytes["dialog"] = first.bytes;
    firstScreenData["dialog"] = first.data;
    screens.push_back({"dialog --form", "first screen (four fields)", first.bytes, std::to_string(first.writes),
                       std::nullopt, false, first.writes == 1});
    s.Send(DialogScript());
    s.WaitExit();
  }

  void WhiptailScreens() {
    const std::string dir = Dir("whiptail");
    Prepare(dir);
    PtySession s({WhiptailBox(o.whiptail), dir, {}});
    Step first = FirstStep(s, "whiptail");
    if (s.Screen().find("Your full name") == std::string::npos) Problem("whiptail: the box did not show");
    firstScreenBytes["whiptail"] = first.bytes;
    firstScreenData["whiptail"] = first.data;
    screens.push_back({"whiptail --inputbox", "first screen", first.bytes, std::to_string(first.writes), std::nullopt,
                       false, first.writes == 1});
    s.Send("JOHN Q PUBLIC\r");
    s.WaitExit();
  }

  // Types `perField` keys into each field, one at a time, each after the
  // last echo is complete. `between` is sent (untimed) after each field.
  // The key typed in column 80 is counted apart (`wrapAt`, counting from
  // 0): the renderer never leans on the terminal's own wrap, so its echo
  // carries the cursor's move to the next row.
  KeyRow Keys(const std::string& name, const std::vector<std::string>& argv, int fields, int perField,
              const std::string& between, const std::string& finish, int wrapAt = -1) {
    KeyRow row;
    row.program = name;
    std::vector<double> latencies;
    std::uint64_t cpu = 0, bytes = 0, writes = 0;
    for (int run = 0; run < o.keyRuns; ++run) {
      const std::string dir = Dir(name + "-keys");
      Prepare(dir);
      fs::remove(dir + "/SPONSOR");
      PtySession s({argv, dir, {}});
      if (!s.WaitIdle()) {
        Problem(name + ": no first screen for the key test");
        return row;
      }
      for (int field = 0; field < fields; ++field) {
        const std::uint64_t cpuBefore = s.CpuNs();
        for (int k = 0; k < perField; ++k) {
          const char key = static_cast<char>('a' + (k % 26));
          const std::size_t before = s.Received().size();
          const ProcessIo io = s.Io();
          const Clock::time_point sent = s.Send(std::string(1, key));
          s.PumpUntil(before + 1);
          if (!s.WaitIdle(io.rchar + 1)) {
            Problem(name + ": a key was not answered");
            break;
          }
          latencies.push_back(Microseconds(s.LastArrival() - sent));
          const std::size_t got = s.Received().size() - before;
          const std::uint64_t w = s.Io().syscw - io.syscw;
          if (k == wrapAt) {
            row.wrapBytes += got;
            ++row.wrapKeys;
            continue;
          }
          bytes += got;
          writes += w;
          if (got != 1 || w != 1) ++row.keysNotOneByte;
          ++row.keys;
        }
        cpu += s.CpuNs() - cpuBefore;
        if (field + 1 < fields) {
          Exchange(s, "between", between);
        }
      }
      s.Send(finish);
      if (s.WaitExit() != 0) Problem(name + ": the key test's run did not end well");
    }
    if (row.keys == 0) return row;
    const double n = static_cast<double>(row.keys);
    row.bytesPerKey = static_cast<double>(bytes) / n;
    row.writesPerKey = static_cast<double>(writes) / n;
    row.cpuUsPerKey = static_cast<double>(cpu) / 1e3 / n;
    row.latencyMedianUs = Median(latencies);
    row.latencyP90Us = Percentile(latencies, 0.9);
    return row;
  }

  // One timed run: start, first complete screen (the calibrated number of
  // bytes), the script typed ahead in one burst, the end.
  struct Timed {
    double firstUs = 0;
    double wholeUs = 0;
    std::size_t firstBytes = 0;
    std::size_t wholeBytes = 0;
    rusage usage{};
    bool same = true;
    bool ok = true;
  };

  Timed TimedRun(const std::string& key, const std::vector<std::string>& argv, const std::string& dir,
                 const std::string& script) {
    Timed t;
    const std::size_t expected = firstScreenBytes[key];
    PtySession s({argv, dir, {}});
    if (!s.PumpUntil(expected)) {
      t.ok = false;
      return t;
    }
    t.firstUs = Microseconds(s.LastArrival() - s.Started());
    t.firstBytes = expected;
    t.same = s.Received().compare(0, expected, firstScreenData[key]) == 0;
    s.Send(script);
    t.ok = s.WaitExit() == 0;
    t.wholeUs = Microseconds(s.Ended() - s.Started());
    t.wholeBytes = s.Received().size();
    t.usage = s.Usage();
    return t;
  }

  std::vector<TimeRow> Timing() {
    struct Program {
      std::string key;
      std::string label;
      std::vector<std::string> argv;
      std::string script;
      std::string dir;
      std::vector<double> first, whole, cpu;
      long maxRss = 0;
      std::size_t wholeBytes = 0;
      int mismatches = 0;
      int failures = 0;
    };
    auto program = [](std::string key, std::string label, std::vector<std::string> argv, std::string script,
                      std::string dir) {
      Program p;
      p.key = std::move(key);
      p.label = std::move(label);
      p.argv = std::move(argv);
      p.script = std::move(script);
      p.dir = std::move(dir);
      return p;
    };
    std::vector<Program> programs;
    programs.push_back(program("limit", "limit (single write, static)", {o.limit}, "\r", Dir("timed-limit")));
    if (!o.limitShared.empty()) {
      programs.push_back(
          program("limit", "limit on the shared libc", {o.limitShared}, "\r", Dir("timed-limit-shared")));
    }
    programs.push_back(program("creditme", "creditme", {o.creditme}, CreditmeScript(), Dir("timed-creditme")));
    programs.push_back(program("intronotice", "intronotice", {o.intronotice}, "x", Dir("timed-intronotice")));
    if (!memoryWork.empty()) {
      programs.push_back(program("limit", "limit, SPONSOR on tmpfs", {o.limit}, "\r", memoryWork + "/limit"));
      programs.push_back(
          program("creditme", "creditme, SPONSOR on tmpfs", {o.creditme}, CreditmeScript(), memoryWork + "/creditme"));
      programs.push_back(
          program("intronotice", "intronotice, SPONSOR on tmpfs", {o.intronotice}, "x", memoryWork + "/intronotice"));
    }
    if (haveDialog) {
      programs.push_back(program("dialog", "dialog --form", DialogForm(o.dialog), DialogScript(), Dir("timed-dialog")));
    }
    if (haveWhiptail) {
      programs.push_back(program("whiptail", "whiptail --inputbox", WhiptailBox(o.whiptail), "JOHN Q PUBLIC\r",
                                 Dir("timed-whiptail")));
    }
    std::string record;
    for (const std::string& v : kValues) record += v + "\r\n";
    for (Program& p : programs) {
      Prepare(p.dir);
      if (p.key == "intronotice") WriteFile(p.dir + "/SPONSOR", record);
    }
    // Interleaved, so that whatever else the machine does falls on all alike.
    for (int run = 0; run < o.runs; ++run) {
      for (Program& p : programs) {
        const Timed t = TimedRun(p.key, p.argv, p.dir, p.script);
        if (!t.ok) {
          ++p.failures;
          continue;
        }
        if (!t.same) ++p.mismatches;
        p.first.push_back(t.firstUs);
        p.whole.push_back(t.wholeUs);
        p.cpu.push_back(CpuMs(t.usage));
        p.maxRss = std::max(p.maxRss, t.usage.ru_maxrss);
        p.wholeBytes = t.wholeBytes;
      }
    }
    std::vector<TimeRow> rows;
    for (Program& p : programs) {
      TimeRow r;
      r.program = p.label;
      r.firstUs = Median(p.first);
      r.wholeUs = Median(p.whole);
      r.firstBytes = firstScreenBytes[p.key];
      r.wholeBytes = p.wholeBytes;
      r.maxRssKb = p.maxRss;
      r.wholeCpuMs = Median(p.cpu);
      r.mismatches = p.mismatches;
      r.failures = p.failures;
      rows.push_back(r);
      if (p.failures > 0) Problem(Fmt("%s: %d of %d timed runs failed", p.label.c_str(), p.failures, o.runs));
    }
    return rows;
  }

  struct IdleRow {
    std::string program;
    double waitCpuMs = 0;
    double wholeCpuMs = 0;
    std::size_t bytesWhileWaiting = 0;
  };

  IdleRow Idle(const std::string& label, const std::vector<std::string>& argv, const std::string& dir,
               const std::string& key) {
    IdleRow row;
    row.program = label;
    PtySession s({argv, dir, {}});
    if (!s.WaitIdle()) {
      Problem(label + ": no screen for the idle test");
      return row;
    }
    const std::size_t before = s.Received().size();
    const std::uint64_t cpu0 = s.CpuNs();
    const Clock::time_point until = Clock::now() + std::chrono::seconds(2);
    while (Clock::now() < until) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      s.Pump(static_cast<int>(left) + 1);
    }
    const std::uint64_t cpu1 = s.CpuNs();
    row.bytesWhileWaiting = s.Received().size() - before;
    row.waitCpuMs = static_cast<double>(cpu1 - cpu0) / 1e6;
    s.Send(key);
    s.WaitExit();
    row.wholeCpuMs = CpuMs(s.Usage());
    return row;
  }

  struct BigResult {
    bool done = false;
    double noticeUs = 0;  // start to the end of the run, median
    double screenUs = 0;  // start to the notice on the screen, median
    long noticeRssKb = 0;
    double noticeCpuMs = 0;
    double wcUs = 0;
    long wcRssKb = 0;
    std::string shown;
  };

  BigResult Big() {
    BigResult r;
    const std::string dir = Dir("big");
    Prepare(dir);
    const std::string big = dir + "/first-line-" + std::to_string(o.bigBytes >> 20) + "MiB";
    const std::string sponsor = dir + "/SPONSOR";
    struct statvfs space {};
    if (statvfs(dir.c_str(), &space) == 0 &&
        static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize < o.bigBytes + (256ull << 20)) {
      Problem("not enough free space in " + dir + " for the long line; skipped");
      return r;
    }
    {
      // Real bytes, written out: a sparse file would be read as zeros
      // straight from nowhere.
      const int fd = open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0) {
        Problem("cannot create " + big);
        return r;
      }
      std::vector<char> block(1 << 20, 'A');
      std::uint64_t left = o.bigBytes;
      bool ok = true;
      while (left > 0 && ok) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
        ok = write(fd, block.data(), n) == static_cast<ssize_t>(n);
        left -= n;
      }
      close(fd);
      if (!ok) {
        Problem("cannot write " + big + " (disk full?)");
        fs::remove(big);
        return r;
      }
    }
    std::vector<double> notice, screen, wc, cpu;
    // Warm the cache, and learn how many bytes the notice takes.
    RunPlain({"/usr/bin/wc", "-l", big});
    fs::remove(sponsor);
    fs::create_hard_link(big, sponsor);
    std::size_t noticeBytes = 0;
    {
      PtySession s({{o.intronotice}, dir, {}});
      if (!s.WaitIdle(0, 120000)) {
        Problem("intronotice: no notice with the long first line");
        return r;
      }
      noticeBytes = s.Received().size();
      r.shown = s.Text(4, 13, 20);
      s.Send("x");
      s.WaitExit(120000);
    }
    for (int run = 0; run < o.bigRuns; ++run) {
      // The write-back replaces the name SPONSOR only; the long file stays.
      fs::remove(sponsor);
      fs::create_hard_link(big, sponsor);
      PtySession s({{o.intronotice}, dir, {}});
      if (!s.PumpUntil(noticeBytes, 120000)) {
        Problem("intronotice: notice not shown in a long-line run");
        continue;
      }
      screen.push_back(Microseconds(s.LastArrival() - s.Started()));
      s.Send("x");
      if (s.WaitExit(120000) != 0) Problem("intronotice: failed on the long line");
      notice.push_back(Microseconds(s.Ended() - s.Started()));
      r.noticeRssKb = std::max(r.noticeRssKb, s.Usage().ru_maxrss);
      cpu.push_back(CpuMs(s.Usage()));
      const PlainRun w = RunPlain({"/usr/bin/wc", "-l", big});
      wc.push_back(w.microseconds);
      r.wcRssKb = std::max(r.wcRssKb, w.usage.ru_maxrss);
    }
    fs::remove(sponsor);
    fs::remove(big);
    r.done = !notice.empty();
    r.noticeUs = Median(notice);
    r.screenUs = Median(screen);
    r.noticeCpuMs = Median(cpu);
    r.wcUs = Median(wc);
    return r;
  }

  long Floor() {
    long most = 0;
    for (int i = 0; i < 3; ++i) {
      PtySession s({{"/bin/true"}, work, {}});
      s.WaitExit();
      most = std::max(most, s.Usage().ru_maxrss);
    }
    return most;
  }
};

}  // namespace

int main(int argc, char** argv) {
  Bench b;
  b.o = Parse(argc, argv);
  for (std::string* p : {&b.o.creditme, &b.o.intronotice, &b.o.limit, &b.o.limitShared}) {
    if (p->empty()) continue;
    if (access(p->c_str(), X_OK) != 0) {
      std::fprintf(stderr, "kit-bench: cannot run %s\n", p->c_str());
      return 2;
    }
    *p = fs::absolute(*p).string();
  }
  b.haveDialog = access(b.o.dialog.c_str(), X_OK) == 0;
  b.haveWhiptail = access(b.o.whiptail.c_str(), X_OK) == 0;
  if (b.o.work.empty()) {
    char name[] = "/tmp/kit-bench.XXXXXX";
    if (mkdtemp(name) == nullptr) return 2;
    b.work = name;
  } else {
    b.work = fs::absolute(b.o.work).string();
    fs::create_directories(b.work);
  }

  {
    struct statfs fsInfo {};
    char name[] = "/dev/shm/kit-bench.XXXXXX";
    if (statfs("/dev/shm", &fsInfo) == 0 && fsInfo.f_type == TMPFS_MAGIC && mkdtemp(name) != nullptr) {
      b.memoryWork = name;
    }
  }
  std::printf("## Benchmark\n\n");
  {
    struct statfs fsInfo {};
    b.workFs = "disk";
    if (statfs(b.work.c_str(), &fsInfo) == 0) {
      if (fsInfo.f_type == TMPFS_MAGIC) b.workFs = "tmpfs";
      if (fsInfo.f_type == EXT4_SUPER_MAGIC) b.workFs = "ext4";
      if (fsInfo.f_type == BTRFS_SUPER_MAGIC) b.workFs = "btrfs";
      if (fsInfo.f_type == XFS_SUPER_MAGIC) b.workFs = "xfs";
      if (fsInfo.f_type == OVERLAYFS_SUPER_MAGIC) b.workFs = "overlayfs";
    }
  }
  std::printf(
      "80x25 pseudo-terminal, TERM=xterm-256color, LANG=C.UTF-8; %u cores; %d timed runs of each program;\n"
      "scratch files in %s (%s)%s.\n",
      std::thread::hardware_concurrency(), b.o.runs, b.work.c_str(), b.workFs.c_str(),
      b.memoryWork.empty() ? "" : (", and " + b.memoryWork + " (tmpfs)").c_str());

  Progress("screens");
  b.LimitScreen();
  b.CreditmeScreens();
  b.NoticeScreens();
  if (b.haveDialog) b.DialogScreens();
  if (b.haveWhiptail) b.WhiptailScreens();
  PrintScreens(b.screens);

  Progress("keys");
  std::vector<KeyRow> keyRows;
  // 46 keys fill the row from column 35 to 80; after the last of them the
  // cursor goes to the next row.
  keyRows.push_back(b.Keys("creditme", {b.o.creditme}, 4, 46, "\r", "\rY\r", 45));
  if (b.haveDialog) keyRows.push_back(b.Keys("dialog --form", DialogForm(b.o.dialog), 4, 38, "\x0e", "\r"));
  if (b.haveWhiptail) {
    keyRows.push_back(b.Keys("whiptail --inputbox", WhiptailBox(b.o.whiptail), 1, 60, "", "\r"));
  }
  std::printf("\n### Echoed keystrokes (typed one at a time, each after the last echo)\n\n");
  std::printf(
      "| program | keys | bytes per key | write calls per key | keys not echoed as 1 byte in 1 write | CPU per key | "
      "round trip, median (p90) |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|\n");
  for (const KeyRow& k : keyRows) {
    std::printf("| %s | %zu | %.2f | %.2f | %zu | %.1f us | %.1f us (%.1f us) |\n", k.program.c_str(), k.keys,
                k.bytesPerKey, k.writesPerKey, k.keysNotOneByte, k.cpuUsPerKey, k.latencyMedianUs, k.latencyP90Us);
  }
  for (const KeyRow& k : keyRows) {
    if (k.wrapKeys == 0) continue;
    std::printf(
        "\n%s: the key typed in column 80 takes %.0f bytes: the character and the cursor's move to the "
        "next row (%zu such keys, not in the table).\n",
        k.program.c_str(), static_cast<double>(k.wrapBytes) / static_cast<double>(k.wrapKeys), k.wrapKeys);
  }

  Progress("timed runs");
  const std::vector<TimeRow> times = b.Timing();
  const TimeRow* limit = &times[0];
  // A whole run is measured against the limit's on the same file system.
  auto wholeLimit = [&](const TimeRow& t) -> const TimeRow& {
    if (t.program.find("on tmpfs") == std::string::npos) return *limit;
    for (const TimeRow& r : times) {
      if (r.program == "limit, SPONSOR on tmpfs") return r;
    }
    return *limit;
  };
  std::printf("\n### Start to first complete screen, and a whole scripted run (medians of %d)\n\n", b.o.runs);
  std::printf(
      "The script is typed ahead in one burst once the first screen is complete: four values and Y for\n"
      "CREDITME and dialog's form, one key for INTRONOTICE and the limit program, one value for whiptail.\n\n");
  std::printf(
      "| program | first screen | ratio to limit | whole run | ratio to limit's whole run, same file system | "
      "bytes, whole run | CPU, "
      "whole run |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|\n");
  for (const TimeRow& t : times) {
    std::printf("| %s | %.0f us | %.2f | %.0f us | %.2f | %s | %.2f ms |\n", t.program.c_str(), t.firstUs,
                t.firstUs / limit->firstUs, t.wholeUs, t.wholeUs / wholeLimit(t).wholeUs,
                Thousands(t.wholeBytes).c_str(), t.wholeCpuMs);
    if (t.mismatches > 0)
      b.Problem(Fmt("%s: first screen differed from the calibration run in %d runs", t.program.c_str(), t.mismatches));
  }

  Progress("waiting for a key");
  std::vector<Bench::IdleRow> idle;
  {
    std::string record;
    for (const std::string& v : kValues) record += v + "\r\n";
    Prepare(b.Dir("idle"));
    WriteFile(b.Dir("idle") + "/SPONSOR", record);
    idle.push_back(b.Idle("intronotice", {b.o.intronotice}, b.Dir("idle"), "x"));
    idle.push_back(b.Idle("creditme", {b.o.creditme}, b.Dir("idle"), "\x03"));
    if (b.haveDialog) idle.push_back(b.Idle("dialog --form", DialogForm(b.o.dialog), b.Dir("idle"), "\r"));
    if (b.haveWhiptail) idle.push_back(b.Idle("whiptail --inputbox", WhiptailBox(b.o.whiptail), b.Dir("idle"), "\r"));
  }
  std::printf("\n### CPU while waiting 2 s for a key\n\n");
  std::printf("| program | CPU in the 2 s wait | CPU, whole run (getrusage) | bytes sent while waiting |\n");
  std::printf("|---|---:|---:|---:|\n");
  for (const auto& i : idle) {
    std::printf("| %s | %.3f ms | %.2f ms | %zu |\n", i.program.c_str(), i.waitCpuMs, i.wholeCpuMs,
                i.bytesWhileWaiting);
  }

  Progress("the long line");
  Bench::BigResult big;
  if (b.o.big) {
    big = b.Big();
    std::printf("\n### SPONSOR with a first line of %s bytes and no CR (medians of %d, warm cache)\n\n",
                Thousands(b.o.bigBytes).c_str(), b.o.bigRuns);
    if (big.done) {
      std::printf("| program | time | ratio to wc -l | peak memory (ru_maxrss) | CPU |\n");
      std::printf("|---|---:|---:|---:|---:|\n");
      std::printf("| intronotice (start to end, key sent at the notice) | %.1f ms | %.2f | %ld KiB | %.1f ms |\n",
                  big.noticeUs / 1e3, big.noticeUs / big.wcUs, big.noticeRssKb, big.noticeCpuMs);
      std::printf("| intronotice (start to the notice on screen) | %.1f ms | %.2f | | |\n", big.screenUs / 1e3,
                  big.screenUs / big.wcUs);
      std::printf("| wc -l | %.1f ms | 1.00 | %ld KiB | |\n", big.wcUs / 1e3, big.wcRssKb);
    }
  }

  Progress("memory");
  const long floorKb = b.Floor();
  std::printf("\n### Peak memory (ru_maxrss of the whole scripted runs; /bin/true started the same way: %ld KiB)\n\n",
              floorKb);
  std::printf("| program | peak memory |\n|---|---:|\n");
  long dialogRss = 0;
  for (const TimeRow& t : times) {
    std::printf("| %s | %ld KiB |\n", t.program.c_str(), t.maxRssKb);
    if (t.program.rfind("dialog", 0) == 0) dialogRss = t.maxRssKb;
  }

  // Targets.
  for (const ScreenRow& r : b.screens) {
    if (!r.target || !r.bound) continue;
    const double ratio = static_cast<double>(r.bytes) / static_cast<double>(r.bound->bytes);
    Note(r.program + ": " + r.screen + " within 1.15 x its bound, in one write",
         Fmt("%.3f, %s", ratio, r.oneWrite ? "one write" : "more than one write"), ratio <= 1.15 && r.oneWrite);
  }
  if (!keyRows.empty() && keyRows[0].keys > 0) {
    Note("creditme: an ASCII keystroke echoed as one byte (in one write)",
         Fmt("%.2f bytes, %.2f writes per key; %zu of %zu keys otherwise", keyRows[0].bytesPerKey,
             keyRows[0].writesPerKey, keyRows[0].keysNotOneByte, keyRows[0].keys),
         keyRows[0].keysNotOneByte == 0);
  }
  for (const TimeRow& t : times) {
    const bool onDisk = t.program == "creditme" || t.program == "intronotice";
    const bool onTmpfs = t.program.find("on tmpfs") != std::string::npos && t.program.rfind("limit", 0) != 0;
    if (!onDisk && !onTmpfs) continue;
    if (onDisk) {
      Note(t.program + ": first complete screen within 1.3 x the static limit program",
           Fmt("%.2f x (%.0f us vs %.0f us)", t.firstUs / limit->firstUs, t.firstUs, limit->firstUs),
           t.firstUs <= 1.3 * limit->firstUs);
    }
    const TimeRow& reference = wholeLimit(t);
    Note(t.program + (onDisk ? ", SPONSOR on " + b.workFs : std::string()) +
             ": whole scripted run within 1.2 x the limit program's",
         Fmt("%.2f x (%.0f us vs %.0f us)", t.wholeUs / reference.wholeUs, t.wholeUs, reference.wholeUs),
         t.wholeUs <= 1.2 * reference.wholeUs);
  }
  for (const auto& i : idle) {
    if (i.program != "intronotice" && i.program != "creditme") continue;
    Note(i.program + ": under 10 ms of CPU while waiting 2 s",
         Fmt("%.3f ms (whole run %.2f ms)", i.waitCpuMs, i.wholeCpuMs),
         i.waitCpuMs < 10 && (i.program != "intronotice" || i.wholeCpuMs < 10));
  }
  if (big.done) {
    Note("intronotice: the long line within 1.5 x wc -l's time",
         Fmt("%.2f x (%.1f ms vs %.1f ms)", big.noticeUs / big.wcUs, big.noticeUs / 1e3, big.wcUs / 1e3),
         big.noticeUs <= 1.5 * big.wcUs);
    Note("intronotice: the long line in under 8 MB of memory", Fmt("%ld KiB", big.noticeRssKb),
         big.noticeRssKb * 1024 < 8 * 1000 * 1000);
  }
  if (dialogRss > 0) {
    for (const TimeRow& t : times) {
      if (t.program != "creditme" && t.program != "intronotice") continue;
      Note(t.program + ": peak memory under dialog's form", Fmt("%ld KiB vs %ld KiB", t.maxRssKb, dialogRss),
           t.maxRssKb < dialogRss);
    }
  }
  std::printf("\n### Targets\n\n| target | figure | |\n|---|---|---|\n");
  int met = 0;
  for (const Target& t : targets) {
    std::printf("| %s | %s | %s |\n", t.what.c_str(), t.figure.c_str(), t.met ? "met" : "NOT MET");
    met += t.met ? 1 : 0;
  }
  std::printf("\n%d of %zu targets met.\n", met, targets.size());
  if (!b.problems.empty()) {
    std::printf("\nProblems seen:\n");
    for (const std::string& p : b.problems) std::printf("- %s\n", p.c_str());
  }
  if (b.o.work.empty()) fs::remove_all(b.work);
  if (!b.memoryWork.empty()) fs::remove_all(b.memoryWork);
  return 0;
}
