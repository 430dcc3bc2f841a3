// CREDITME run as a user would run it: in a terminal, each run in a
// directory of its own.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "creditme_screens.h"
#include "pty_harness.h"

namespace {

using creditme::EnterValue;
using creditme::EnterValues;
using creditme::kEntryTexts;
using creditme::kPrompts;
using creditme::kQuestion;
using creditme::kValueColumn;
using creditme::Options;
using creditme::Placed;
using creditme::RecordBytes;
using creditme::Values;
using creditme::WaitForEntryScreen;
using creditme::WaitForReview;
using e2e::BreakWithKeysTypedAhead;
using e2e::PtySession;
using e2e::ReadFileBytes;
using e2e::WriteFileBytes;
using test_support::ScratchDirectory;

const Values kTyped = {"John Q. Public", "123 Main St.", "Springfield, IL 62701", "(217) 555-0100"};

TEST(CreditMe, FullRunShowsTheScreensAndWritesTheRecord) {
  ScratchDirectory dir;
  PtySession term;
  ASSERT_TRUE(term.Start(Options(dir)));
  ASSERT_TRUE(WaitForEntryScreen(term));
  for (const Placed& prompt : kPrompts) {
    if (prompt.row == kPrompts[0].row) continue;
    EXPECT_EQ(term.Row(prompt.row), "") << "only the first prompt shows before its value is in";
  }

  // Bright yellow on blue, on text and on blank cells alike.
  for (const auto& [column, row] : {std::pair{2, 4}, std::pair{1, 1}, std::pair{80, 25}, std::pair{60, 4}}) {
    EXPECT_TRUE(term.Foreground(column, row).IsIndex(e2e::kAnsiBrightYellow))
        << "(" << column << "," << row << ") " << term.Foreground(column, row).Describe();
    EXPECT_TRUE(term.Background(column, row).IsIndex(e2e::kAnsiBlue))
        << "(" << column << "," << row << ") " << term.Background(column, row).Describe();
  }

  ASSERT_TRUE(EnterValues(term, kTyped));
  ASSERT_TRUE(WaitForReview(term, kTyped));
  EXPECT_EQ(term.Row(4), "") << "the review starts on a cleared screen";
  EXPECT_TRUE(term.Background(1, 1).IsIndex(e2e::kAnsiBlue)) << "the cleared screen stays blue";
  EXPECT_EQ(term.Cursor(), std::pair(kQuestion.column + static_cast<int>(kQuestion.text.size()), kQuestion.row));

  ASSERT_TRUE(term.Send("Y\r"));
  ASSERT_TRUE(term.WaitForExit());
  EXPECT_TRUE(term.ExitedWith(0));
  EXPECT_EQ(ReadFileBytes(dir / "SPONSOR"), RecordBytes(kTyped));
  EXPECT_EQ(e2e::SnapshotDirectory(dir.Path()).size(), 1U) << "nothing but SPONSOR is left behind";
  EXPECT_TRUE(term.TerminalRestored());
  EXPECT_EQ(term.ModesAfter(), term.ModesBefore());
  EXPECT_TRUE(e2e::OnlyTextAndEscapes(term.Raw()));
}

// Keys arrive as UTF-8 and are kept as CP437 codes; the screen shows the
// glyph again. The codes 0x80-0x9F must never reach the terminal as C1
// control bytes.
TEST(CreditMe, Cp437ValuesAreTypedAsUtf8AndStoredAsCodes) {
  ScratchDirectory dir;
  PtySession term;
  ASSERT_TRUE(term.Start(Options(dir)));
  const Values typed = {"Jos\xC3\xA9 M\xC3\xBCller", "\xC2\xA2\xC2\xA3\xC2\xA5 Stra\xC3\237e",
                        "Z\xC3\xBCrich \xC3\207a", "\xC3\xA9"};
  const Values stored = {"Jos\x82 M\x81ller", "\x9B\x9C\x9D Stra\341e", "Z\x81rich \200a", "\x82"};
  ASSERT_TRUE(EnterValues(term, typed));
  ASSERT_TRUE(WaitForReview(term, typed));
  ASSERT_TRUE(term.Send("y\r"));
  ASSERT_TRUE(term.WaitForExit());
  EXPECT_TRUE(term.ExitedWith(0));
  EXPECT_EQ(ReadFileBytes(dir / "SPONSOR"), RecordBytes(stored));
  EXPECT_TRUE(e2e::OnlyTextAndEscapes(term.Raw()));
}

// An answer that is neither yes nor no asks again; "n" goes back to the
// entry, and only the values confirmed at last are stored. Corrections
// with the terminal's Backspace (DEL) are taken.
TEST(CreditMe, AnswerOtherThanYesAsksAgainAndNoStartsOver) {
  ScratchDirectory dir;
  PtySession term;
  ASSERT_TRUE(term.Start(Options(dir)));
  ASSERT_TRUE(EnterValues(term, kTyped));
  ASSERT_TRUE(WaitForReview(term, kTyped));

  const int answerColumn = kQuestion.column + static_cast<int>(kQuestion.text.size());
  ASSERT_TRUE(term.Send("maybe"));
  ASSERT_TRUE(term.WaitForText("maybe", answerColumn, kQuestion.row));
  ASSERT_TRUE(term.Send("\r"));
  const std::string questionAlone = test_support::ExpectedScreen().Put(kQuestion).Row(kQuestion.row);
  ASSERT_TRUE(term.WaitUntil([&] { return term.Row(kQuestion.row) == questionAlone; },
                             "the question asked again on a cleared line"));
  ASSERT_TRUE(term.Send("n\r"));
  ASSERT_TRUE(WaitForEntryScreen(term));

  const Values second = {"Jane Roe", "9 Elm Rd.", "Shelbyville, IL 62565", "555-0199"};
  ASSERT_TRUE(term.WaitForText(kPrompts[0].text, kPrompts[0].column, kPrompts[0].row));
  ASSERT_TRUE(term.Send("Jane Rox\x7F"));
  ASSERT_TRUE(term.WaitForText("Jane Ro ", kValueColumn, kPrompts[0].row));
  ASSERT_TRUE(term.Send("e\r"));
  ASSERT_TRUE(EnterValues(term, second, 1));
  ASSERT_TRUE(WaitForReview(term, second));
  ASSERT_TRUE(term.Send("y\r"));
  ASSERT_TRUE(term.WaitForExit());
  EXPECT_TRUE(term.ExitedWith(0));
  EXPECT_EQ(ReadFileBytes(dir / "SPONSOR"), RecordBytes(second));
}

// An Escape with nothing after it for a moment is the key, and clears the
// line; a key that follows it within the wait for the rest of a sequence,
// as a terminal sends Alt with a key, over a link that may split it, makes
// the Alt combination, which line input drops.
struct EscapeCase {
  const char* name;
  std::chrono::milliseconds pause;  // between the Escape and the letter; 0: in one write
  const char* stored;
};

void PrintTo(const EscapeCase& c, std::ostream* out) { *out << c.name; }

class EscapeThenALetter : public testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeThenALetter, KeepsTheLetterOnlyAfterAPause) {
  const EscapeCase& c = GetParam();
  ScratchDirectory dir;
  PtySession term;
  ASSERT_TRUE(term.Start(Options(dir)));
  ASSERT_TRUE(WaitForEntryScreen(term));
  ASSERT_TRUE(term.Send("abc"));
  ASSERT_TRUE(term.WaitForText("abc", kValueColumn, kPrompts[0].row));
  if (c.pause.count() > 0) {
    ASSERT_TRUE(term.Send("\x1b"));
    std::this_thread::sleep_for(c.pause);
    ASSERT_TRUE(term.Send("x\r"));
  } else {
    ASSERT_TRUE(term.Send("\x1bx\r"));
  }
  const Values values = {c.stored, "2 Road", "Town", "555"};
  ASSERT_TRUE(EnterValues(term, values, 1));
  ASSERT_TRUE(WaitForReview(term, values));
  ASSERT_TRUE(term.Send("Y\r"));
  ASSERT_TRUE(term.WaitForExit());
  EXPECT_TRUE(term.ExitedWith(0));
  EXPECT_EQ(ReadFileBytes(dir / "SPONSOR"), RecordBytes(values));
}

