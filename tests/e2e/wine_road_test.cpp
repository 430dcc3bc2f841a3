// The Windows programs on the road, under Wine: Wine's console, started in
// the pseudo-terminal, draws on it the cells the programs write through the
// console's interface and turns the typed bytes into console key events,
// so the programs run as in a Windows console window.
//
// The picture is judged by the strict model terminal, fed with all that
// Wine's console sent (tests/support/model_terminal.h): the texts in their
// places, the colours of every cell, the cursor. The cells in the console's
// own buffer are read back in the Windows suite (tests/e2e/win/
// console_cells_test.cpp).
//
// The Windows build (make windows) must be there; without it, or without
// Wine, the cases are skipped and say why.
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "creditme_screens.h"
#include "pty_harness.h"
#include "runtime/cp437.h"
#include "tests/support/expected_screen.h"
#include "tests/support/model_terminal.h"
#include "tests/support/pty_start.h"
#include "tests/support/screen_texts.h"

namespace {

using e2e::PtySession;
using e2e::ReadFileBytes;
using e2e::Timeout;
using test_support::ScratchDirectory;

// Wine starts a console and the program in it within this, even at the
// first run of a fresh prefix.
constexpr Timeout kWineTimeout{30000};

// What console_event.exe says when the event cannot be sent.
constexpr int kCannotSendEvent = 77;

const std::string kExample = "A\r\n\r\nC\r\nD\r\n";  // the 11 bytes of A, an empty value, C, D

// Until the stream holds `text`; trailing blanks may have gone as an erase.
testing::AssertionResult WaitForStream(PtySession& term, std::string_view text) {
  text = text.substr(0, text.find_last_not_of(' ') + 1);
  return term.WaitUntil([&] { return term.Raw().find(text) != std::string::npos; }, text, kWineTimeout);
}

// CREDITME's colours and INTRONOTICE's (the terminal's own), as the
// terminal shows them.
const test_support::Pen kYellowOnBlue = test_support::PenOf({14, 1});
const test_support::Pen kOwnColours = test_support::PenOf({});

// What the picture on the terminal lacks of `expected` in `pen` (a blank by
// its background, the one colour it shows), with the cursor shown at
// (column, row); empty when nothing.
std::string PictureProblems(const PtySession& term, const test_support::ExpectedScreen& expected, test_support::Pen pen,
                            int column, int row) {
  test_support::ModelTerminal picture(kColumns, kRows, test_support::ModelTerminal::Kind::kUnderWineConsole);
  if (!picture.Take(term.Raw())) return picture.Failure();
  std::string out;
  for (int r = 1; r <= kRows; ++r) {
    std::string text;
    for (int c = 1; c <= kColumns; ++c) {
      const test_support::ModelTerminal::Glyph& glyph = picture.At(c, r);
      AppendUtf8(text, glyph.character);
      if (glyph.pen.background != pen.background || (glyph.character != U' ' && glyph.pen != pen)) {
        if (out.size() < 400) out += "(" + std::to_string(c) + ", " + std::to_string(r) + ") in other colours; ";
      }
    }
    text.resize(text.find_last_not_of(' ') + 1);
    if (text != expected.Row(r)) out += "row " + std::to_string(r) + " is \"" + text + "\"; ";
  }
  if (picture.Column() != column || picture.Row() != row || !picture.CursorVisible()) {
    out += "the cursor at (" + std::to_string(picture.Column()) + ", " + std::to_string(picture.Row()) + ")" +
           (picture.CursorVisible() ? "" : ", hidden");
  }
  return out;
}

// Wine's console turns the terminal's echo off only once the program waits
// for input: keys typed before would be echoed by the terminal as well.
testing::AssertionResult WaitForEchoOff(PtySession& term) {
  return term.WaitUntil(
      [&] {
        const std::string modes = term.CurrentModes();
        std::size_t at = 0;
        for (int field = 0; field < 3 && at != std::string::npos; ++field) at = modes.find(':', at + 1);
        return at != std::string::npos && (std::stoul(modes.substr(at + 1), nullptr, 16) & ECHO) == 0;
      },
      "the terminal's echo turned off", kWineTimeout);
}

testing::AssertionResult WaitForPicture(PtySession& term, const test_support::ExpectedScreen& expected,
                                        test_support::Pen pen, int column, int row) {
  std::string problems;
  const auto shown = [&] {
    problems = PictureProblems(term, expected, pen, column, row);
    return problems.empty();
  };
  if (term.WaitUntil(shown, "the picture", kWineTimeout)) return testing::AssertionSuccess();
  return testing::AssertionFailure() << problems;
}

std::string WindowsProgram(const char* name) { return std::string(KIT_WINDOWS_BUILD_DIR) + "/" + name; }

// Wine without address-space randomisation, as in tests/wine-prefix.sh.
constexpr const char* kSetarch = "/usr/bin/setarch";

// A Linux path as Wine names it: Z: is the root.
std::string OnDriveZ(std::string path) {
  for (char& c : path) c = c == '/' ? '\\' : c;
  return "Z:" + path;
}

// What console_probe reports of a program that ended with `status` and put
// the console's modes and code page back, with `keys` left in its queue.
std::string ConsoleLeftAsItWas(int status, std::string_view keys = "") {
  return "status " + std::to_string(status) +
         "; input mode kept; output mode kept; output code page kept; keys waiting \"" + std::string(keys) + "\"\n";
}

// The names in `dir` of the replace's temporary files: a dot, SPONSOR, a
// dot and digits.
std::vector<std::string> TemporaryFiles(const std::filesystem::path& dir) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename();
    if (name.rfind(".SPONSOR.", 0) == 0) found.push_back(name);
  }
  return found;
}

