// However CREDITME ends, or while it is suspended, the terminal is as the
// user had it: the same modes, the main screen, the default colours.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <ostream>
#include <string>

#include "creditme_screens.h"
#include "pty_harness.h"

namespace {

using creditme::EnterValue;
using creditme::EnterValues;
using creditme::kPrompts;
using creditme::kValueColumn;
using creditme::Options;
using creditme::Values;
using creditme::WaitForEntryScreen;
using creditme::WaitForReview;
using e2e::PtySession;
using e2e::TempDir;

const Values kTyped = {"John", "1 Road", "Town", "555"};

struct EndCase {
  const char* name;
  bool unprivileged;
  std::function<void(const TempDir&)> prepare;
  std::function<void(PtySession&)> drive;
  std::function<testing::AssertionResult(const PtySession&)> ended;
};

void Nothing(const TempDir&) {}

void ReadOnlySponsor(const TempDir& dir) {
  dir.GiveToNobody();
  e2e::WriteFileBytes(dir / "SPONSOR", "Kept\r\n\r\n\r\n\r\n", 0444);
  ASSERT_EQ(e2e::WriteErrnoAsNobody(dir / "SPONSOR"), EACCES) << "SPONSOR must be unwritable for nobody";
}

// At the first prompt with a value half typed.
void HalfTyped(PtySession& term) {
  ASSERT_TRUE(WaitForEntryScreen(term));
  ASSERT_TRUE(term.Send("Jo"));
  ASSERT_TRUE(term.WaitForText("Jo", kValueColumn, kPrompts[0].row));
}

void AnswerYes(PtySession& term) {
  ASSERT_TRUE(EnterValues(term, kTyped));
  ASSERT_TRUE(WaitForReview(term, kTyped));
  ASSERT_TRUE(term.Send("Y\r"));
}

std::function<void(PtySession&)> SignalWhileTyping(int signal) {
  return [signal](PtySession& term) {
    HalfTyped(term);
    ASSERT_TRUE(term.Kill(signal));
  };
}

std::function<void(PtySession&)> KeyWhileTyping(const std::string& key) {
  return [key](PtySession& term) {
    HalfTyped(term);
    ASSERT_TRUE(term.Send(key));
  };
}

// Ctrl-Z stops the program with the terminal given back; SIGCONT brings
// the whole entry screen back, the half-typed value included.
void CtrlZThenContinue(PtySession& term, int time) {
  SCOPED_TRACE("Ctrl-Z number " + std::to_string(time));
  ASSERT_TRUE(term.Send("\x1a"));
  ASSERT_TRUE(term.WaitForStop());
  ASSERT_TRUE(term.WaitUntil([&] { return !term.OnAlternateScreen(); }, "the main screen while stopped"));
  EXPECT_TRUE(term.TerminalRestored()) << "while stopped";

  ASSERT_TRUE(term.Kill(SIGCONT));
  ASSERT_TRUE(term.WaitUntil([&] { return !term.Stopped() && term.OnAlternateScreen(); }, "the program to resume"));
  ASSERT_TRUE(WaitForEntryScreen(term)) << "the entry screen must be repainted";
  ASSERT_TRUE(term.WaitForText("Jo", kValueColumn, kPrompts[0].row));
  EXPECT_TRUE(term.Background(80, 25).IsIndex(e2e::kAnsiBlue)) << "the screen is blue again";
}

// Suspended `times` times, each like the first, the run then goes on to
// its normal end.
std::function<void(PtySession&)> SuspendAndResume(int times) {
  return [times](PtySession& term) {
    HalfTyped(term);
    for (int time = 1; time <= times; ++time) ASSERT_NO_FATAL_FAILURE(CtrlZThenContinue(term, time));
    ASSERT_TRUE(term.Send("hn"));
    ASSERT_TRUE(term.WaitForText("John", kValueColumn, kPrompts[0].row));
    ASSERT_TRUE(term.Send("\r"));
    for (std::size_t field = 1; field < kTyped.size(); ++field) ASSERT_TRUE(EnterValue(term, field, kTyped[field]));
    ASSERT_TRUE(WaitForReview(term, kTyped));
    ASSERT_TRUE(term.Send("Y\r"));
  };
}

testing::AssertionResult Status0(const PtySession& term) { return term.ExitedWith(0); }
testing::AssertionResult Status5(const PtySession& term) { return term.ExitedWith(5); }
testing::AssertionResult Status255(const PtySession& term) { return term.ExitedWith(255); }
std::function<testing::AssertionResult(const PtySession&)> BySignal(int signal) {
  return [signal](const PtySession& term) { return term.KilledBy(signal); };
}

const EndCase kEndCases[] = {
    {"NormalEnd", false, Nothing, AnswerYes, Status0},
    {"RunTimeStop", true, ReadOnlySponsor, [](PtySession&) {}, Status5},
    {"CtrlBreak", false, Nothing, KeyWhileTyping("\x03"), Status255},
    {"Sigterm", false, Nothing, SignalWhileTyping(SIGTERM), BySignal(SIGTERM)},
    {"Sighup", false, Nothing, SignalWhileTyping(SIGHUP), BySignal(SIGHUP)},
    {"CtrlBackslash", false, Nothing, KeyWhileTyping("\x1c"), BySignal(SIGQUIT)},
    {"CtrlZThenContinue", false, Nothing, SuspendAndResume(1), Status0},
    {"CtrlZTwice", false, Nothing, SuspendAndResume(2), Status0},
};

void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

class TerminalRestore : public testing::TestWithParam<EndCase> {};

TEST_P(TerminalRestore, ModesScreenAndColoursAreAsBefore) {
  const EndCase& c = GetParam();
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(c.prepare(dir));
  e2e::ProgramOptions options = Options(dir);
  options.unprivileged = c.unprivileged;
  PtySession term;
  ASSERT_TRUE(term.Start(options));
  ASSERT_NO_FATAL_FAILURE(c.drive(term));
  ASSERT_TRUE(term.WaitForExit());

  EXPECT_TRUE(c.ended(term));
  EXPECT_EQ(term.ModesAfter(), term.ModesBefore());
  EXPECT_TRUE(term.TerminalRestored());
  EXPECT_TRUE(e2e::OnlyTextAndEscapes(term.Raw()));
}

INSTANTIATE_TEST_SUITE_P(CreditMe, TerminalRestore, testing::ValuesIn(kEndCases),
                         [](const testing::TestParamInfo<EndCase>& param) { return param.param.name; });

}  // namespace
