// The end-to-end tests' view of the pseudo-terminal driver
// (tests/support/pty_session.h): the same session, whose steps and checks
// are gtest assertions that carry the screen in their message.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <string_view>

#include "tests/support/model_terminal.h"
#include "tests/support/pipe_run.h"
#include "tests/support/pty_session.h"
#include "tests/support/scratch_directory.h"
#include "tests/support/unprivileged.h"

namespace e2e {

using test_support::CellColour;
using test_support::DescribeModes;
using test_support::kAnsiBlue;
using test_support::kAnsiBrightYellow;
using test_support::kDefaultTimeout;
using test_support::kNobodyGid;
using test_support::kNobodyUid;
using test_support::kStracePath;
using test_support::PipeRun;
using test_support::ProgramOptions;
using test_support::ReadFileBytes;
using test_support::RunWithPipes;
using test_support::SnapshotDirectory;
using test_support::ThroughShell;
using test_support::Timeout;
using test_support::UnderStrace;
using test_support::WriteErrnoAsNobody;
using test_support::WriteFileBytes;

// Carries the driver's message over to gtest, so that a failed step explains itself in the test's
// output.
inline testing::AssertionResult Verdict(const test_support::Outcome& outcome) {
  if (outcome) return testing::AssertionSuccess();
  return testing::AssertionFailure() << outcome.Message();
}

// Each method here hides the base's method of the same name and must call it through Base::, or it
// would call itself. Everything else is inherited unchanged, such as SignalPending, which
// BreakWithKeysTypedAhead uses. A new step in the driver needs its own wrapper here to give an
// assertion result.
class PtySession : public test_support::PtySession {
  using Base = test_support::PtySession;

 public:
  testing::AssertionResult Start(const ProgramOptions& options) { return Verdict(Base::Start(options)); }
  testing::AssertionResult Send(std::string_view bytes) { return Verdict(Base::Send(bytes)); }
  testing::AssertionResult Resize(int columns, int rows) { return Verdict(Base::Resize(columns, rows)); }
  testing::AssertionResult Kill(int signal) { return Verdict(Base::Kill(signal)); }
  testing::AssertionResult HoldOutput(bool held) { return Verdict(Base::HoldOutput(held)); }
  testing::AssertionResult WaitUntil(const std::function<bool()>& condition, std::string_view what,
                                     Timeout timeout = kDefaultTimeout) {
    return Verdict(Base::WaitUntil(condition, what, timeout));
  }
  testing::AssertionResult WaitForText(std::string_view text, int column, int row, Timeout timeout = kDefaultTimeout) {
    return Verdict(Base::WaitForText(text, column, row, timeout));
  }
  testing::AssertionResult WaitForTextAnywhere(std::string_view text, Timeout timeout = kDefaultTimeout) {
    return Verdict(Base::WaitForTextAnywhere(text, timeout));
  }
  testing::AssertionResult WaitForStop(Timeout timeout = kDefaultTimeout) {
    return Verdict(Base::WaitForStop(timeout));
  }
  testing::AssertionResult WaitForExit(Timeout timeout = kDefaultTimeout) {
    return Verdict(Base::WaitForExit(timeout));
  }
  testing::AssertionResult ExitedWith(int status) const { return Verdict(Base::ExitedWith(status)); }
  testing::AssertionResult KilledBy(int signal) const { return Verdict(Base::KilledBy(signal)); }
  testing::AssertionResult TerminalRestored() const { return Verdict(Base::TerminalRestored()); }
};

// Ctrl-C with `keys` typed after it, both while the program is stopped, so
// that it cannot read the keys before it sees the break; then it goes on.
inline testing::AssertionResult BreakWithKeysTypedAhead(PtySession& term, std::string_view keys) {
  // Each step returns its own failure at once, as the later ones depend on it.
  if (auto r = term.Kill(SIGSTOP); !r) return r;
  // Sending SIGSTOP does not mean that the program has stopped yet, and until it has, it could
  // still read input.
  if (auto r = term.WaitForStop(); !r) return r;
  // Byte 3 is Ctrl-C, which the terminal turns into SIGINT as long as the program leaves signal
  // keys on.
  if (auto r = term.Send("\x03"); !r) return r;
  // A stopped process keeps SIGINT pending. Seeing it there proves that the terminal has handled
  // the Ctrl-C before any key follows, so the input flush that normally comes with a break cannot
  // discard the keys.
  if (auto r = term.WaitUntil([&] { return term.SignalPending(SIGINT); }, "the break to wait for the program"); !r)
    return r;
  if (auto r = term.Send(keys); !r) return r;
  // On SIGCONT the program finds both waiting: the pending break and the keys in its input.
  return term.Kill(SIGCONT);
}

// The stream a program sent to its terminal holds only text and escape
// sequences (test_support::StreamProblem).
inline testing::AssertionResult OnlyTextAndEscapes(std::string_view raw) {
  // StreamProblem returns an empty string for a good stream; otherwise its text, with the byte
  // position and the bytes around it, becomes the failure message.
  const std::string problem = test_support::StreamProblem(raw);
  if (problem.empty()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << problem;
}

}  // namespace e2e