INSTANTIATE_TEST_SUITE_P(CreditMe, EscapeThenALetter,
                         testing::Values(EscapeCase{"APauseOf600Ms", std::chrono::milliseconds(600), "x"},
                                         EscapeCase{"APauseOf150Ms", std::chrono::milliseconds(150), "abc"},
                                         EscapeCase{"InOneWrite", std::chrono::milliseconds(0), "abc"}),
                         [](const testing::TestParamInfo<EscapeCase>& param) { return std::string(param.param.name); });

// Ctrl-Break while a value is being typed: the program ends at once with
// status 255, "^C" stays on the terminal, and the old record is untouched.
TEST(CreditMe, CtrlBreakLeavesTheOldRecordAndEchoesCaretC) {
  ScratchDirectory dir;
  const std::string old = "Old Name\r\nOld Street\r\nOld City\r\nOld Phone\r\n";
  WriteFileBytes(dir / "SPONSOR", old);
  const auto before = e2e::SnapshotDirectory(dir.Path());

  PtySession term;
  ASSERT_TRUE(term.Start(Options(dir)));
  ASSERT_TRUE(EnterValue(term, 0, "New Name"));
  ASSERT_TRUE(term.WaitForText(kPrompts[1].text, kPrompts[1].column, kPrompts[1].row));
  ASSERT_TRUE(term.Send("New St"));
  ASSERT_TRUE(term.WaitForText("New St", kValueColumn, kPrompts[1].row));
  ASSERT_TRUE(term.Send("\x03"));
  ASSERT_TRUE(term.WaitForExit());

  EXPECT_TRUE(term.ExitedWith(255));
  EXPECT_FALSE(term.OnAlternateScreen());
  EXPECT_NE(term.ScreenText().find("^C"), std::string::npos) << term.Describe();
  EXPECT_EQ(ReadFileBytes(dir / "SPONSOR"), old);
  EXPECT_EQ(e2e::SnapshotDirectory(dir.Path()), before) << "no temporary file, nothing changed";
  EXPECT_TRUE(term.TerminalRestored());
}

