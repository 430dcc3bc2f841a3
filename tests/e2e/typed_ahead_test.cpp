// Keys typed ahead of CREDITME, in one burst as a paste, a fast typist or
// a script through a terminal types them: the program reads no further
// than it needs, so what follows the line that ends the run stays in the
// terminal's queue for the shell; and the terminal's answers to the
// program's type query, early, late or never, do not reach the shell, nor
// does the reading of them take a key.
#include <csignal>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "creditme_screens.h"
#include "pty_harness.h"

namespace {

using creditme::EnterValues;
using creditme::Options;
using creditme::RecordBytes;
using creditme::Values;
using creditme::WaitForEntryScreen;
using creditme::WaitForReview;
using e2e::PtySession;
using e2e::Timeout;
using test_support::ScratchDirectory;

// A whole run, the second value a blank, answered yes.
constexpr std::string_view kRun = "A\r \rC\rD\rY\r";
const Values kRecord = {"A", " ", "C", "D"};
constexpr std::string_view kNextCommand = "ls -l\r";
// Longer than a run takes to its end, shorter than the end waits.
constexpr Timeout kSlowLink{600};

struct TypedAheadCase {
  const char* name;
  bool answers;  // whether the terminal answers the type query, and how late
  Timeout answerDelay;
  std::string typed;  // in one burst, at the first prompt
  int status;
  std::string left;  // what the shell reads first
  bool leftIsWhole = true;
  // Typed while a shell still sleeps before it starts the program, so
  // that the keys wait before its first frame and its query.
  bool beforeTheStart = false;
};

void PrintTo(const TypedAheadCase& c, std::ostream* out) { *out << c.name; }

const TypedAheadCase kTypedAheadCases[] = {
    {"AnsweringTerminal", true, Timeout{0}, std::string(kRun) + std::string(kNextCommand), 0,
     std::string(kNextCommand)},
    {"SilentTerminal", false, Timeout{0}, std::string(kRun) + std::string(kNextCommand), 0, std::string(kNextCommand)},
    // The answers come after the run has ended, and the end waits for them.
    {"SlowTerminal", true, kSlowLink, std::string(kRun), 0, ""},
    {"SlowTerminalStoppedAtOnce", true, kSlowLink, "\x03", 255, ""},
    // A terminal that never answers holds the end back a second at most.
    {"SilentTerminalStoppedAtOnce", false, Timeout{0}, "\x03", 255, ""},
    // Keys typed ahead come before answers still on their way: they stay
    // whole, and the answers behind them cannot be taken without them.
    {"SlowTerminalWithTheNextCommand", true, kSlowLink, std::string(kRun) + std::string(kNextCommand), 0,
     std::string(kNextCommand), false},
    // The answers come behind the whole run, and are the first bytes after it.
    {"RunTypedBeforeTheFirstFrame", true, Timeout{0}, std::string(kRun), 0, "", true, true},
};

class TypedAhead : public testing::TestWithParam<TypedAheadCase> {};

TEST_P(TypedAhead, WhatFollowsTheRunIsLeftForTheShellAndNoAnswer) {
  const TypedAheadCase& c = GetParam();
  ScratchDirectory dir;
  e2e::ProgramOptions options = Options(dir);
  options.answers = c.answers;
  options.answerDelay = c.answerDelay;
  if (c.beforeTheStart) options = e2e::ThroughShell(options, R"(sleep 0.5; exec "$0")");
  PtySession term;
  ASSERT_TRUE(term.Start(options));
  if (!c.beforeTheStart) {
    ASSERT_TRUE(WaitForEntryScreen(term));
  }
  ASSERT_TRUE(term.Send(c.typed));
  ASSERT_TRUE(term.WaitForExit());

  EXPECT_TRUE(term.ExitedWith(c.status));
  if (c.beforeTheStart) {
    EXPECT_NE(term.Raw().find("\x1b[>c"), std::string::npos) << "the type query was not sent";
  }
  const std::string left = term.TakeWaitingInput();
  if (c.leftIsWhole) {
    EXPECT_EQ(left, c.left);
  } else {
    EXPECT_EQ(left.substr(0, c.left.size()), c.left) << "the whole queue: " << left;
  }
  if (c.status == 0) {
    EXPECT_EQ(e2e::ReadFileBytes(dir / "SPONSOR"), RecordBytes(kRecord));
  } else {
    EXPECT_FALSE(std::filesystem::exists(dir / "SPONSOR"));
  }
  EXPECT_TRUE(term.TerminalRestored());
}

INSTANTIATE_TEST_SUITE_P(CreditMe, TypedAhead, testing::ValuesIn(kTypedAheadCases),
                         [](const testing::TestParamInfo<TypedAheadCase>& param) { return param.param.name; });

// A terminal that never answers, and the next command typed while the
// record is flushed, which strace holds for longer than any answer takes:
// the end takes none of it.
TEST(TypedAheadWhileFlushing, TheNextCommandStaysWhole) {
  ScratchDirectory dir;
  const std::string log = dir / "strace.log";
  e2e::ProgramOptions options = Options(dir);
  options.answers = false;
  options =
      e2e::UnderStrace(options, {"-o", log, "-e", "trace=fsync", "-e", "inject=fsync:delay_enter=1500000:when=1"});
  PtySession term;
  ASSERT_TRUE(term.Start(options));
  ASSERT_TRUE(WaitForEntryScreen(term));
  const Values typed = {"Flo Flush", "1 Disk Lane", "Syncville", "555-0101"};
  ASSERT_TRUE(EnterValues(term, typed));
  ASSERT_TRUE(WaitForReview(term, typed));
  ASSERT_TRUE(term.Send("Y\r"));
  ASSERT_TRUE(term.WaitUntil(
      [&] {
        const std::string text = e2e::ReadFileBytes(log);
        return text.find("fsync(") != std::string::npos && text.back() != '\n';
      },
      "the record's flush held"));
  ASSERT_TRUE(term.Send(kNextCommand));
  ASSERT_TRUE(term.WaitForExit());

  EXPECT_TRUE(term.ExitedWith(0));
  EXPECT_EQ(term.TakeWaitingInput(), kNextCommand);
  EXPECT_EQ(e2e::ReadFileBytes(dir / "SPONSOR"), RecordBytes(typed));
  EXPECT_TRUE(term.TerminalRestored());
}

}  // namespace