// The process of the Windows program `command` that holds `file` open (as
// Wine's server does too); 0 if none.
pid_t HolderOf(const std::filesystem::path& file, const std::string& command) {
  std::error_code error;
  for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = process.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto pid = static_cast<pid_t>(std::stol(name));
    if (test_support::ReadProcFile(pid, "comm") != command + "\n") continue;
    std::error_code fdError;
    for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", fdError)) {
      std::error_code linkError;
      if (std::filesystem::read_symlink(fd.path(), linkError) == file) return pid;
    }
  }
  return 0;
}

class WineRoad : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!std::filesystem::exists(WindowsProgram("creditme.exe")) || std::system("command -v wine >/dev/null") != 0) {
      return;
    }
    // A prefix of this process's own, made afresh: the cases may run in
    // parallel, each in its own process.
    prefix_ = std::string(KIT_WINE_ROAD_PREFIXES) + "/wine-road-prefix-" + std::to_string(getpid());
    std::filesystem::remove_all(prefix_);
    const std::string boot = "WINEPREFIX='" + prefix_ + "' WINEDEBUG=-all setarch -R wineboot -i >/dev/null 2>&1";
    booted_ = std::system(boot.c_str()) == 0;
    built_ = true;
  }
  static void TearDownTestSuite() {
    if (prefix_.empty()) return;
    const std::string stop = "WINEPREFIX='" + prefix_ + "' wineserver -k >/dev/null 2>&1";
    [[maybe_unused]] const int ignored = std::system(stop.c_str());
    std::error_code error;
    std::filesystem::remove_all(prefix_, error);
  }

  void SetUp() override {
    if (!built_) GTEST_SKIP() << "no Windows build in " << KIT_WINDOWS_BUILD_DIR << " or no Wine: run make windows";
    // With the programs and Wine there, a prefix that cannot be made is a
    // fault of the machine to see, not a reason to pass.
    ASSERT_TRUE(booted_) << "wineboot could not make " << prefix_;
  }

  e2e::ProgramOptions Options(const char* program) const {
    e2e::ProgramOptions options;
    options.program = kSetarch;
    options.arguments = {"-R", "/usr/bin/wine", WindowsProgram(program)};
    options.directory = dir_.Path();
    options.environment = {{"WINEPREFIX", prefix_}, {"WINEDEBUG", "-all"}};
    return options;
  }

  // The program run by console_probe in the same console, which then
  // reports what the program left there (Report).
  e2e::ProgramOptions Probed(const char* program, const char* argument = nullptr) const {
    e2e::ProgramOptions options = Options("console_probe.exe");
    options.arguments.push_back(OnDriveZ(reports_ / "report"));
    options.arguments.push_back(OnDriveZ(WindowsProgram(program)));
    if (argument != nullptr) options.arguments.emplace_back(argument);
    return options;
  }
  std::string Report() const { return ReadFileBytes(reports_ / "report"); }

  // Runs a helper .exe in the same prefix outside the terminal; its exit
  // status and standard error.
  int RunHelper(const std::string& command, std::string& errors) const {
    // Beside the report, in this case's own directory: cases run in parallel.
    const std::string errorFile = reports_ / "helper-errors";
    const std::string line = "cd '" + dir_.Path() + "' && WINEPREFIX='" + prefix_ +
                             "' WINEDEBUG=-all setarch -R wine " + command + " </dev/null >/dev/null 2>'" + errorFile +
                             "'";
    const int status = std::system(line.c_str());
    errors = ReadFileBytes(errorFile);
    std::filesystem::remove(errorFile);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  static std::string prefix_;
  static bool built_;
  static bool booted_;
  ScratchDirectory dir_;
  ScratchDirectory reports_;
};

