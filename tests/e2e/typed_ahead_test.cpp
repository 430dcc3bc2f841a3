// Keys typed ahead of CREDITME, in one burst as a fast typist or a script
// through a terminal types them: the program reads no further than it
// needs, so what follows the line that ends the run stays in the
// terminal's queue for the shell, whole, on a terminal that answers
// queries at once, late or never: the kit asks nothing.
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
// Longer than a run takes to its end.
constexpr Timeout kSlowLink{600};

// The kit asks the terminal nothing, so nothing can answer it.
testing::AssertionResult NoQuery(const PtySession& term) {
  for (const std::string_view query : {"\x1b[>c", "\x1b[c", "\x1b[5n", "\x1b[6n"}) {
    if (term.Raw().find(query) != std::string::npos) {
      return testing::AssertionFailure() << "the program asked the terminal ESC " << query.substr(1);
    }
  }
  return testing::AssertionSuccess();
}

struct TypedAheadCase {
  const char* name;
  bool answers;  // whether the terminal answers queries, and how late
  Timeout answerDelay;
  std::string typed;  // in one burst, at the first prompt
  int status;
  std::string left;  // what the shell reads
  // Typed while a shell still sleeps before it starts the program, so
  // that the keys wait before its first frame.
  bool beforeTheStart = false;
};

void PrintTo(const TypedAheadCase& c, std::ostream* out) { *out << c.name; }

const TypedAheadCase kTypedAheadCases[] = {
    {"AnsweringTerminal", true, Timeout{0}, std::string(kRun) + std::string(kNextCommand), 0,
     std::string(kNextCommand)},
    {"SilentTerminal", false, Timeout{0}, std::string(kRun) + std::string(kNextCommand), 0, std::string(kNextCommand)},
    {"SlowTerminal", true, kSlowLink, std::string(kRun) + std::string(kNextCommand), 0, std::string(kNextCommand)},
    {"SlowTerminalStoppedAtOnce", true, kSlowLink, "\x03", 255, ""},
    {"SilentTerminalStoppedAtOnce", false, Timeout{0}, "\x03", 255, ""},
    // Typed before raw mode, each CR arrives as a line feed.
    {"RunTypedBeforeTheFirstFrame", true, Timeout{0}, std::string(kRun) + std::string(kNextCommand), 0, "ls -l\n",
     true},
};

class TypedAhead : public testing::TestWithParam<TypedAheadCase> {};

TEST_P(TypedAhead, WhatFollowsTheRunIsLeftForTheShellWhole) {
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
  EXPECT_TRUE(NoQuery(term));
  EXPECT_EQ(term.TakeWaitingInput(), c.left);
  if (c.status == 0) {
    EXPECT_EQ(e2e::ReadFileBytes(dir / "SPONSOR"), RecordBytes(kRecord));
  } else {
    EXPECT_FALSE(std::filesystem::exists(dir / "SPONSOR"));
  }
  EXPECT_TRUE(term.TerminalRestored());
}

INSTANTIATE_TEST_SUITE_P(CreditMe, TypedAhead, testing::ValuesIn(kTypedAheadCases),
                         [](const testing::TestParamInfo<TypedAheadCase>& param) { return param.param.name; });

// The end reads nothing after the run's last key, on a terminal that never
// answers as on any other: strace shows no read and no wait after it.
TEST(TypedAheadEnd, ReadsAndWaitsForNothingAfterTheLastKey) {
  ScratchDirectory dir;
  const std::string log = dir / "strace.log";
  e2e::ProgramOptions options = Options(dir);
  options.answers = false;
  options = e2e::UnderStrace(options, {"-o", log, "-e", "trace=read,poll,ppoll,pselect6,select"});
  PtySession term;
  ASSERT_TRUE(term.Start(options));
  ASSERT_TRUE(WaitForEntryScreen(term));
  ASSERT_TRUE(term.Send(kRun));
  ASSERT_TRUE(term.WaitForExit());
  EXPECT_TRUE(term.ExitedWith(0));
  const std::string text = e2e::ReadFileBytes(log);
  const std::size_t lastKey = text.rfind("read(0, \"\\r\", 1)");
  ASSERT_NE(lastKey, std::string::npos) << text;
  const std::string after = text.substr(lastKey);
  const std::size_t lineEnd = after.find('\n');
  EXPECT_EQ(after.find("read(0,", lineEnd), std::string::npos) << after;
  EXPECT_EQ(after.find("poll(", lineEnd), std::string::npos) << after;
  EXPECT_EQ(after.find("select(", lineEnd), std::string::npos) << after;
}

// The next command typed while the record is flushed, which strace holds
// for a while: the end takes none of it.
TEST(TypedAheadWhileFlushing, TheNextCommandStaysWhole) {
  ScratchDirectory dir;
  const std::string log = dir / "strace.log";
  e2e::ProgramOptions options = Options(dir);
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