// Ctrl-C throws away the input queue, so the key that woke the program may
// be gone by the time it reads. strace holds the reads at their entry, and
// the break comes while the read of a typed key is held: the read then
// finds nothing, and the program must still end by the break rather than
// wait in the read for a key that never comes.
TEST(CreditMe, CtrlBreakWhileTheReadOfAKeyIsHeld) {
  ScratchDirectory dir;
  const std::string log = dir / "strace.log";
  // Signals are blocked in strace itself, so that the break reaches only
  // the program.
  const auto underStrace = [&](std::vector<std::string> tracing) {
    tracing.insert(tracing.begin(), {"-I4", "-o", log});
    return e2e::UnderStrace(Options(dir), std::move(tracing));
  };
  const auto traced = [&](std::string_view call) {
    const std::string text = ReadFileBytes(log);
    std::size_t count = 0;
    for (std::size_t at = text.find(call); at != std::string::npos; at = text.find(call, at + 1)) ++count;
    return std::pair{count, !text.empty() && text.back() != '\n'};
  };

  // The reads made before the first key's (a sanitizer's, say) go unheld:
  // a clean run counts them, up to the read that takes a typed key.
  std::size_t readsBeforeKey = 0;
  {
    PtySession clean;
    ASSERT_TRUE(clean.Start(underStrace({"-e", "trace=read"})));
    ASSERT_TRUE(WaitForEntryScreen(clean));
    ASSERT_TRUE(clean.Send("J"));
    ASSERT_TRUE(clean.WaitForText("J", kValueColumn, kPrompts[0].row));
    const std::string text = ReadFileBytes(log);
    const std::size_t keyRead = text.find("read(0, \"J\"");
    ASSERT_NE(keyRead, std::string::npos) << text;
    for (std::size_t at = text.find("read("); at < keyRead; at = text.find("read(", at + 1)) ++readsBeforeKey;
  }
  std::filesystem::remove(log);

  PtySession term;
  ASSERT_TRUE(term.Start(underStrace(
      {"-e", "trace=read", "-e", "inject=read:delay_enter=300000:when=" + std::to_string(readsBeforeKey + 1) + "+"})));
  ASSERT_TRUE(WaitForEntryScreen(term));
  // The reads before the key's are done; the next read is the key's.
  ASSERT_TRUE(term.WaitUntil(
      [&] {
        const auto [count, held] = traced("read(");
        return count >= readsBeforeKey && !held;
      },
      "the reads before the key's"));
  ASSERT_TRUE(term.Send("J"));
  ASSERT_TRUE(term.WaitUntil(
      [&] {
        const auto [count, held] = traced("read(");
        return count > readsBeforeKey && held;
      },
      "the read of the key held at its entry"));
  ASSERT_TRUE(term.Send("\x03"));
  ASSERT_TRUE(term.WaitForExit());
  EXPECT_TRUE(term.ExitedWith(255));
  EXPECT_TRUE(term.TerminalRestored());
  EXPECT_FALSE(std::filesystem::exists(dir / "SPONSOR"));
}