std::string WineRoad::prefix_;
bool WineRoad::built_ = false;
bool WineRoad::booted_ = false;

// Both run as from a shell in the console, which they leave as they found
// it: its modes, its code page, and INTRONOTICE's key in its input queue.
// Every screen is judged whole: glyphs, colours and cursor.
TEST_F(WineRoad, CreditMeWritesTheExampleAndIntroNoticeShowsItAndWritesItBack) {
  const std::array<std::string, 4> values = {"A", "", "C", "D"};
  {
    PtySession term;
    ASSERT_TRUE(term.Start(Probed("creditme.exe")));
    test_support::ExpectedScreen entry = test_support::ExpectedEntry();
    for (std::size_t field = 0; field < values.size(); ++field) {
      const screen_texts::Placed& prompt = screen_texts::kPrompts[field];
      entry.Put(prompt);
      ASSERT_TRUE(WaitForPicture(term, entry, kYellowOnBlue, screen_texts::kValueColumn, prompt.row))
          << "prompt " << field << "\n"
          << term.Describe();
      entry.Put(screen_texts::kValueColumn, prompt.row, values[field]);
      ASSERT_TRUE(WaitForEchoOff(term)) << term.CurrentModes();
      ASSERT_TRUE(term.Send(values[field] + "\r"));
    }
    const screen_texts::Placed& question = screen_texts::kQuestion;
    ASSERT_TRUE(WaitForPicture(term, test_support::ExpectedReview(values), kYellowOnBlue,
                               question.column + static_cast<int>(question.text.size()), question.row))
        << term.Describe();
    ASSERT_TRUE(term.Send("Y\r"));
    ASSERT_TRUE(term.WaitForExit(kWineTimeout)) << term.Describe();
    EXPECT_TRUE(term.ExitedWith(0));
    EXPECT_EQ(Report(), ConsoleLeftAsItWas(0));
  }
  ASSERT_EQ(ReadFileBytes(dir_ / "SPONSOR"), kExample);

  PtySession term;
  ASSERT_TRUE(term.Start(Probed("intronotice.exe")));
  ASSERT_TRUE(WaitForPicture(term, test_support::ExpectedNotice(values), kOwnColours, screen_texts::kNoticeCursorColumn,
                             screen_texts::kNoticeCursorRow))
      << term.Describe();
  // The key is left waiting: the program ends on it without taking it.
  ASSERT_TRUE(term.Send("x"));
  ASSERT_TRUE(term.WaitForExit(kWineTimeout)) << term.Describe();
  EXPECT_TRUE(term.ExitedWith(0));
  EXPECT_EQ(Report(), ConsoleLeftAsItWas(0, "x"));
  EXPECT_EQ(ReadFileBytes(dir_ / "SPONSOR"), kExample + "\r\n\r\n\r\n\r\n");
  EXPECT_EQ(e2e::SnapshotDirectory(dir_.Path()).size(), 1U) << "nothing but SPONSOR is left behind";
}

