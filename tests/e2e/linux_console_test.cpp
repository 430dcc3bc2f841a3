// Both programs on the machine's own Linux virtual console, the closest
// living relative of the PC's text screen: each cell holds a PC attribute
// byte, read back with every character from /dev/vcsa1 and /dev/vcsu1.
// Keys are queued as the keyboard queues them. The console's erases drop
// the foreground's intensity, so a blank left to an erase would be brown
// on blue (0x16) where CREDITME's are yellow on blue (0x1E), and so would
// the cursor on it.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "creditme_screens.h"
#include "intronotice_screens.h"
#include "pty_harness.h"
#include "tests/support/expected_screen.h"
#include "tests/support/screen_texts.h"
#include "tests/support/virtual_console.h"

namespace {

using test_support::ConsoleSnapshot;
using test_support::VirtualConsole;

// Yellow on blue, as the PC's attribute byte.
constexpr std::uint8_t kYellowOnBlue = 0x1E;

// Runs the program ($0) in the directory given ($1) from a shell that
// outlives it, so that its end does not hang the console up, and that
// ignores Ctrl-C as a login shell would. Afterwards the shell keeps the
// exit status, writes a text in whatever colours the program left, and
// reads one key from the console as the next program would (nothing when
// none comes within two seconds), in hex.
constexpr const char* kScript =
    "trap : INT; cd \"$1\" || exit 120; saved=$(stty -g); "
    "\"$0\"; echo $? > status; stty -icanon -echo min 0 time 20; printf AFTER; "
    "head -c 1 | od -An -tx1 | tr -d ' \\n' > next; stty \"$saved\"";
constexpr const char* kAfter = "AFTER";

// Glyphs of CP437 codes above 127 as typed and shown (UTF-8), and the
// codes they are stored as.
const creditme::Values kTyped = {"Ané ░▒▓█", "Gruß 7 ½", "Göteborg £ ¥", "± 5550100 ÷"};
const creditme::Values kStored = {"An\x82 \xB0\xB1\xB2\xDB", "Gru\xE1 7 \xAB", "G\x94teborg \x9C \x9D",
                                  "\xF1 5550100 \xF6"};

// Where the console cannot be used there is nothing to test, except under
// CI as anyone but root, which CI always is.
std::string WhyNoConsole() {
  std::string why = VirtualConsole::Unavailable();
  if (!why.empty() && std::getenv("CI") != nullptr && geteuid() != 0 && access("/dev/tty1", F_OK) == 0) {
    ADD_FAILURE() << "CI runs as root: " << why;
  }
  return why;
}

// The screen as rows, numbered, for a failure message.
std::string Shown(const ConsoleSnapshot& screen) {
  std::vector<std::string> rows;
  for (int row = 1; row <= screen.rows; ++row) rows.push_back(screen.Row(row));
  return intronotice::Numbered(rows) + "cursor at (" + std::to_string(screen.cursorColumn) + ", " +
         std::to_string(screen.cursorRow) + ")\n";
}

int Characters(std::string_view utf8) {
  int n = 0;
  for (const char byte : utf8) n += (static_cast<unsigned char>(byte) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

bool Holds(const ConsoleSnapshot& screen, const screen_texts::Placed& placed) {
  return screen.Text(placed.column, placed.row, static_cast<int>(placed.text.size())) == placed.text;
}

// The text the shell writes after the program, in the console's own
// colours: empty when so.
std::string AfterProblems(const ConsoleSnapshot& screen, std::uint8_t own) {
  for (int row = 1; row <= screen.rows; ++row) {
    const std::size_t at = screen.Row(row).find(kAfter);
    if (at == std::string::npos) continue;
    std::string out;
    for (int column = static_cast<int>(at) + 1; column <= static_cast<int>(at) + 5; ++column) {
      if (screen.At(column, row).attribute != own) {
        out += "(" + std::to_string(column) + ", " + std::to_string(row) + ") has attribute " +
               std::to_string(screen.At(column, row).attribute) + "\n";
      }
    }
    return out;
  }
  return "no " + std::string(kAfter) + " on the screen\n";
}

// The cells as the console shows them once it has taken the frame: read
// until they have `attribute`, for a while; what is still wrong then.
std::string AttributeProblemsLeft(const VirtualConsole& console, std::uint8_t attribute) {
  ConsoleSnapshot screen;
  console.WaitUntil([&](const ConsoleSnapshot& shown) { return shown.AttributeProblems(attribute).empty(); }, screen,
                    std::chrono::milliseconds{2000});
  return screen.AttributeProblems(attribute);
}

// The console is known by TERM=linux, and by its device whatever TERM
// says (one carried over from elsewhere, or set by hand).
class LinuxConsoleWithTerm : public testing::TestWithParam<const char*> {};

TEST_P(LinuxConsoleWithTerm, CreditMeIsYellowOnBlueInEveryCellAndTakesCp437Glyphs) {
  if (const std::string why = WhyNoConsole(); !why.empty()) GTEST_SKIP() << why;
  test_support::ScratchDirectory dir;
  VirtualConsole console;
  ASSERT_EQ(console.Failure(), "");
  ASSERT_TRUE(console.Start(std::string("export TERM=\"$2\"; ") + kScript, {CREDITME_PATH, dir.Path(), GetParam()}))
      << console.Failure();
  ConsoleSnapshot screen;

  const auto entryShown = [&](const ConsoleSnapshot& shown) {
    for (const auto& placed : screen_texts::kEntryTexts) {
      if (!Holds(shown, placed)) return false;
    }
    return Holds(shown, screen_texts::kPrompts[0]);
  };
  ASSERT_TRUE(console.WaitUntil(entryShown, screen)) << Shown(screen);
  ASSERT_TRUE(console.WaitUntil(
      [&](const ConsoleSnapshot& shown) {
        return shown.cursorColumn == screen_texts::kValueColumn && shown.cursorRow == screen_texts::kPrompts[0].row;
      },
      screen))
      << Shown(screen);
  EXPECT_EQ(AttributeProblemsLeft(console, kYellowOnBlue), "") << "the entry screen";

  // Glyphs of CP437 codes above 127, typed as UTF-8, shown and stored as
  // their codes; each echo leaves the cursor on a blank the user types
  // into next.
  const creditme::Values typed = kTyped;
  const creditme::Values stored = kStored;
  for (std::size_t field = 0; field < typed.size(); ++field) {
    const screen_texts::Placed& prompt = screen_texts::kPrompts[field];
    ASSERT_TRUE(console.WaitUntil(
        [&](const ConsoleSnapshot& shown) {
          return Holds(shown, prompt) && shown.cursorColumn == screen_texts::kValueColumn &&
                 shown.cursorRow == prompt.row;
        },
        screen))
        << "prompt " << field << "\n"
        << Shown(screen);
    ASSERT_TRUE(console.Type(typed[field])) << console.Failure();
    const std::string row = test_support::ExpectedScreen()
                                .Put(prompt)
                                .Put(screen_texts::kValueColumn, prompt.row, typed[field])
                                .Row(prompt.row);
    ASSERT_TRUE(console.WaitUntil(
        [&](const ConsoleSnapshot& shown) {
          return shown.Row(prompt.row) == row &&
                 shown.cursorColumn == screen_texts::kValueColumn + Characters(typed[field]) &&
                 shown.cursorRow == prompt.row;
        },
        screen))
        << "the echo of " << typed[field] << "\n"
        << Shown(screen);
    EXPECT_EQ(AttributeProblemsLeft(console, kYellowOnBlue), "") << "after typing " << typed[field];
    ASSERT_TRUE(console.Type("\r")) << console.Failure();
  }

  const test_support::ExpectedScreen review = test_support::ExpectedReview(typed);
  const auto reviewShown = [&](const ConsoleSnapshot& shown) {
    if (!Holds(shown, screen_texts::kQuestion)) return false;
    for (int row = 1; row < screen_texts::kQuestion.row; ++row) {
      if (shown.Row(row) != review.Row(row)) return false;
    }
    return true;
  };
  ASSERT_TRUE(console.WaitUntil(reviewShown, screen)) << Shown(screen);
  EXPECT_EQ(AttributeProblemsLeft(console, kYellowOnBlue), "") << "the review";

  ASSERT_TRUE(console.Type("Y\r")) << console.Failure();
  ASSERT_TRUE(console.WaitUntil(
      [](const ConsoleSnapshot& shown) { return Shown(shown).find(kAfter) != std::string::npos; }, screen))
      << Shown(screen);
  EXPECT_EQ(AfterProblems(screen, console.OwnAttribute()), "") << Shown(screen);
  // A key typed now is the shell's.
  ASSERT_TRUE(console.Type("x")) << console.Failure();
  const int status = console.WaitForLeader();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the shell's status " << status;
  EXPECT_EQ(e2e::ReadFileBytes(dir / "status"), "0\n");
  EXPECT_EQ(e2e::ReadFileBytes(dir / "next"), "78");
  EXPECT_EQ(e2e::ReadFileBytes(dir / "SPONSOR"), creditme::RecordBytes(stored));
}

INSTANTIATE_TEST_SUITE_P(LinuxConsole, LinuxConsoleWithTerm, testing::Values("linux", "xterm-256color"),
                         [](const testing::TestParamInfo<const char*>& param) {
                           return std::string(param.param) == "linux" ? "TermLinux" : "TermXterm";
                         });

TEST(LinuxConsole, IntroNoticeIsInTheConsolesColoursAndLeavesItsKey) {
  if (const std::string why = WhyNoConsole(); !why.empty()) GTEST_SKIP() << why;
  test_support::ScratchDirectory dir;
  e2e::WriteFileBytes(dir / "SPONSOR", creditme::RecordBytes(kStored));
  VirtualConsole console;
  ASSERT_EQ(console.Failure(), "");
  ASSERT_TRUE(console.Start(kScript, {INTRONOTICE_PATH, dir.Path()})) << console.Failure();
  const std::vector<std::string> expected = intronotice::NoticeScreen(intronotice::ValueRows(kTyped));
  ConsoleSnapshot screen;
  const auto noticeShown = [&](const ConsoleSnapshot& on) {
    for (int row = 1; row <= 25; ++row) {
      if (on.Row(row) != expected[static_cast<std::size_t>(row - 1)]) return false;
    }
    return on.cursorColumn == screen_texts::kNoticeCursorColumn && on.cursorRow == screen_texts::kNoticeCursorRow;
  };
  ASSERT_TRUE(console.WaitUntil(noticeShown, screen)) << Shown(screen) << "expected:\n"
                                                      << intronotice::Numbered(expected);
  EXPECT_EQ(AttributeProblemsLeft(console, console.OwnAttribute()), "") << "the notice sets no colours";

  ASSERT_TRUE(console.Type("q")) << console.Failure();
  const int status = console.WaitForLeader();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the shell's status " << status;
  EXPECT_EQ(e2e::ReadFileBytes(dir / "status"), "0\n");
  EXPECT_EQ(e2e::ReadFileBytes(dir / "next"), "71") << "the key is left for the next program";
  screen = console.Read();
  EXPECT_EQ(AfterProblems(screen, console.OwnAttribute()), "") << Shown(screen);
}

}  // namespace
