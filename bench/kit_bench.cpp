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
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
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

#include "tests/support/pty_session.h"
#include "tests/support/scratch_directory.h"
#include "tests/support/screen_texts.h"

namespace fs = std::filesystem;

namespace {

using test_support::Clock;
using test_support::PlainRun;
using test_support::ProcessIo;
using test_support::PtySession;
using test_support::RunPlain;
using test_support::ScratchDirectory;
using test_support::Timeout;

double Microseconds(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// A program started straight from here in the 80x25 terminal, with the
// environment every run of the benchmark has.
class Program : public PtySession {
 public:
  // argv needs at least the program's path; what follows it becomes the arguments, none when argv
  // has one entry.
  Program(const std::vector<std::string>& argv, const std::string& directory) {
    test_support::ProgramOptions options;
    options.program = argv[0];
    options.arguments.assign(argv.begin() + 1, argv.end());
    options.directory = directory;
    options.direct = true;
    const char* term = std::getenv("KIT_BENCH_TERM");
    // KIT_BENCH_TERM replaces the terminal type for each run, but the bounds further down are
    // computed from fixed sequences whatever it holds.
    options.environment = {
        {"TERM", term != nullptr ? term : "xterm-256color"}, {"LC_ALL", "C.UTF-8"}, {"HOME", "/tmp"}};
    if (const test_support::Outcome started = Start(options); !started) {
      std::fprintf(stderr, "kit-bench: %s\n", started.Message().c_str());
    }
  }

  // The exit status (128 + the signal after one), or -1 on a time-out; the
  // program is then killed.
  int WaitExit(Timeout timeout = Timeout{20000}) {
    // The killed program is waited for as well, so that it is gone before the caller goes on to
    // the next run or reads the directory.
    if (!WaitForExit(timeout)) {
      Kill(SIGKILL);
      WaitForExit();
      return -1;
    }
    // A missing wait status becomes -1, whose low bits read as signal 127, so the result is 255
    // and the run counts as failed.
    const int status = WaitStatus().value_or(-1);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
};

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

// Help that was asked for goes to stdout with status 0; a wrong command line goes to stderr with
// 2. Does not return, so Parse needs no error path after calling it.
[[noreturn]] void Usage(int status = 2) {
  std::fprintf(status == 0 ? stdout : stderr,
               "usage: kit-bench [--creditme PATH] [--intronotice PATH] [--limit PATH] [--limit-shared PATH]\n"
               "                 [--runs N] [--key-runs N] [--big-mib N] [--big-runs N] [--no-big] [--work DIR]\n");
  std::exit(status);
}

Options Parse(int argc, char** argv) {
  Options o;
  // The maps hold the addresses of the fields of `o`, so the loop below writes an option straight
  // into its field. A new path option needs just an entry here.
  const std::map<std::string, std::string*> paths = {{"--creditme", &o.creditme}, {"--intronotice", &o.intronotice},
                                                     {"--limit", &o.limit},       {"--limit-shared", &o.limitShared},
                                                     {"--dialog", &o.dialog},     {"--whiptail", &o.whiptail},
                                                     {"--work", &o.work}};
  // Each count with its least value.
  const std::map<std::string, std::pair<int*, int>> counts = {
      {"--runs", {&o.runs, 5}}, {"--key-runs", {&o.keyRuns, 1}}, {"--big-runs", {&o.bigRuns, 1}}};
  // A valued option uses up two arguments through argv[++i]. Counts are raised to their least
  // value: --runs 2 becomes 5, and so does text that atoi reads as 0.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool valued = paths.count(a) > 0 || counts.count(a) > 0 || a == "--big-mib";
    // Tested before an option is handled, so that ++i stays inside argv.
    if (valued && i + 1 >= argc) Usage();
    if (paths.count(a) > 0) {
      *paths.at(a) = argv[++i];
    } else if (counts.count(a) > 0) {
      *counts.at(a).first = std::max(counts.at(a).second, std::atoi(argv[++i]));
    } else if (a == "--big-mib") {
      // MiB to bytes: 1024 shifted by 20 is 1073741824, the default.
      o.bigBytes = std::strtoull(argv[++i], nullptr, 10) << 20;
    } else if (a == "--no-big") {
      o.big = false;
    } else {
      Usage(a == "--help" ? 0 : 2);
    }
  }
  return o;
}

// ------------------------------------------------------------- statistics

double Median(std::vector<double> v) {
  // No samples give 0, so a program whose runs failed still gets a row.
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  // The middle of an odd count, or the mean of the middle two: 1, 2, 4, 9 gives 3.
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // 200 samples at 0.9 give index 180, the 181st smallest.
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

double CpuMs(const rusage& u) {
  // User and system time together, in milliseconds: 1 s and 250000 us give 1250.
  return (static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3) +
         (static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3);
}

std::string Fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Fmt(const char* format, ...) {
  // Longer text is cut to 511 characters and the closing null.
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

std::string Thousands(std::uint64_t n) {
  std::string digits = std::to_string(n);
  // The sign of `i` ends the loop, so three digits or fewer get no comma: 999 stays, 1000 becomes
  // 1,000.
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<std::size_t>(i), ",");
  return digits;
}

// ------------------------------------------------------------ lower bounds

using TextRun = screen_texts::Placed;

std::string Cup(int column, int row) {
  // The home position has a form without numbers, 3 bytes long. Elsewhere the row comes first:
  // column 35 on row 7 is ESC[7;35H, 7 bytes.
  if (column == 1 && row == 1) return "\x1b[H";
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

// The fewest bytes that draw `runs`: their characters, one cursor
// positioning each, and a colour set and a clear when the screen is drawn
// from nothing.
struct Bound {
  // `bytes` is what a screen is divided by for its ratio; `arithmetic` is the same sum spelled out
  // for the table.
  std::size_t bytes = 0;
  std::string arithmetic;
};

// Adds up what cannot be left out. "AB" at column 10 of row 5 takes 2 bytes and the 7 of
// ESC[5;10H, so 9; with kYellowOnBlue (8 bytes) and the clear (4) it is 21. The order of `runs`
// makes no difference.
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
    // The escape byte is written as the letters ESC, so the report shows the sequence instead of
    // acting on it. `colour` therefore has to begin with that byte.
    shown.replace(0, 1, "ESC");
    b.arithmetic += Fmt(" + %zu %s", colour.size(), shown.c_str());
  }
  if (clear) b.arithmetic += " + 4 ESC[2J";
  return b;
}

// ------------------------------------------------------------ the programs

const std::vector<TextRun> kEntryTexts(screen_texts::kEntryTexts.begin(), screen_texts::kEntryTexts.end());
// Matched with kValues by index: value i is typed at prompt i, so there must be a prompt for each
// value.
const std::vector<TextRun> kPrompts(screen_texts::kPrompts.begin(), screen_texts::kPrompts.end());
using screen_texts::kQuestion;
// The typed values, SPONSOR and the expected screen texts are made from this one list, so a
// changed value carries through. A changed number of them also needs the labels in DialogForm to
// match.
const std::vector<std::string> kValues = {"JOHN Q PUBLIC", "123 MAIN STREET", "SPRINGFIELD, IL 62701", "555-0100"};
const std::string kYellowOnBlue = "\x1b[93;44m";

// CREDITME's first screen: the entry texts and the first prompt.
std::vector<TextRun> EntryScreen() {
  std::vector<TextRun> runs = kEntryTexts;
  runs.push_back(kPrompts[0]);
  return runs;
}

// SPONSOR as CREDITME writes it for kValues.
std::string Record() {
  std::string record;
  for (const std::string& v : kValues) record += v + "\r\n";
  return record;
}

// The notice with kValues as the record.
std::vector<TextRun> NoticeTexts() {
  std::vector<TextRun> texts(screen_texts::kNoticeTexts.begin(), screen_texts::kNoticeTexts.end());
  for (std::size_t i = 0; i < kValues.size(); ++i) {
    texts.push_back({screen_texts::kNoticeColumn, screen_texts::kFirstValueRow + static_cast<int>(i), kValues[i]});
  }
  // Puts the checks in order from top to bottom; the bound is a sum and stays the same.
  std::sort(texts.begin(), texts.end(), [](const TextRun& a, const TextRun& b) { return a.row < b.row; });
  return texts;
}

std::string CreditmeScript() {
  std::string s;
  for (const std::string& v : kValues) s += v + "\r";
  return s + "Y\r";
}

// dialog's form of the four fields, each label on its row and a field of 40
// columns from column 20.
std::vector<std::string> DialogForm(const std::string& dialog) {
  std::vector<std::string> argv = {dialog, "--form", "PLEASE ENTER THE FOLLOWING INFORMATION", "14", "70", "4"};
  int row = 0;
  for (const char* label : {"Full name:", "Street address:", "City, state, zip:", "Phone number:"}) {
    const std::string at = std::to_string(++row);
    argv.insert(argv.end(), {label, at, "1", "", at, "20", "40", "0"});
  }
  return argv;
}

// Ctrl-N goes to the next field of dialog's form; Enter is OK.
std::string DialogScript() {
  std::string s;
  // Only the last value is followed by Enter, since Enter before that would close a form not yet
  // filled.
  for (std::size_t i = 0; i < kValues.size(); ++i) s += kValues[i] + (i + 1 < kValues.size() ? "\x0e" : "\r");
  return s;
}

std::vector<std::string> WhiptailBox(const std::string& whiptail) {
  return {whiptail, "--inputbox", "Your full name on one line", "8", "78"};
}

// The name, and Enter for OK.
std::string WhiptailScript() { return kValues[0] + "\r"; }

// ------------------------------------------------------------ measurement

// What one step sent: its bytes and its write calls.
struct Step {
  std::string data;
  // From the kernel's count of write calls, which takes in writes to files as well as to the
  // terminal.
  std::uint64_t writes = 0;
};

// Sends `keys` and waits until the program has taken them and is waiting
// again with all its output in; returns what came back.
Step Exchange(PtySession& s, const std::string& keys) {
  // Both baselines are taken before the keys go out. With rchar at 500 and a value of 13 bytes,
  // the wait is for 513. Empty `keys` send nothing and just let outstanding output come in.
  const std::size_t before = s.Raw().size();
  const ProcessIo io = s.Io();
  if (!keys.empty()) s.Send(keys);
  s.WaitIdle(io.rchar + keys.size());
  return {s.Raw().substr(before), s.Io().syscw - io.syscw};
}

// Counts from the start of the program, so it is called before anything is sent; later steps use
// Exchange, which subtracts what came before.
Step FirstStep(PtySession& s, Timeout timeout = Timeout{10000}) {
  s.WaitIdle(0, timeout);
  return {s.Raw(), s.Io().syscw};
}

// Says on stderr how far the run has got.
Clock::time_point benchStart = Clock::now();
// benchStart is set before main runs, so the times include reading the options.
void Progress(const char* what) {
  std::fprintf(stderr, "kit-bench: %6.1f s  %s\n", Microseconds(Clock::now() - benchStart) / 1e6, what);
}

bool Has(const PtySession& s, const TextRun& r) {
  // Reads as many cells as the text has bytes, which fits texts of one byte to a character.
  return s.Text(r.column, r.row, static_cast<int>(r.text.size())) == r.text;
}

struct Check {
  std::vector<std::string> failures;
  // Keeps going after a failure, so one run can tell of several. The list reaches the report when
  // the caller hands it to Problem at the end.
  void Expect(bool ok, const std::string& what) {
    if (!ok) failures.push_back(what);
  }
};

// Leaves files from earlier use in place, so a run that must begin without SPONSOR removes it
// itself.
void Prepare(const std::string& dir) { fs::create_directories(dir); }

// The file's bytes; none when it cannot be read.
std::string ReadFile(const std::string& path) {
  // An unreadable file turns into a failed comparison with the expected record, not an exception
  // that would stop the benchmark.
  try {
    return test_support::ReadFileBytes(path);
  } catch (const std::exception&) {
    return {};
  }
}

// ------------------------------------------------------------- the report

struct ScreenRow {
  std::string program;
  std::string screen;
  std::size_t bytes = 0;
  std::string writes;  // a number, or a note when shared with another row
  // Without a bound the table shows "-" and the row is left out of the targets.
  std::optional<Bound> bound;
  bool target = false;  // counted for the screen target
  // Kept beside `writes`, which may hold a note instead of a number.
  bool oneWrite = true;
};

struct KeyRow {
  std::string program;
  // The divisor of the averages below, wrap keys not included; while it is 0 they stay 0.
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
  // Looks up the calibrated bytes in firstScreen. Rows may share one, as the limit program's runs
  // on disk and on tmpfs do.
  std::string key;  // which program: its first screen, and how it is judged
  bool onTmpfs = false;
  std::string program;
  double firstUs = 0;
  double wholeUs = 0;
  std::size_t wholeBytes = 0;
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

// ------------------------------------------------------------- scenarios

struct Bench {
  // Set by main, with the directories, before the tables are made. The tables then depend on each
  // other: ScreensTable fills firstScreen, which Timing compares with, and TimingTable fills
  // `times`, which MemoryTable and TargetsTable read.
  Options o;
  std::string work;
  std::string workFs;      // what the scratch directory is on, for the report
  std::string memoryWork;  // on tmpfs, where fsync costs nothing; empty without one
  bool haveDialog = false;
  bool haveWhiptail = false;
  std::vector<ScreenRow> screens;
  std::vector<KeyRow> keys;
  std::map<std::string, std::string> firstScreen;  // what each program's first screen sends, calibrated
  std::vector<std::string> problems;

  // Joins the path and nothing more: the directory is neither made nor emptied, so the same name
  // can be asked for again.
  std::string Dir(const std::string& name) const { return work + "/" + name; }

  // A row of the screens table for what one step drew.
  void Drawn(const std::string& program, const std::string& screen, const Step& step, std::optional<Bound> bound,
             bool target) {
    screens.push_back(
        {program, screen, step.data.size(), std::to_string(step.writes), std::move(bound), target, step.writes == 1});
  }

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
    // A directory given by --work outlasts the benchmark, so SPONSOR may be there from an earlier
    // one.
    fs::remove(dir + "/SPONSOR");
    Program s({o.creditme}, dir);
    Check check;
    Step entry = FirstStep(s);
    for (const TextRun& r : kEntryTexts) check.Expect(Has(s, r), "entry text on row " + std::to_string(r.row));
    check.Expect(Has(s, kPrompts[0]), "first prompt");
    const auto [column, row] = s.Cursor();
    check.Expect(column == screen_texts::kValueColumn && row == kPrompts[0].row,
                 Fmt("cursor at (%d,%d), not at the first value", column, row));
    // One cell, column 2 of row 4, stands for the screen's colours; the same place is looked at
    // again when the review should have cleared it.
    check.Expect(s.Foreground(2, 4).IsIndex(test_support::kAnsiBrightYellow) &&
                     s.Background(2, 4).IsIndex(test_support::kAnsiBlue),
                 "entry colours " + s.Foreground(2, 4).Describe() + " on " + s.Background(2, 4).Describe() +
                     ", not yellow on blue");
    // Timed runs take this as their definition of a complete first screen, so it has to be kept
    // exactly as it came.
    firstScreen["creditme"] = entry.data;

    const std::vector<TextRun> first = EntryScreen();
    Drawn("creditme", "entry screen up to the first prompt", entry, LowerBound(first, kYellowOnBlue, true), true);

    Step review;
    for (std::size_t i = 0; i < kValues.size(); ++i) {
      // The value and its Enter go separately, so that the echo can be compared with the value
      // alone and `next` holds just what Enter drew.
      Step echo = Exchange(s, kValues[i]);
      check.Expect(echo.data == kValues[i], "value " + std::to_string(i + 1) + " echoed as typed");
      Step next = Exchange(s, "\r");
      if (i + 1 < kValues.size()) {
        check.Expect(Has(s, kPrompts[i + 1]), "prompt on row " + std::to_string(kPrompts[i + 1].row));
        // Drawn on a screen already there, so its bound has neither colour nor clear.
        Drawn("creditme", Fmt("prompt on row %d", kPrompts[i + 1].row), next, LowerBound({kPrompts[i + 1]}, "", false),
              true);
      } else {
        review = next;
      }
    }
    // Each value keeps the row of its prompt and moves to kReviewColumn.
    std::vector<TextRun> values;
    for (std::size_t i = 0; i < kValues.size(); ++i)
      values.push_back({screen_texts::kReviewColumn, kPrompts[i].row, kValues[i]});
    for (const TextRun& r : values) check.Expect(Has(s, r), "review value on row " + std::to_string(r.row));
    check.Expect(Has(s, kQuestion), "the question");
    check.Expect(s.Text(2, 4, 20) == std::string(20, ' '), "review screen cleared");
    // The review and its question leave in one write; they are told apart
    // at the question's cursor positioning.
    const std::size_t split = review.data.find(Cup(kQuestion.column, kQuestion.row));
    std::vector<TextRun> both = values;
    both.push_back(kQuestion);
    // If the question's positioning stands at offset 80 of 100 bytes, the review has 80 and the
    // question 20. Both rows go by the write count of the one step.
    if (split != std::string::npos) {
      screens.push_back({"creditme", "review screen (four values)", split, "(with the question)",
                         LowerBound(values, kYellowOnBlue, true), true, review.writes == 1});
      screens.push_back({"creditme", "the question", review.data.size() - split, "(with the review)",
                         LowerBound({kQuestion}, "", false), true, review.writes == 1});
    }
    // Judged only when the step could not be split; otherwise its two parts are judged and it
    // would count twice.
    screens.push_back({"creditme", "review + question, as sent", review.data.size(), std::to_string(review.writes),
                       LowerBound(both, kYellowOnBlue, true), split == std::string::npos, review.writes == 1});

    Exchange(s, "X");
    Step again = Exchange(s, "\r");
    Drawn("creditme", "question again (answer neither Y nor N)", again, std::nullopt, false);
    Exchange(s, "N");
    // Its bound has neither colour nor clear, unlike the first entry screen with the same texts.
    Step redraw = Exchange(s, "\r");
    for (const TextRun& r : kEntryTexts)
      check.Expect(Has(s, r), "entry text over the review, row " + std::to_string(r.row));
    Drawn("creditme", "entry drawn over the review (after N)", redraw, LowerBound(first, "", false), true);
    for (const std::string& v : kValues) {
      Exchange(s, v);
      Exchange(s, "\r");
    }
    Exchange(s, "Y");
    // Taken after the echo of Y and before its Enter, so the end's bytes are those sent from Enter
    // to exit.
    const std::size_t before = s.Raw().size();
    s.Send("\r");
    const int status = s.WaitExit();
    const std::size_t endBytes = s.Raw().size() - before;
    check.Expect(status == 0, Fmt("exit status %d", status));
    const std::string sponsor = ReadFile(dir + "/SPONSOR");
    check.Expect(sponsor == Record(), "SPONSOR holds the four values");
    screens.push_back(
        {"creditme", "end (Y): last update and terminal given back", endBytes, "-", std::nullopt, false, true});
    for (const std::string& f : check.failures) Problem("creditme: " + f);
  }

  void NoticeScreens() {
    const std::string dir = Dir("intronotice-screens");
    Prepare(dir);
    // The notice shows these four lines, so the file has to be there before the start.
    const std::string record = Record();
    test_support::WriteFileBytes(dir + "/SPONSOR", record);
    Program s({o.intronotice}, dir);
    Check check;
    Step notice = FirstStep(s);
    const std::vector<TextRun> texts = NoticeTexts();
    for (const TextRun& r : texts) check.Expect(Has(s, r), "notice text on row " + std::to_string(r.row));
    firstScreen["intronotice"] = notice.data;
    Drawn("intronotice", "the notice", notice, LowerBound(texts, "\x1b[m", true), true);
    const std::size_t before = s.Raw().size();
    s.Send("x");
    const int status = s.WaitExit();
    check.Expect(status == 0, Fmt("exit status %d", status));
    check.Expect(ReadFile(dir + "/SPONSOR") == record + "\r\n\r\n\r\n\r\n", "SPONSOR written back with 8 lines");
    screens.push_back(
        {"intronotice", "end (key): terminal given back", s.Raw().size() - before, "-", std::nullopt, false, true});
    for (const std::string& f : check.failures) Problem("intronotice: " + f);
  }

  // The first screen of a program to compare with, which then gets `finish`
  // and ends; `shows` must be on it.
  void OtherScreen(const std::string& key, const std::string& program, const std::string& screen,
                   const std::vector<std::string>& argv, std::optional<Bound> bound, const std::string& shows,
                   const std::string& finish) {
    const std::string dir = Dir(key);
    Prepare(dir);
    Program s(argv, dir);
    const Step first = FirstStep(s);
    if (s.ScreenText().find(shows) == std::string::npos) Problem(key + ": the first screen did not show");
    firstScreen[key] = first.data;
    Drawn(program, screen, first, std::move(bound), false);
    s.Send(finish);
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
      Program s(argv, dir);
      if (!s.WaitIdle()) {
        Problem(name + ": no first screen for the key test");
        return row;
      }
      for (int field = 0; field < fields; ++field) {
        const std::uint64_t cpuBefore = s.CpuNs();
        for (int k = 0; k < perField; ++k) {
          // Letters go round after z: key 26 is again an a.
          const char key = static_cast<char>('a' + (k % 26));
          const std::size_t before = s.Raw().size();
          const ProcessIo io = s.Io();
          const Clock::time_point sent = Clock::now();
          s.Send(std::string(1, key));
          // The first wait sees the echo begin, the second that the key was taken and the rest has
          // come. The time is read from LastArrival, so the second wait's own checking is not in
          // it.
          s.PumpUntil(before + 1);
          if (!s.WaitIdle(io.rchar + 1)) {
            Problem(name + ": a key was not answered");
            break;
          }
          latencies.push_back(Microseconds(s.LastArrival() - sent));
          const std::size_t got = s.Raw().size() - before;
          const std::uint64_t w = s.Io().syscw - io.syscw;
          // Its bytes are kept apart and `continue` passes over the sums and the count below.
          if (k == wrapAt) {
            row.wrapBytes += got;
            ++row.wrapKeys;
            continue;
          }
          bytes += got;
          writes += w;
          // Both have to be 1: two bytes in one write count here, and so does one byte with two
          // write calls.
          if (got != 1 || w != 1) ++row.keysNotOneByte;
          ++row.keys;
        }
        cpu += s.CpuNs() - cpuBefore;
        // Sent after the CPU is read, so moving to the next field costs the keys nothing. The last
        // field is left to `finish`.
        if (field + 1 < fields) {
          Exchange(s, between);
        }
      }
      s.Send(finish);
      if (s.WaitExit() != 0) Problem(name + ": the key test's run did not end well");
    }
    if (row.keys == 0) return row;
    const double n = static_cast<double>(row.keys);
    row.bytesPerKey = static_cast<double>(bytes) / n;
    row.writesPerKey = static_cast<double>(writes) / n;
    // Nanoseconds to microseconds, then per key: 720000 ns over 360 keys is 2 us.
    row.cpuUsPerKey = static_cast<double>(cpu) / 1e3 / n;
    row.latencyMedianUs = Median(latencies);
    row.latencyP90Us = Percentile(latencies, 0.9);
    return row;
  }

  // Timed runs of each program: start, first complete screen (the
  // calibrated bytes), the script typed ahead in one burst, the end.
  std::vector<TimeRow> Timing() {
    struct Subject {
      std::vector<std::string> argv;
      std::string script;
      std::string dir;
      TimeRow row{};
      std::vector<double> first{}, whole{}, cpu{};
    };
    std::vector<Subject> subjects;
    const auto add = [&subjects](const std::string& key, const std::string& label, std::vector<std::string> argv,
                                 const std::string& script, const std::string& dir, bool onTmpfs = false) {
      subjects.push_back({std::move(argv), script, dir});
      subjects.back().row.key = key;
      subjects.back().row.onTmpfs = onTmpfs;
      subjects.back().row.program = label;
    };
    // Has to be the first added: its row is times[0], which the ratios and targets are measured
    // against.
    add("limit", "limit (single write, static)", {o.limit}, "\r", Dir("timed-limit"));
    if (!o.limitShared.empty())
      add("limit", "limit on the shared libc", {o.limitShared}, "\r", Dir("timed-limit-shared"));
    add("creditme", "creditme", {o.creditme}, CreditmeScript(), Dir("timed-creditme"));
    add("intronotice", "intronotice", {o.intronotice}, "x", Dir("timed-intronotice"));
    if (!memoryWork.empty()) {
      add("limit", "limit, SPONSOR on tmpfs", {o.limit}, "\r", memoryWork + "/limit", true);
      add("creditme", "creditme, SPONSOR on tmpfs", {o.creditme}, CreditmeScript(), memoryWork + "/creditme", true);
      add("intronotice", "intronotice, SPONSOR on tmpfs", {o.intronotice}, "x", memoryWork + "/intronotice", true);
    }
    if (haveDialog) add("dialog", "dialog --form", DialogForm(o.dialog), DialogScript(), Dir("timed-dialog"));
    if (haveWhiptail) {
      add("whiptail", "whiptail --inputbox", WhiptailBox(o.whiptail), WhiptailScript(), Dir("timed-whiptail"));
    }
    for (const Subject& p : subjects) {
      // Made ready once and not before each run, so a run finds the SPONSOR that the one before
      // left.
      Prepare(p.dir);
      if (p.row.key == "intronotice") test_support::WriteFileBytes(p.dir + "/SPONSOR", Record());
    }
    // Interleaved, so that whatever else the machine does falls on all alike.
    for (int run = 0; run < o.runs; ++run) {
      for (Subject& p : subjects) {
        // Needs the calibration of ScreensTable. A missing key would be added here as an empty
        // text, which matches whatever comes.
        const std::string& expected = firstScreen[p.row.key];
        Program s(p.argv, p.dir);
        const bool shown = s.PumpUntil(expected.size());
        // Read before the script is sent, as later output moves LastArrival on.
        const double firstUs = Microseconds(s.LastArrival() - s.Started());
        const bool same = s.Raw().compare(0, expected.size(), expected) == 0;
        // Where the first screen did not come, nothing is typed and the exit is not waited for;
        // the run just counts as failed.
        if (shown) s.Send(p.script);
        if (!shown || s.WaitExit() != 0) {
          ++p.row.failures;
          continue;
        }
        if (!same) ++p.row.mismatches;
        p.first.push_back(firstUs);
        p.whole.push_back(Microseconds(s.EndTime() - s.Started()));
        p.cpu.push_back(CpuMs(s.Usage()));
        // Memory is the highest of the runs, whereas the times are medians; the byte count is the
        // last good run's.
        p.row.maxRssKb = std::max(p.row.maxRssKb, s.Usage().ru_maxrss);
        p.row.wholeBytes = s.Raw().size();
      }
    }
    std::vector<TimeRow> rows;
    for (Subject& p : subjects) {
      p.row.firstUs = Median(p.first);
      p.row.wholeUs = Median(p.whole);
      p.row.wholeCpuMs = Median(p.cpu);
      rows.push_back(p.row);
      if (p.row.failures > 0) {
        Problem(Fmt("%s: %d of %d timed runs failed", p.row.program.c_str(), p.row.failures, o.runs));
      }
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
    Program s(argv, dir);
    if (!s.WaitIdle()) {
      Problem(label + ": no screen for the idle test");
      return row;
    }
    const std::size_t before = s.Raw().size();
    const std::uint64_t cpu0 = s.CpuNs();
    const Clock::time_point until = Clock::now() + std::chrono::seconds(2);
    while (Clock::now() < until) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      // The cast cuts off part of a millisecond; adding 1 keeps the last wait from becoming 0 and
      // the loop from spinning.
      s.Pump(Timeout{left + 1});
    }
    const std::uint64_t cpu1 = s.CpuNs();
    row.bytesWhileWaiting = s.Raw().size() - before;
    row.waitCpuMs = static_cast<double>(cpu1 - cpu0) / 1e6;
    s.Send(key);
    s.WaitExit();
    // Usage is read after the exit and covers start-up and drawing too, not just the wait.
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
  };

  // What the tables found, for the targets.
  std::vector<TimeRow> times;
  std::vector<IdleRow> idle;
  BigResult big;

  BigResult Big() {
    BigResult r;
    const std::string dir = Dir("big");
    Prepare(dir);
    // The default size shifted back by 20 gives 1024, hence first-line-1024MiB.
    const std::string big = dir + "/first-line-" + std::to_string(o.bigBytes >> 20) + "MiB";
    const std::string sponsor = dir + "/SPONSOR";
    struct statvfs space {};
    // Room for the long file, one copy of it and 256 MiB to spare: 2304 MiB at the default size.
    // If statvfs fails the test is passed over, and the writes below show whether there is room.
    if (statvfs(dir.c_str(), &space) == 0 &&
        static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize < 2 * o.bigBytes + (256ull << 20)) {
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
      // The letter A throughout, so the file has no line ending and is one line however long.
      std::vector<char> block(1 << 20, 'A');
      std::uint64_t left = o.bigBytes;
      bool ok = true;
      while (left > 0 && ok) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
        // A short write counts as a failure too.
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
    // Each run gets its own copy: a SPONSOR with a second name is rewritten
    // in place, so a hard link would leave the long file holding the record.
    // The copy is held open over the run, so that freeing its gigabyte when
    // the write-back's rename drops it is not counted in the program's time.
    int heldCopy = -1;
    const auto freshSponsor = [&] {
      // Closing the last copy here frees its blocks between runs. The new copy is then made, held
      // open and synced, in that order, before the caller starts its clock.
      if (heldCopy >= 0) close(heldCopy);
      fs::copy_file(big, sponsor, fs::copy_options::overwrite_existing);
      heldCopy = open(sponsor.c_str(), O_RDONLY | O_CLOEXEC);
      sync();  // no writeback of the copy during the timed run
    };
    // Warm the cache, and learn how many bytes the notice takes.
    RunPlain({"/usr/bin/wc", "-l", big});
    freshSponsor();
    std::size_t noticeBytes = 0;
    {
      Program s({o.intronotice}, dir);
      if (!s.WaitIdle(0, Timeout{120000})) {
        Problem("intronotice: no notice with the long first line");
        return r;
      }
      // This run is not timed; its byte count tells the later ones when the notice is complete.
      noticeBytes = s.Raw().size();
      s.Send("x");
      s.WaitExit(Timeout{120000});
    }
    for (int run = 0; run < o.bigRuns; ++run) {
      // Before the start of the program, so that copying is not in its time.
      freshSponsor();
      Program s({o.intronotice}, dir);
      if (!s.PumpUntil(noticeBytes, Timeout{120000})) {
        Problem("intronotice: notice not shown in a long-line run");
        continue;
      }
      screen.push_back(Microseconds(s.LastArrival() - s.Started()));
      s.Send("x");
      if (s.WaitExit(Timeout{120000}) != 0) Problem("intronotice: failed on the long line");
      notice.push_back(Microseconds(s.EndTime() - s.Started()));
      r.noticeRssKb = std::max(r.noticeRssKb, s.Usage().ru_maxrss);
      cpu.push_back(CpuMs(s.Usage()));
      // wc takes its turn after each notice, so a slow spell of the machine touches both. It reads
      // the original, not the copy.
      const PlainRun w = RunPlain({"/usr/bin/wc", "-l", big});
      wc.push_back(w.microseconds);
      r.wcRssKb = std::max(r.wcRssKb, w.usage.ru_maxrss);
    }
    if (heldCopy >= 0) close(heldCopy);
    // The size shows whether a run wrote through to the original, which the separate copies are
    // there to prevent.
    if (fs::file_size(big) != o.bigBytes) Problem("the long file changed during the runs; its figures are void");
    fs::remove(sponsor);
    fs::remove(big);
    // A notice sample and a wc sample are added in the same turn, so when this is true both
    // medians have something behind them.
    r.done = !notice.empty();
    r.noticeUs = Median(notice);
    r.screenUs = Median(screen);
    r.noticeCpuMs = Median(cpu);
    r.wcUs = Median(wc);
    return r;
  }

  // The highest of three runs of a program that does nothing, as the memory that starting a
  // process takes anyway.
  long Floor() {
    long most = 0;
    for (int i = 0; i < 3; ++i) {
      Program s({"/bin/true"}, work);
      s.WaitExit();
      most = std::max(most, s.Usage().ru_maxrss);
    }
    return most;
  }

  // ------------------------------------------------------------- tables

  void ScreensTable() {
    Progress("screens");
    // The limit program draws CREDITME's entry screen, so it gets that screen's bound, and the
    // last entry text shows that it came.
    OtherScreen("limit", "limit (single write)", "CREDITME's entry screen", {o.limit},
                LowerBound(EntryScreen(), kYellowOnBlue, true), std::string(kEntryTexts.back().text), "\r");
    CreditmeScreens();
    NoticeScreens();
    if (haveDialog) {
      OtherScreen("dialog", "dialog --form", "first screen (four fields)", DialogForm(o.dialog), std::nullopt,
                  "Phone number:", DialogScript());
    }
    if (haveWhiptail) {
      OtherScreen("whiptail", "whiptail --inputbox", "first screen", WhiptailBox(o.whiptail), std::nullopt,
                  "Your full name", WhiptailScript());
    }
    std::printf("\n### Bytes sent to draw each screen\n\n");
    std::printf("| program | screen | bytes | write calls | lower bound | ratio |\n");
    std::printf("|---|---|---:|---:|---|---:|\n");
    for (const ScreenRow& r : screens) {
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

  void KeysTable() {
    // CREDITME's four fields of 46 keys over the two default runs give 8 wrap keys and 360 others.
    // Its row has to come first, as TargetsTable judges keys[0].
    Progress("keys");
    // 46 keys fill the row from column 35 to 80; after the last of them the
    // cursor goes to the next row.
    keys.push_back(Keys("creditme", {o.creditme}, 4, 46, "\r", "\rY\r", 45));
    // 38 keys stay inside the form's fields of 40 columns.
    if (haveDialog) keys.push_back(Keys("dialog --form", DialogForm(o.dialog), 4, 38, "\x0e", "\r"));
    if (haveWhiptail) keys.push_back(Keys("whiptail --inputbox", WhiptailBox(o.whiptail), 1, 60, "", "\r"));
    std::printf("\n### Echoed keystrokes (typed one at a time, each after the last echo)\n\n");
    std::printf(
        "| program | keys | bytes per key | write calls per key | keys not echoed as 1 byte in 1 write | CPU per key | "
        "round trip, median (p90) |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|\n");
    for (const KeyRow& k : keys) {
      std::printf("| %s | %zu | %.2f | %.2f | %zu | %.1f us | %.1f us (%.1f us) |\n", k.program.c_str(), k.keys,
                  k.bytesPerKey, k.writesPerKey, k.keysNotOneByte, k.cpuUsPerKey, k.latencyMedianUs, k.latencyP90Us);
    }
    for (const KeyRow& k : keys) {
      // Programs without a wrapAt have no such keys, and the division below needs at least one.
      if (k.wrapKeys == 0) continue;
      std::printf(
          "\n%s: the key typed in column 80 takes %.0f bytes: the character and the cursor's move to the "
          "next row (%zu such keys, not in the table).\n",
          k.program.c_str(), static_cast<double>(k.wrapBytes) / static_cast<double>(k.wrapKeys), k.wrapKeys);
    }
  }

  // A whole run is measured against the limit's on the same file system.
  [[nodiscard]] const TimeRow& WholeLimit(const TimeRow& t) const {
    // A tmpfs run looks for the limit's tmpfs run; disk runs, and a tmpfs run that finds none, get
    // times[0]. The reference is good until `times` is assigned again.
    if (t.onTmpfs) {
      for (const TimeRow& r : times) {
        if (r.key == "limit" && r.onTmpfs) return r;
      }
    }
    return times[0];
  }

  void TimingTable() {
    Progress("timed runs");
    // Assigned before `limit` is bound, since the assignment would leave a reference to the old
    // rows hanging.
    times = Timing();
    const TimeRow& limit = times[0];
    std::printf("\n### Start to first complete screen, and a whole scripted run (medians of %d)\n\n", o.runs);
    std::printf(
        "The script is typed ahead in one burst once the first screen is complete: four values and Y for\n"
        "CREDITME and dialog's form, one key for INTRONOTICE and the limit program, one value for whiptail.\n\n");
    std::printf(
        "| program | first screen | ratio to limit | whole run | ratio to limit's whole run, same file system | "
        "bytes, whole run | CPU, whole run |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|\n");
    for (const TimeRow& t : times) {
      std::printf("| %s | %.0f us | %.2f | %.0f us | %.2f | %s | %.2f ms |\n", t.program.c_str(), t.firstUs,
                  t.firstUs / limit.firstUs, t.wholeUs, t.wholeUs / WholeLimit(t).wholeUs,
                  Thousands(t.wholeBytes).c_str(), t.wholeCpuMs);
      if (t.mismatches > 0) {
        Problem(Fmt("%s: first screen differed from the calibration run in %d runs", t.program.c_str(), t.mismatches));
      }
    }
  }

  void IdleTable() {
    Progress("waiting for a key");
    Prepare(Dir("idle"));
    test_support::WriteFileBytes(Dir("idle") + "/SPONSOR", Record());
    // The programs take turns in one directory. intronotice goes first, while SPONSOR is still the
    // record written above.
    idle.push_back(Idle("intronotice", {o.intronotice}, Dir("idle"), "x"));
    // Ends on Ctrl-C, so it leaves without the four values being typed.
    idle.push_back(Idle("creditme", {o.creditme}, Dir("idle"), "\x03"));
    if (haveDialog) idle.push_back(Idle("dialog --form", DialogForm(o.dialog), Dir("idle"), "\r"));
    if (haveWhiptail) idle.push_back(Idle("whiptail --inputbox", WhiptailBox(o.whiptail), Dir("idle"), "\r"));
    std::printf("\n### CPU while waiting 2 s for a key\n\n");
    std::printf("| program | CPU in the 2 s wait | CPU, whole run (getrusage) | bytes sent while waiting |\n");
    std::printf("|---|---:|---:|---:|\n");
    for (const IdleRow& i : idle) {
      std::printf("| %s | %.3f ms | %.2f ms | %zu |\n", i.program.c_str(), i.waitCpuMs, i.wholeCpuMs,
                  i.bytesWhileWaiting);
    }
  }

  void LongLineTable() {
    Progress("the long line");
    // big.done then stays false, which also leaves the long-line targets out.
    if (!o.big) return;
    big = Big();
    std::printf("\n### SPONSOR with a first line of %s bytes and no CR (medians of %d, warm cache)\n\n",
                Thousands(o.bigBytes).c_str(), o.bigRuns);
    if (!big.done) return;
    std::printf("| program | time | ratio to wc -l | peak memory (ru_maxrss) | CPU |\n");
    std::printf("|---|---:|---:|---:|---:|\n");
    std::printf("| intronotice (start to end, key sent at the notice) | %.1f ms | %.2f | %ld KiB | %.1f ms |\n",
                big.noticeUs / 1e3, big.noticeUs / big.wcUs, big.noticeRssKb, big.noticeCpuMs);
    std::printf("| intronotice (start to the notice on screen) | %.1f ms | %.2f | | |\n", big.screenUs / 1e3,
                big.screenUs / big.wcUs);
    std::printf("| wc -l | %.1f ms | 1.00 | %ld KiB | |\n", big.wcUs / 1e3, big.wcRssKb);
  }

  void MemoryTable() {
    Progress("memory");
    const long floorKb = Floor();
    std::printf("\n### Peak memory (ru_maxrss of the whole scripted runs; /bin/true started the same way: %ld KiB)\n\n",
                floorKb);
    std::printf("| program | peak memory |\n|---|---:|\n");
    for (const TimeRow& t : times) std::printf("| %s | %ld KiB |\n", t.program.c_str(), t.maxRssKb);
  }

  void TargetsTable() {
    std::vector<Target> targets;
    const auto note = [&targets](const std::string& what, const std::string& figure, bool met) {
      targets.push_back({what, figure, met});
    };
    for (const ScreenRow& r : screens) {
      if (!r.target || !r.bound) continue;
      const double ratio = static_cast<double>(r.bytes) / static_cast<double>(r.bound->bytes);
      note(r.program + ": " + r.screen + " within 1.15 x its bound, in one write",
           Fmt("%.3f, %s", ratio, r.oneWrite ? "one write" : "more than one write"), ratio <= 1.15 && r.oneWrite);
    }
    // Skipped when no key was answered, as the zeros of an empty row would otherwise read as a
    // target met.
    if (!keys.empty() && keys[0].keys > 0) {
      note("creditme: an ASCII keystroke echoed as one byte (in one write)",
           Fmt("%.2f bytes, %.2f writes per key; %zu of %zu keys otherwise", keys[0].bytesPerKey, keys[0].writesPerKey,
               keys[0].keysNotOneByte, keys[0].keys),
           keys[0].keysNotOneByte == 0);
    }
    const TimeRow& limit = times[0];
    long dialogRss = 0;
    for (const TimeRow& t : times) {
      // dialog's row follows the kit's, so its memory is known when this loop is done; the
      // comparison therefore has its own loop further down.
      if (t.key == "dialog") dialogRss = t.maxRssKb;
      const bool kit = t.key == "creditme" || t.key == "intronotice";
      const bool onDisk = kit && !t.onTmpfs;
      const bool onTmpfs = kit && t.onTmpfs;
      if (!onDisk && !onTmpfs) continue;
      // The first screen is judged once, by the disk run; the whole run is judged on both file
      // systems.
      if (onDisk) {
        note(t.program + ": first complete screen within 1.3 x the static limit program",
             Fmt("%.2f x (%.0f us vs %.0f us)", t.firstUs / limit.firstUs, t.firstUs, limit.firstUs),
             t.firstUs <= 1.3 * limit.firstUs);
      }
      // 1150 us against 1000 us is 1.15 x and meets 1.2; 1250 us does not.
      const TimeRow& reference = WholeLimit(t);
      note(t.program + (onDisk ? ", SPONSOR on " + workFs : std::string()) +
               ": whole scripted run within 1.2 x the limit program's",
           Fmt("%.2f x (%.0f us vs %.0f us)", t.wholeUs / reference.wholeUs, t.wholeUs, reference.wholeUs),
           t.wholeUs <= 1.2 * reference.wholeUs);
    }
    for (const IdleRow& i : idle) {
      if (i.program != "intronotice" && i.program != "creditme") continue;
      // intronotice has to keep its whole run under 10 ms as well, start-up included; for creditme
      // the wait alone decides.
      note(i.program + ": under 10 ms of CPU while waiting 2 s",
           Fmt("%.3f ms (whole run %.2f ms)", i.waitCpuMs, i.wholeCpuMs),
           i.waitCpuMs < 10 && (i.program != "intronotice" || i.wholeCpuMs < 10));
    }
    if (big.done) {
      note("intronotice: the long line within 1.5 x wc -l's time",
           Fmt("%.2f x (%.1f ms vs %.1f ms)", big.noticeUs / big.wcUs, big.noticeUs / 1e3, big.wcUs / 1e3),
           big.noticeUs <= 1.5 * big.wcUs);
      // 8 MB is decimal here: 7812 KiB is 7999488 bytes and passes, 7813 KiB is 8000512 and does
      // not.
      note("intronotice: the long line in under 8 MB of memory", Fmt("%ld KiB", big.noticeRssKb),
           big.noticeRssKb * 1024 < 8 * 1000 * 1000);
    }
    // Stays 0 without dialog, and then no memory target is made.
    if (dialogRss > 0) {
      for (const TimeRow& t : times) {
        if ((t.key != "creditme" && t.key != "intronotice") || t.onTmpfs) continue;
        note(t.program + ": peak memory under dialog's form", Fmt("%ld KiB vs %ld KiB", t.maxRssKb, dialogRss),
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
    if (!problems.empty()) {
      std::printf("\nProblems seen:\n");
      for (const std::string& p : problems) std::printf("- %s\n", p.c_str());
    }
  }
};

// What the scratch directory is on, for the report.
std::string FileSystemOf(const std::string& path) {
  struct statfs info {};
  // "disk" serves for a failed call and for a type not listed below.
  if (statfs(path.c_str(), &info) != 0) return "disk";
  switch (info.f_type) {
    case TMPFS_MAGIC:
      return "tmpfs";
    case EXT4_SUPER_MAGIC:
      return "ext4";
    case BTRFS_SUPER_MAGIC:
      return "btrfs";
    case XFS_SUPER_MAGIC:
      return "xfs";
    case OVERLAYFS_SUPER_MAGIC:
      return "overlayfs";
    default:
      return "disk";
  }
}

}  // namespace

int main(int argc, char** argv) {
  Bench b;
  b.o = Parse(argc, argv);
  // The programs are started from scratch directories, where a relative path would no longer lead
  // to them, so each is made absolute after the check. An empty one, the shared limit by default,
  // is passed over.
  for (std::string* p : {&b.o.creditme, &b.o.intronotice, &b.o.limit, &b.o.limitShared}) {
    if (p->empty()) continue;
    if (access(p->c_str(), X_OK) != 0) {
      std::fprintf(stderr, "kit-bench: cannot run %s\n", p->c_str());
      return 2;
    }
    *p = fs::absolute(*p).string();
  }
  // Missing comparison programs just leave out their rows.
  b.haveDialog = access(b.o.dialog.c_str(), X_OK) == 0;
  b.haveWhiptail = access(b.o.whiptail.c_str(), X_OK) == 0;
  // Declared out here so that the directory object lives until the tables are done; it stays empty
  // when --work names a place.
  std::optional<ScratchDirectory> scratch;
  if (b.o.work.empty()) {
    b.work = scratch.emplace().Path();
  } else {
    b.work = fs::absolute(b.o.work).string();
    fs::create_directories(b.work);
  }
  // On tmpfs, where fsync costs nothing.
  std::optional<ScratchDirectory> memory;
  struct statfs shm {};
  // /dev/shm is used only if it really is tmpfs; otherwise memoryWork stays empty and the tmpfs
  // runs are left out.
  if (statfs("/dev/shm", &shm) == 0 && shm.f_type == TMPFS_MAGIC)
    b.memoryWork = memory.emplace(fs::path("/dev/shm")).Path();
  // Asked for once the directory exists, since statfs needs the path.
  b.workFs = FileSystemOf(b.work);

  std::printf("## Benchmark\n\n");
  std::printf(
      "80x25 pseudo-terminal, TERM=xterm-256color, LANG=C.UTF-8; %u cores; %d timed runs of each program;\n"
      "scratch files in %s (%s)%s.\n",
      std::thread::hardware_concurrency(), b.o.runs, b.work.c_str(), b.workFs.c_str(),
      b.memoryWork.empty() ? "" : (", and " + b.memoryWork + " (tmpfs)").c_str());
  // Reordering these calls would leave later ones without their rows: TimingTable before this one
  // would have no calibrated bytes to wait for.
  b.ScreensTable();
  b.KeysTable();
  b.TimingTable();
  b.IdleTable();
  b.LongLineTable();
  b.MemoryTable();
  b.TargetsTable();
  // The verdict is in the table of targets; the status is 0 once the report is printed, met or
  // not.
  return 0;
}
