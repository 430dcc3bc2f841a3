// CREDITME inside GNU screen with its default settings, the one common
// terminal whose erases leave the terminal's own colours instead of the
// current ones: the whole 80x25 area must still be blue, and screen's
// answer to the program's terminal type query must never reach a line.
//
// The pty runs screen's client; its server runs in a session of its own,
// on a private socket folder, and is ended by name at the end.
#include <sys/wait.h>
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
using e2e::TempDir;

constexpr const char* kScreen = "/usr/bin/screen";

// A screen session of its own; quits it at the end, whatever became of it.
class ScreenSession {
 public:
  ScreenSession() : name_("kit-test-" + std::to_string(getpid())) {}
  ~ScreenSession() {
    const std::string quit =
        "SCREENDIR='" + sockets_.Path() + "' " + kScreen + " -S " + name_ + " -X quit >/dev/null 2>&1";
    [[maybe_unused]] const int status = std::system(quit.c_str());  // fails when screen has ended already
  }
  ScreenSession(const ScreenSession&) = delete;
  ScreenSession& operator=(const ScreenSession&) = delete;

  // screen running `program` in `directory`, with an empty configuration.
  [[nodiscard]] e2e::ProgramOptions Options(const std::string& program, const std::string& directory) const {
    e2e::ProgramOptions options;
    options.program = kScreen;
    options.arguments = {"-q", "-c", "/dev/null", "-S", name_, program};
    options.directory = directory;
    options.environment = {{"SCREENDIR", sockets_.Path()}};  // made with mode 0700, as screen wants
    return options;
  }

 private:
  TempDir sockets_;
  std::string name_;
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

TEST(GnuScreen, DefaultSettingsShowEveryCellBlueAndTheRunWorks) {
  ASSERT_EQ(access(kScreen, X_OK), 0) << kScreen << " is missing: scripts/install-test-deps installs it";
  TempDir dir;
  ScreenSession session;
  PtySession term;
  ASSERT_TRUE(term.Start(session.Options(CREDITME_PATH, dir.Path())));
  ASSERT_TRUE(WaitForEntryScreen(term));
  ASSERT_TRUE(WaitForBlue(term));

  ASSERT_TRUE(EnterValues(term, kTyped));
  ASSERT_TRUE(WaitForReview(term, kTyped));
  ASSERT_TRUE(WaitForBlue(term)) << "the review's cleared screen";
  ASSERT_TRUE(term.WaitForText(kQuestion.text, kQuestion.column, kQuestion.row));
  ASSERT_TRUE(term.Send("Y\r"));
  // screen ends with its only window.
  ASSERT_TRUE(term.WaitForExit());
  EXPECT_EQ(ReadFileBytes(dir / "SPONSOR"), RecordBytes(kTyped)) << "nothing but the typed keys reached the lines";
}

}  // namespace