// Under Wine the read-only attribute is the file's lack of write
// permission; root is refused all the same.
TEST_F(WineRoad, ReadOnlySponsorStopsBothWithFive) {
  e2e::WriteFileBytes(dir_ / "SPONSOR", kExample, 0444);
  PtySession term;
  ASSERT_TRUE(term.Start(Probed("creditme.exe")));
  ASSERT_TRUE(term.WaitForExit(kWineTimeout)) << term.Describe();
  EXPECT_TRUE(term.ExitedWith(5));
  EXPECT_EQ(Report(), ConsoleLeftAsItWas(5));
  EXPECT_NE(term.Raw().find("Runtime error 005 at CreateText(SPONSOR)."), std::string::npos) << term.Describe();
  EXPECT_EQ(ReadFileBytes(dir_ / "SPONSOR"), kExample);

  // INTRONOTICE cannot use it either: the placeholders, and 5 after the key.
  PtySession notice;
  ASSERT_TRUE(notice.Start(Probed("intronotice.exe")));
  ASSERT_TRUE(WaitForStream(notice, "ENTER YOUR NAME HERE")) << notice.Describe();
  ASSERT_TRUE(WaitForStream(notice, "< press any key to continue >")) << notice.Describe();
  ASSERT_TRUE(notice.Send("x"));
  ASSERT_TRUE(notice.WaitForExit(kWineTimeout)) << notice.Describe();
  EXPECT_TRUE(notice.ExitedWith(5));
  EXPECT_EQ(Report(), ConsoleLeftAsItWas(5, "x"));
  chmod((dir_ / "SPONSOR").c_str(), 0644);
  EXPECT_EQ(ReadFileBytes(dir_ / "SPONSOR"), kExample);
}

TEST_F(WineRoad, CtrlBreakEndsCreditMeWith255AndKeepsTheRecord) {
  e2e::WriteFileBytes(dir_ / "SPONSOR", kExample);
  PtySession term;
  ASSERT_TRUE(term.Start(Options("creditme.exe")));
  ASSERT_TRUE(WaitForStream(term, creditme::kPrompts[0].text)) << term.Describe();
  ASSERT_TRUE(term.Send("Half a name"));

  std::string errors;
  const int sent = RunHelper("'" + WindowsProgram("console_event.exe") + "' creditme.exe break", errors);
  if (sent == kCannotSendEvent) {
    GTEST_SKIP() << "this Wine cannot deliver a Ctrl-Break to a console program ("
                 << errors.substr(0, errors.find_last_not_of("\r\n") + 1)
                 << "); the break is tested only in the flow tests";
  }
  ASSERT_EQ(sent, 0) << errors;
  ASSERT_TRUE(term.WaitForExit(kWineTimeout)) << term.Describe();
  EXPECT_TRUE(term.ExitedWith(255));
  EXPECT_NE(term.Raw().find("^C"), std::string::npos);
  EXPECT_EQ(ReadFileBytes(dir_ / "SPONSOR"), kExample);
  EXPECT_EQ(e2e::SnapshotDirectory(dir_.Path()).size(), 1U);
}

// A crash with the console taken puts back its modes and code page too:
// they would outlive the program in the console.
TEST_F(WineRoad, ACrashLeavesTheConsoleAsItWas) {
  struct Crash {
    const char* argument;
    unsigned long status;
  };
  // An access violation ends the process with its exception code; abort()
  // with 3.
  for (const Crash crash : {Crash{nullptr, 0xC0000005UL}, Crash{"abort", 3}}) {
    SCOPED_TRACE(crash.argument != nullptr ? crash.argument : "access violation");
    PtySession term;
    ASSERT_TRUE(term.Start(Probed("crash_in_console.exe", crash.argument)));
    ASSERT_TRUE(WaitForStream(term, "CRASH ON A KEY")) << term.Describe();
    ASSERT_TRUE(term.Send("x"));
    ASSERT_TRUE(term.WaitForExit(kWineTimeout)) << term.Describe();
    EXPECT_EQ(Report(), "status " + std::to_string(crash.status) + ConsoleLeftAsItWas(0, "x").substr(8));
  }
}