// Keys typed after Ctrl-Break that the program never got to read are
// thrown away with it, not left for the shell to run as a command. The
// program is stopped while the break and the keys arrive, so that it
// cannot read them before it sees the break.
TEST(CreditMe, CtrlBreakDiscardsTheKeysTypedAhead) {
  ScratchDirectory dir;
  PtySession term;
  ASSERT_TRUE(term.Start(Options(dir)));
  ASSERT_TRUE(WaitForEntryScreen(term));
  ASSERT_TRUE(BreakWithKeysTypedAhead(term, "rm -rf ~\r"));
  ASSERT_TRUE(term.WaitForExit());

  EXPECT_TRUE(term.ExitedWith(255));
  EXPECT_EQ(term.TakeWaitingInput(), "");
  EXPECT_TRUE(term.TerminalRestored());
}

// SPONSOR cannot be written: the program stops with run-time error 5
// before it shows anything, and leaves everything as it was.
struct RefusedCase {
  const char* name;
  bool unprivileged;
  std::function<void(const ScratchDirectory&)> prepare;
  // Proves the case is real: how the refusal shows for the user it runs as.
  std::function<void(const ScratchDirectory&)> confirm;
};

void ReadOnlySponsorOfNobody(const ScratchDirectory& dir) {
  dir.GiveToNobody();
  WriteFileBytes(dir / "SPONSOR", "Kept\r\n\r\n\r\n\r\n", 0444);
  ASSERT_EQ(chown((dir / "SPONSOR").c_str(), e2e::kNobodyUid, e2e::kNobodyGid), 0);
}

void UnwritableDirectory(const ScratchDirectory& dir) { ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0); }

void SponsorIsADirectory(const ScratchDirectory& dir) { ASSERT_EQ(mkdir((dir / "SPONSOR").c_str(), 0755), 0); }

void SponsorIsALink(const ScratchDirectory& dir) {
  WriteFileBytes(dir / "target", "Someone else's file\n");
  ASSERT_EQ(symlink("target", (dir / "SPONSOR").c_str()), 0);
}

const RefusedCase kRefusedCases[] = {
    {"ReadOnlyFileAsNobody", true, ReadOnlySponsorOfNobody,
     [](const ScratchDirectory& dir) {
       EXPECT_EQ(e2e::WriteErrnoAsNobody(dir / "SPONSOR"), EACCES) << "SPONSOR must be unwritable for nobody";
     }},
    {"UnwritableDirectoryAsNobody", true, UnwritableDirectory,
     [](const ScratchDirectory& dir) {
       EXPECT_EQ(e2e::WriteErrnoAsNobody(dir / "probe", true), EACCES) << "the directory must refuse nobody";
     }},
    {"DirectoryNamedSponsor", false, SponsorIsADirectory, [](const ScratchDirectory&) {}},
    {"SymbolicLinkNamedSponsor", false, SponsorIsALink, [](const ScratchDirectory&) {}},
};

void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

class RefusedSponsor : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedSponsor, StopsWithRunTimeError5AndChangesNothing) {
  const RefusedCase& c = GetParam();
  ScratchDirectory dir;
  ASSERT_NO_FATAL_FAILURE(c.prepare(dir));
  ASSERT_NO_FATAL_FAILURE(c.confirm(dir));
  const auto before = e2e::SnapshotDirectory(dir.Path());

  e2e::ProgramOptions options = Options(dir);
  options.unprivileged = c.unprivileged;
  PtySession term;
  ASSERT_TRUE(term.Start(options));
  if (c.unprivileged) {
    ASSERT_EQ(term.ChildUid(), e2e::kNobodyUid);
  }
  ASSERT_TRUE(term.WaitForExit());

