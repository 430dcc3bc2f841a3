// CREDITME over a link that delays and splits what it carries, as ssh, a
// serial line or a slow network does: the kit asks the terminal nothing,
// so no answer can reach a value or the shell; a key whose bytes come
// apart is still one key; the end reads nothing after the run's last key;
// and a signal at the end is acted on, or comes after the end.
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "creditme_screens.h"
#include "pty_harness.h"

namespace {

using creditme::EnterValues;
using creditme::kPrompts;
using creditme::kValueColumn;
using creditme::Options;
using creditme::RecordBytes;
using creditme::Values;
using creditme::WaitForEntryScreen;
using creditme::WaitForReview;
using e2e::PtySession;
using e2e::Timeout;
using test_support::ScratchDirectory;

constexpr std::string_view kRun = "A\rB\rC\rD\rY\r";
const Values kRecord = {"A", "B", "C", "D"};
// Longer than a run takes to its end.
constexpr Timeout kSlowLink{600};

// Input sent a moment after the burst that ends the run, as the next
// command typed at once: it reaches the shell whole.
struct NextInputCase {
  const char* name;
  std::string input;
  Timeout answerDelay;
};

void PrintTo(const NextInputCase& c, std::ostream* out) { *out << c.name; }

const NextInputCase kNextInputCases[] = {
    {"ChangeDirectory", "cd ..\r", Timeout{0}},
    {"ListOverASlowLink", "ls -l\r", kSlowLink},
    {"CtrlRight", "\x1b[1;5C", Timeout{0}},
    // The shell's own bracketed paste: its start marker must reach it, or
    // it would run the pasted line.
    {"ShellPaste", "\x1b[200~ls -l\x1b[201~", kSlowLink},
};

class NextInput : public testing::TestWithParam<NextInputCase> {};

TEST_P(NextInput, SentJustAfterTheRunReachesTheShellWhole) {
  const NextInputCase& c = GetParam();
  ScratchDirectory dir;
  e2e::ProgramOptions options = Options(dir);
  options.answerDelay = c.answerDelay;
  PtySession term;
  ASSERT_TRUE(term.Start(options));
  ASSERT_TRUE(WaitForEntryScreen(term));
  ASSERT_TRUE(term.Send(kRun));
  term.Pause(Timeout{200});
  ASSERT_TRUE(term.Send(c.input));
  ASSERT_TRUE(term.WaitForExit());
  EXPECT_TRUE(term.ExitedWith(0));
  // Arriving once the terminal's own modes are back, a CR is a line feed.
  std::string left = term.TakeWaitingInput();
  std::replace(left.begin(), left.end(), '\n', '\r');
  EXPECT_EQ(left, c.input);
  EXPECT_EQ(e2e::ReadFileBytes(dir / "SPONSOR"), RecordBytes(kRecord));
  EXPECT_TRUE(term.TerminalRestored());
}

INSTANTIATE_TEST_SUITE_P(CreditMe, NextInput, testing::ValuesIn(kNextInputCases),
                         [](const testing::TestParamInfo<NextInputCase>& param) { return param.param.name; });

// A signal a quarter of a second after the run's last key, on a terminal
// that never answers: the end waits for nothing, so the run has ended by
// then; were it still running, the signal ends it as promised, never
// swallowed into status 0.
struct LateSignalCase {
  const char* name;
  int signal;  // SIGINT: Ctrl-C typed
};

void PrintTo(const LateSignalCase& c, std::ostream* out) { *out << c.name; }

class SignalAfterTheLastKey : public testing::TestWithParam<LateSignalCase> {};

TEST_P(SignalAfterTheLastKey, EndsTheRunAsPromisedOrComesAfterTheEnd) {
  const LateSignalCase& c = GetParam();
  ScratchDirectory dir;
  e2e::ProgramOptions options = Options(dir);
  options.answers = false;
  PtySession term;
  ASSERT_TRUE(term.Start(options));
  ASSERT_TRUE(WaitForEntryScreen(term));
  ASSERT_TRUE(term.Send(kRun));
  term.Pause(Timeout{250});
  const bool sent = !term.Ended();
  if (sent) {
    ASSERT_TRUE(c.signal == SIGINT ? term.Send("\x03") : term.Kill(c.signal));
  }
  ASSERT_TRUE(term.WaitForExit());
  EXPECT_EQ(e2e::ReadFileBytes(dir / "SPONSOR"), RecordBytes(kRecord));
  EXPECT_TRUE(term.TerminalRestored());
  if (!sent) {
    EXPECT_TRUE(term.ExitedWith(0));
  } else if (c.signal == SIGINT) {
    EXPECT_TRUE(term.ExitedWith(255)) << "the Ctrl-C came while the program still ran";
    EXPECT_NE(term.ScreenText().find("^C"), std::string::npos) << term.Describe();
  } else {
    EXPECT_TRUE(term.KilledBy(c.signal)) << "the signal came while the program still ran";
  }
}

INSTANTIATE_TEST_SUITE_P(CreditMe, SignalAfterTheLastKey,
                         testing::Values(LateSignalCase{"CtrlC", SIGINT}, LateSignalCase{"Sigterm", SIGTERM},
                                         LateSignalCase{"Sighup", SIGHUP}),
                         [](const testing::TestParamInfo<LateSignalCase>& param) { return param.param.name; });

// Ctrl-Z at once after the start, on a slow terminal: nothing is waiting
// for the shell while the program is stopped, and the run goes on after.
TEST(CreditMe, SuspendedAtOnceOnASlowTerminalLeavesTheShellNothing) {
  ScratchDirectory dir;
  e2e::ProgramOptions options = Options(dir);
  options.answerDelay = kSlowLink;
  PtySession term;
  ASSERT_TRUE(term.Start(options));
  ASSERT_TRUE(WaitForEntryScreen(term));
  ASSERT_TRUE(term.Send("\x1a"));
  ASSERT_TRUE(term.WaitForStop());
  EXPECT_FALSE(term.BracketedPaste()) << "the paste mode stays on for the shell";
  term.Pause(kSlowLink + Timeout{100});
  EXPECT_EQ(term.TakeWaitingInput(), "") << "bytes for the shell";
  ASSERT_TRUE(term.Kill(SIGCONT));
  ASSERT_TRUE(WaitForEntryScreen(term));
  EXPECT_TRUE(term.BracketedPaste()) << "the paste mode is back on after the resume";
  ASSERT_TRUE(EnterValues(term, kRecord));
  ASSERT_TRUE(WaitForReview(term, kRecord));
  ASSERT_TRUE(term.Send("Y\r"));
  ASSERT_TRUE(term.WaitForExit());
  EXPECT_TRUE(term.ExitedWith(0));
  EXPECT_EQ(e2e::ReadFileBytes(dir / "SPONSOR"), RecordBytes(kRecord));
}

// Bytes that the link splits and delays by 100 ms or more while "Alice"
// is typed: a terminal's answer that something else asked for, split
// anywhere, and keys split after their Escape, are no typed text and no
// Escape.
struct SplitCase {
  const char* name;
  std::vector<std::string> pieces;  // between "Al" and "ice"
  Timeout gap;
};

void PrintTo(const SplitCase& c, std::ostream* out) { *out << c.name; }

const SplitCase kSplitCases[] = {
    {"AnswerSplitInTheMiddle", {"\x1b[>41;3", "54;0c"}, Timeout{100}},
    {"AnswerSplitAfterItsEscape", {"\x1b", "[>41;354;0c"}, Timeout{100}},
    {"PrimaryAnswerInThreePieces", {"\x1b", "[?64;1;2;", "6;22c"}, Timeout{100}},
    {"LeftArrowSplitAfterItsEscape", {"\x1b", "[D"}, Timeout{100}},
    {"LeftArrowAQuarterSecondApart", {"\x1b", "[D"}, Timeout{250}},
    {"CtrlRightInPieces", {"\x1b[", "1;5", "C"}, Timeout{150}},
    {"KeypadLeftSplit", {"\x1bO", "D"}, Timeout{200}},
};

class SplitByTheLink : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitByTheLink, IsOneKeyAndNoText) {
  const SplitCase& c = GetParam();
  ScratchDirectory dir;
  PtySession term;
  ASSERT_TRUE(term.Start(Options(dir)));
  ASSERT_TRUE(WaitForEntryScreen(term));
  ASSERT_TRUE(term.Send("Al"));
  ASSERT_TRUE(term.WaitForText("Al", kValueColumn, kPrompts[0].row));
  ASSERT_TRUE(term.SendSplit(c.pieces, c.gap));
  ASSERT_TRUE(term.Send("ice\r"));
  const Values typed = {"Alice", "B", "C", "D"};
  ASSERT_TRUE(EnterValues(term, typed, 1));
  ASSERT_TRUE(WaitForReview(term, typed));
  ASSERT_TRUE(term.Send("Y\r"));
  ASSERT_TRUE(term.WaitForExit());
  EXPECT_TRUE(term.ExitedWith(0));
  EXPECT_EQ(e2e::ReadFileBytes(dir / "SPONSOR"), RecordBytes(typed));
}

INSTANTIATE_TEST_SUITE_P(CreditMe, SplitByTheLink, testing::ValuesIn(kSplitCases),
                         [](const testing::TestParamInfo<SplitCase>& param) { return param.param.name; });

}  // namespace