// A resize event leaves the picture whole, also while INTRONOTICE waits
// for its key, which stays waiting behind the event. (Through Wine's
// console a redraw of the same cells sends nothing; the redraw itself is
// shown on the console's cells, ConsoleCells.AResizeDrawsTheScreenAfreshAtTheTopLeft.)
TEST_F(WineRoad, AResizeEventKeepsThePictureAndTheKey) {
  e2e::WriteFileBytes(dir_ / "SPONSOR", kExample);
  // INTRONOTICE shows what CREDITME wrote in the first case.
  const std::array<std::string, 4> written = {"V", "V", "V", "V"};
  struct Case {
    const char* program;
    test_support::ExpectedScreen screen;
    test_support::Pen pen;
    int column;
    int row;
  };
  for (const Case& c : {Case{"creditme.exe", test_support::ExpectedEntry().Put(screen_texts::kPrompts[0]),
                             kYellowOnBlue, screen_texts::kValueColumn, screen_texts::kPrompts[0].row},
                        Case{"intronotice.exe", test_support::ExpectedNotice(written), kOwnColours,
                             screen_texts::kNoticeCursorColumn, screen_texts::kNoticeCursorRow}}) {
    SCOPED_TRACE(c.program);
    PtySession term;
    ASSERT_TRUE(term.Start(Probed(c.program)));
    ASSERT_TRUE(WaitForPicture(term, c.screen, c.pen, c.column, c.row)) << term.Describe();
    std::string errors;
    const int sent = RunHelper("'" + WindowsProgram("console_event.exe") + "' " + c.program + " resize", errors);
    if (sent == kCannotSendEvent) GTEST_SKIP() << "this Wine cannot queue a resize event: " << errors;
    ASSERT_EQ(sent, 0) << errors;
    const bool entry = std::string_view(c.program) == "creditme.exe";
    if (entry) {
      for (int line = 0; line < 4; ++line) ASSERT_TRUE(term.Send("V\r"));
      ASSERT_TRUE(WaitForStream(term, screen_texts::kQuestion.text)) << term.Describe();
      ASSERT_TRUE(term.Send("Y\r"));
    } else {
      ASSERT_TRUE(WaitForPicture(term, c.screen, c.pen, c.column, c.row)) << term.Describe();
      ASSERT_TRUE(term.Send("x"));
    }
    ASSERT_TRUE(term.WaitForExit(kWineTimeout)) << term.Describe();
    EXPECT_EQ(Report(), ConsoleLeftAsItWas(0, entry ? "" : "x"));
    EXPECT_EQ(ReadFileBytes(dir_ / "SPONSOR"), entry ? "V\r\nV\r\nV\r\nV\r\n" : "V\r\nV\r\nV\r\nV\r\n\r\n\r\n\r\n\r\n");
  }
}

// Killed outright (kill -9, as TerminateProcess) while its record is being
// flushed, INTRONOTICE leaves no copy of the record beside SPONSOR: the
// temporary file it held is deleted with the process, and the one an
// earlier run left there was removed before it made its own. SPONSOR is
// left as it was.
TEST_F(WineRoad, KilledDuringTheFlushLeavesNoCopyOfTheRecord) {
  if (std::system("command -v strace >/dev/null") != 0) GTEST_SKIP() << "no strace to hold the program in its flush";
  e2e::WriteFileBytes(dir_ / "SPONSOR", kExample);
  e2e::WriteFileBytes(dir_ / ".SPONSOR.~kit~4242AB", "A stale copy\r\n");
  e2e::ProgramOptions options = Options("intronotice.exe");
  options.program = "/usr/bin/strace";
  // Every flush is held for a while; the program's own is of its
  // temporary file, on its main thread.
  options.arguments = {"-o",
                       reports_ / "strace",
                       "-e",
                       "trace=fsync,fdatasync",
                       "-e",
                       "inject=fsync,fdatasync:delay_enter=3000000",
                       kSetarch,
                       "-R",
                       "/usr/bin/wine",
                       WindowsProgram("intronotice.exe")};
  PtySession term;
  ASSERT_TRUE(term.Start(options));
  ASSERT_TRUE(WaitForStream(term, "< press any key to continue >")) << term.Describe();
  ASSERT_TRUE(term.Send("x"));
  const std::string record = kExample + "\r\n\r\n\r\n\r\n";
  std::filesystem::path temporary;
  pid_t holder = 0;
  ASSERT_TRUE(term.WaitUntil(
      [&] {
        const std::vector<std::string> found = TemporaryFiles(dir_.Path());
        if (found.size() != 1 || found[0] == ".SPONSOR.~kit~4242AB") return false;
        temporary = dir_ / found[0];
        std::error_code error;
        if (std::filesystem::file_size(temporary, error) != record.size()) return false;
        holder = HolderOf(temporary, "intronotice.exe");
        return holder != 0;
      },
      "the record written to its temporary file, the stale one gone", kWineTimeout))
      << term.Describe();
  ASSERT_EQ(kill(holder, SIGKILL), 0);
  ASSERT_TRUE(term.WaitForExit(kWineTimeout)) << term.Describe();
  EXPECT_TRUE(term.WaitUntil([&] { return TemporaryFiles(dir_.Path()).empty(); },
                             "the temporary file deleted with the process", kWineTimeout))
      << temporary.filename();
  EXPECT_EQ(ReadFileBytes(dir_ / "SPONSOR"), kExample);
}

}  // namespace
