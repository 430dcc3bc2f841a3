// A paste into CREDITME is typing meant for it: bracketed paste is on while
// it runs, the pasted keys act as typed, and a run that ends inside a paste
// reads the rest of it, so that no pasted line reaches the shell, which
// would run it. Keys typed after the paste stay for the shell, and a signal
// while the rest is read ends the program as at any other wait.
#include <csignal>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "creditme_screens.h"
#include "pty_harness.h"

namespace {

using creditme::Options;
using creditme::RecordBytes;
using creditme::Values;
using creditme::WaitForEntryScreen;
using e2e::PtySession;
using e2e::Timeout;
using test_support::ScratchDirectory;

constexpr std::string_view kPasteStart = "\x1b[200~";
constexpr std::string_view kPasteEnd = "\x1b[201~";
// An address of more lines than the run takes, whose fifth starts with y.
const std::string kAddress = "A\rB\rC\rD\ryes, that's me\rrm -rf ~\rls\r";
const Values kRecord = {"A", "B", "C", "D"};

struct PasteCase {
  const char* name;
  std::vector<std::string> pieces;  // sent 100 ms apart
  std::string left;                 // for the shell
};

void PrintTo(const PasteCase& c, std::ostream* out) { *out << c.name; }

const std::string kWhole = std::string(kPasteStart) + kAddress + std::string(kPasteEnd);

const PasteCase kPasteCases[] = {
    {"Whole", {kWhole}, ""},
    {"FollowedByTypedKeys", {kWhole + "pwd\r"}, "pwd\r"},
    {"EndMarkerSplit", {std::string(kPasteStart) + kAddress + "\x1b[20", "1~pwd\r"}, "pwd\r"},
    // Given up after a second without bytes; what comes later is typed.
    {"NeverEnding", {std::string(kPasteStart) + kAddress}, ""},
};

class PastedAddress : public testing::TestWithParam<PasteCase> {};

TEST_P(PastedAddress, ConfirmsTheRecordAndSpillsNothingIntoTheShell) {
  const PasteCase& c = GetParam();
  ScratchDirectory dir;
  PtySession term;
  ASSERT_TRUE(term.Start(Options(dir)));
  ASSERT_TRUE(WaitForEntryScreen(term));
  ASSERT_TRUE(term.WaitUntil([&] { return term.BracketedPaste(); }, "bracketed paste on"));
  ASSERT_TRUE(term.SendSplit(c.pieces, Timeout{100}));
  ASSERT_TRUE(term.WaitForExit());
  EXPECT_TRUE(term.ExitedWith(0));
  EXPECT_EQ(e2e::ReadFileBytes(dir / "SPONSOR"), RecordBytes(kRecord));
  EXPECT_EQ(term.TakeWaitingInput(), c.left);
  EXPECT_FALSE(term.BracketedPaste()) << "left on for the shell";
  EXPECT_TRUE(term.TerminalRestored());
}

INSTANTIATE_TEST_SUITE_P(CreditMe, PastedAddress, testing::ValuesIn(kPasteCases),
                         [](const testing::TestParamInfo<PasteCase>& param) { return param.param.name; });

// Pasted keys act as typed: the harness's paste, marked because the
// program asked for it, fills the values line by line.
TEST(Paste, KeysActAsTyped) {
  ScratchDirectory dir;
  PtySession term;
  ASSERT_TRUE(term.Start(Options(dir)));
  ASSERT_TRUE(WaitForEntryScreen(term));
  ASSERT_TRUE(term.WaitUntil([&] { return term.BracketedPaste(); }, "bracketed paste on"));
  ASSERT_TRUE(term.Paste("Ann Paste\r1 Clip Row\rCopyton\r555-0123\r"));
  const Values pasted = {"Ann Paste", "1 Clip Row", "Copyton", "555-0123"};
  ASSERT_TRUE(creditme::WaitForReview(term, pasted));
  ASSERT_TRUE(term.Send("Y\r"));
  ASSERT_TRUE(term.WaitForExit());
  EXPECT_TRUE(term.ExitedWith(0));
  EXPECT_EQ(e2e::ReadFileBytes(dir / "SPONSOR"), RecordBytes(pasted));
  EXPECT_EQ(term.TakeWaitingInput(), "");
}

// The run has ended inside a paste and its record is written; while the
// program reads the rest of the paste, a signal comes. Ctrl-C ends it with
// 255 and "^C", SIGTERM and SIGHUP by the signal, the terminal restored.
struct DrainSignalCase {
  const char* name;
  int signal;  // SIGINT: Ctrl-C typed
};

void PrintTo(const DrainSignalCase& c, std::ostream* out) { *out << c.name; }

class SignalWhileThePasteIsRead : public testing::TestWithParam<DrainSignalCase> {};

TEST_P(SignalWhileThePasteIsRead, EndsTheProgramAsAtAnyWait) {
  const DrainSignalCase& c = GetParam();
  ScratchDirectory dir;
  PtySession term;
  ASSERT_TRUE(term.Start(Options(dir)));
  ASSERT_TRUE(WaitForEntryScreen(term));
  ASSERT_TRUE(term.Send(std::string(kPasteStart) + kAddress));
  ASSERT_TRUE(term.WaitUntil(
      [&] {
        return std::filesystem::exists(dir / "SPONSOR") && e2e::ReadFileBytes(dir / "SPONSOR") == RecordBytes(kRecord);
      },
      "the record written"));
  ASSERT_FALSE(term.Ended()) << "the end did not read the rest of the paste";
  // The record is on disk before the rest of the paste is read: the signal
  // comes once the program has taken all that was sent and waits for more.
  ASSERT_TRUE(term.WaitUntil([&] { return term.InputQueued() == 0; }, "the paste so far read"));
  ASSERT_TRUE(c.signal == SIGINT ? term.Send("\x03") : term.Kill(c.signal));
  ASSERT_TRUE(term.WaitForExit());
  if (c.signal == SIGINT) {
    EXPECT_TRUE(term.ExitedWith(255));
    EXPECT_NE(term.ScreenText().find("^C"), std::string::npos) << term.Describe();
  } else {
    EXPECT_TRUE(term.KilledBy(c.signal));
  }
  EXPECT_TRUE(term.TerminalRestored());
  EXPECT_EQ(term.TakeWaitingInput(), "");
}

INSTANTIATE_TEST_SUITE_P(CreditMe, SignalWhileThePasteIsRead,
                         testing::Values(DrainSignalCase{"CtrlC", SIGINT}, DrainSignalCase{"Sigterm", SIGTERM},
                                         DrainSignalCase{"Sighup", SIGHUP}),
                         [](const testing::TestParamInfo<DrainSignalCase>& param) { return param.param.name; });

}  // namespace
