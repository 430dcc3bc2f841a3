// CREDITME inside the terminal multiplexers, each with its default
// settings: GNU screen, the one common terminal whose erases leave the
// terminal's own colours instead of the current ones, and tmux, whose
// erases fill in colour. The whole 80x25 area must be blue in both (the
// program tells them apart by TERM), and only the typed keys reach a line.
//
// The pty runs the multiplexer's client; its server runs in a session of
// its own, on a private socket, and is ended by name at the end.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "creditme_screens.h"
#include "pty_harness.h"

namespace {

using creditme::EnterValues;
using creditme::kQuestion;
using creditme::RecordBytes;
using creditme::Values;
using creditme::WaitForEntryScreen;
using creditme::WaitForReview;
using e2e::PtySession;
using e2e::ReadFileBytes;
using test_support::ScratchDirectory;

constexpr const char* kScreenPath = "/usr/bin/screen";
constexpr const char* kTmuxPath = "/usr/bin/tmux";

enum class Kind { kGnuScreen, kTmux };

// A multiplexer's server of its own, running `program` in `directory`;
// stopped at the end, whatever became of it.
class Multiplexer {
 public:
  Multiplexer(Kind kind, const std::string& program, const std::string& directory) {
    options_.directory = directory;
    if (kind == Kind::kGnuScreen) {
      // An empty configuration; the sockets in a folder of mode 0700, as
      // screen wants.
      const std::string name = "kit-test-" + std::to_string(getpid());
      options_.program = kScreenPath;
      options_.arguments = {"-q", "-c", "/dev/null", "-S", name, program};
      options_.environment = {{"SCREENDIR", sockets_.Path()}};
      stop_ = "SCREENDIR='" + sockets_.Path() + "' " + kScreenPath + " -S " + name + " -X quit";
    } else {
      // The defaults but for the status line, which would take the last row.
      const std::string socket = sockets_ / "socket";
      const std::string configuration = sockets_ / "tmux.conf";
      e2e::WriteFileBytes(configuration, "set -g status off\n");
      options_.program = kTmuxPath;
      options_.arguments = {"-S", socket, "-f", configuration, "new-session", program};
      stop_ = std::string(kTmuxPath) + " -S '" + socket + "' kill-server";
    }
  }
  Multiplexer(const Multiplexer&) = delete;
  Multiplexer& operator=(const Multiplexer&) = delete;
  ~Multiplexer() {
    const std::string quietly = stop_ + " >/dev/null 2>&1";
    [[maybe_unused]] const int status = std::system(quietly.c_str());  // fails when it has ended already
  }

  [[nodiscard]] const e2e::ProgramOptions& Options() const { return options_; }

 private:
  ScratchDirectory sockets_;
  e2e::ProgramOptions options_;
  std::string stop_;
};

testing::AssertionResult BlueEverywhere(const PtySession& term) {
  int notBlue = 0;
  std::string first;
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      if (term.Background(column, row).IsIndex(e2e::kAnsiBlue)) continue;
      if (notBlue++ == 0) {
        first =
            "(" + std::to_string(column) + "," + std::to_string(row) + ") " + term.Background(column, row).Describe();
      }
    }
  }
  if (notBlue == 0) return testing::AssertionSuccess();
  return testing::AssertionFailure() << notBlue << " of 2000 cells are not blue, the first " << first << "\n"
                                     << term.Describe();
}

testing::AssertionResult WaitForBlue(PtySession& term) {
  if (term.WaitUntil([&] { return BlueEverywhere(term); }, "every cell of the area blue")) {
    return testing::AssertionSuccess();
  }
  return BlueEverywhere(term);
}

const Values kTyped = {"Ada Lovelace", "12 St. James's Square", "London SW1Y 4JH", "+44 20 7946 0000"};

// The entry and the review blue in every cell, and the record as typed.
void RunEntry(const e2e::ProgramOptions& options, const std::string& directory) {
  ASSERT_EQ(access(options.program.c_str(), X_OK), 0)
      << options.program << " is missing: scripts/install-test-deps installs it";
  PtySession term;
  ASSERT_TRUE(term.Start(options));
  ASSERT_TRUE(WaitForEntryScreen(term));
  ASSERT_TRUE(WaitForBlue(term));

  ASSERT_TRUE(EnterValues(term, kTyped));
  ASSERT_TRUE(WaitForReview(term, kTyped));
  ASSERT_TRUE(WaitForBlue(term)) << "the review's cleared screen";
  ASSERT_TRUE(term.WaitForText(kQuestion.text, kQuestion.column, kQuestion.row));
  ASSERT_TRUE(term.Send("Y\r"));
  // The multiplexer ends with its only window.
  ASSERT_TRUE(term.WaitForExit());
  EXPECT_EQ(ReadFileBytes(directory + "/SPONSOR"), RecordBytes(kTyped))
      << "nothing but the typed keys reached the lines";
}

TEST(GnuScreen, DefaultSettingsShowEveryCellBlueAndTheRunWorks) {
  ScratchDirectory dir;
  const Multiplexer screen(Kind::kGnuScreen, CREDITME_PATH, dir.Path());
  RunEntry(screen.Options(), dir.Path());
}

TEST(Tmux, DefaultSettingsShowEveryCellBlueAndTheRunWorks) {
  ScratchDirectory dir;
  const Multiplexer tmux(Kind::kTmux, CREDITME_PATH, dir.Path());
  RunEntry(tmux.Options(), dir.Path());
}

}  // namespace