  EXPECT_TRUE(term.ExitedWith(5));
  EXPECT_NE(term.ScreenText().find("Runtime error 005 at "), std::string::npos) << term.Describe();
  EXPECT_EQ(term.Raw().find("THIS PROGRAM"), std::string::npos) << "the entry screen must never show";
  EXPECT_EQ(e2e::SnapshotDirectory(dir.Path()), before);
  EXPECT_TRUE(term.TerminalRestored());
}

INSTANTIATE_TEST_SUITE_P(CreditMe, RefusedSponsor, testing::ValuesIn(kRefusedCases),
                         [](const testing::TestParamInfo<RefusedCase>& param) { return param.param.name; });

// SPONSOR turns into something that cannot be replaced while the screen
// is up: the stop comes only at the write, and its message must land on
// the restored main screen, not on the screen that is thrown away.
TEST(CreditMe, RunTimeStopAfterTheEntryIsReportedOnTheMainScreen) {
  ScratchDirectory dir;
  PtySession term;
  ASSERT_TRUE(term.Start(Options(dir)));
  ASSERT_TRUE(EnterValues(term, kTyped));
  ASSERT_TRUE(WaitForReview(term, kTyped));
  ASSERT_EQ(mkdir((dir / "SPONSOR").c_str(), 0755), 0);
  const auto before = e2e::SnapshotDirectory(dir.Path());
  ASSERT_TRUE(term.Send("Y\r"));
  ASSERT_TRUE(term.WaitForExit());

  EXPECT_TRUE(term.ExitedWith(5));
  EXPECT_NE(term.ScreenText().find("Runtime error 005 at "), std::string::npos) << term.Describe();
  EXPECT_EQ(e2e::SnapshotDirectory(dir.Path()), before) << "no temporary file is left";
  EXPECT_TRUE(term.TerminalRestored());
}

// Standard input from a pipe, output to a file: the keys are the lines.
TEST(CreditMe, ReadsItsKeysFromAPipe) {
  ScratchDirectory dir;
  const e2e::PipeRun run = e2e::RunWithPipes(CREDITME_PATH, dir.Path(), "A\nB\nC\nD\nY\n");
  ASSERT_TRUE(run.finished) << "the program did not end";
  EXPECT_TRUE(run.ExitedWith(0)) << run.errors;
  EXPECT_EQ(ReadFileBytes(dir / "SPONSOR"), "A\r\nB\r\nC\r\nD\r\n");
}

TEST(CreditMe, InputEndingEarlyStopsPromptly) {
  ScratchDirectory dir;
  const e2e::PipeRun run = e2e::RunWithPipes(CREDITME_PATH, dir.Path(), "A\nB\n");
  ASSERT_TRUE(run.finished) << "the program hung at the end of its input";
  EXPECT_TRUE(run.ExitedWith(100)) << "wait status " << run.waitStatus << ", " << run.errors;
  EXPECT_NE(run.errors.find("Runtime error 100 at "), std::string::npos) << run.errors;
  EXPECT_TRUE(e2e::SnapshotDirectory(dir.Path()).empty()) << "no SPONSOR is written";
}

// A terminal smaller than the screen shows its top-left part, and the run
// works all the same.
TEST(CreditMe, RunsInATerminalSmallerThan80x25) {
  ScratchDirectory dir;
  e2e::ProgramOptions options = Options(dir);
  options.columns = 60;
  options.rows = 20;
  PtySession term;
  ASSERT_TRUE(term.Start(options));
  for (const Placed& placed : kEntryTexts) {
    const std::string_view visible = placed.text.substr(0, static_cast<std::size_t>(61 - placed.column));
    ASSERT_TRUE(term.WaitForText(visible, placed.column, placed.row));
  }
  EXPECT_EQ(term.Row(7), "") << "what does not fit is cut off, not wrapped";
  ASSERT_TRUE(EnterValues(term, kTyped));
  ASSERT_TRUE(WaitForReview(term, kTyped));
  ASSERT_TRUE(term.Send("Y\r"));
  ASSERT_TRUE(term.WaitForExit());
  EXPECT_TRUE(term.ExitedWith(0));
  EXPECT_EQ(ReadFileBytes(dir / "SPONSOR"), RecordBytes(kTyped));
  EXPECT_TRUE(term.TerminalRestored());
}

}  // namespace
