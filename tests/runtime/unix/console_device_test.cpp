// The terminal device on a pseudo-terminal pair, with this test as the
// terminal: it reads what the device sends and types by hand, one step at
// a time.
#include "runtime/unix/console_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>
#include <string_view>

#include "runtime/screen.h"
#include "runtime/signals.h"
#include "tests/support/pty_start.h"

namespace {

using Erases = Renderer::Erases;

class Pty {
 public:
  Pty() {
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 25;
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) ADD_FAILURE() << "openpty";
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  ~Pty() {
    close(master_);
    close(slave_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  [[nodiscard]] int Slave() const { return slave_; }
  void Type(std::string_view bytes) const {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // What the device has sent since the last call.
  std::string Sent() const {
    std::string sent;
    char buffer[4096];
    for (ssize_t got; (got = read(master_, buffer, sizeof buffer)) > 0;) sent.append(buffer, static_cast<size_t>(got));
    return sent;
  }
  // What waits to be read on the terminal's side, by the next program, a
  // line not yet ended too.
  std::string Left() const { return test_support::TakeUnreadInput(slave_); }

 private:
  int master_ = -1;
  int slave_ = -1;
};

Screen BlueWith(char code) {
  Screen screen;
  screen.SetForeground(14);
  screen.SetBackground(1);
  screen.Clear();
  screen.MoveCursor(40, 12);
  screen.Write(std::string(1, code));
  return screen;
}

std::size_t Count(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class Terminal : public ::testing::Test {
 protected:
  void SetUp() override { InstallSignalHandlers(); }
};

// TERM and the terminal device decide how erases fill; nothing is asked.
struct ErasesCase {
  const char* term;  // null: TERM unset
  Erases erases;
};

TEST(ErasesOfTerminal, FollowTermOnAPseudoTerminal) {
  Pty pty;
  for (const ErasesCase& c : {
           ErasesCase{"screen", Erases::kInOwnColours},
           ErasesCase{"screen-256color", Erases::kInOwnColours},
           ErasesCase{"screen.xterm-256color", Erases::kInOwnColours},
           ErasesCase{"linux", Erases::kDroppingIntensity},
           ErasesCase{"xterm-256color", Erases::kInColour},
           ErasesCase{"tmux-256color", Erases::kInColour},
           ErasesCase{"linux-16color", Erases::kInColour},
           ErasesCase{"vt100", Erases::kInColour},
           ErasesCase{"", Erases::kInColour},
           ErasesCase{nullptr, Erases::kInColour},
       }) {
    EXPECT_EQ(ErasesOfTerminal(c.term, pty.Slave()), c.erases) << (c.term != nullptr ? c.term : "(unset)");
  }
}

// A virtual console is the console whatever TERM says (a TERM carried over
// ssh or set by hand); GNU screen on it runs on a pseudo-terminal of its own.
TEST(ErasesOfTerminal, AVirtualConsoleDeviceIsTheConsole) {
  const int console = open("/dev/tty1", O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (console < 0) GTEST_SKIP() << "no virtual console /dev/tty1 here";
  EXPECT_EQ(ErasesOfTerminal("xterm-256color", console), Erases::kDroppingIntensity);
  EXPECT_EQ(ErasesOfTerminal(nullptr, console), Erases::kDroppingIntensity);
  close(console);
  // Major 4 beyond minor 63 is a serial line, and /dev/tty (5, 0) no console.
  for (const char* other : {"/dev/ttyS0", "/dev/tty", "/dev/null"}) {
    const int fd = open(other, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    EXPECT_EQ(ErasesOfTerminal("xterm", fd), Erases::kInColour) << other;
    close(fd);
  }
}

// On GNU screen every blue blank is written out from the first frame; the
// terminal is asked nothing, and answers that something else asked for are
// no keys. Bracketed paste is on while the device has the terminal.
TEST_F(Terminal, ErasesInOwnColoursPaintEveryBlankAndNothingIsAsked) {
  Pty pty;
  TerminalDevice device(pty.Slave(), pty.Slave(), Erases::kInOwnColours);
  const Screen screen = BlueWith('#');
  pty.Type("\x1b[>83;40900;0c\x1b[?1;2ca");
  EXPECT_EQ(device.ReadKey(screen).code, 'a') << "an answer gave a key";
  const std::string first = pty.Sent();
  EXPECT_GE(Count(first, " "), 1999u) << "every blank written out";
  EXPECT_EQ(Count(first, "\x1b[>c") + Count(first, "\x1b[c"), 0u) << "the terminal was asked";
  EXPECT_EQ(Count(first, "\x1b[?2004h"), 1u);
  device.Restore();
  const std::string last = pty.Sent();
  EXPECT_EQ(Count(last, "\x1b[?2004l"), 1u);
  EXPECT_EQ(pty.Left(), "");
}

// A run that ends inside a paste reads the rest of it, up to the end
// marker, split or not; what follows the marker stays for the shell. A
// paste that stops coming is given up after a while without bytes.
struct PasteEndCase {
  const char* name;
  std::string typed;
  std::string left;
};

void PrintTo(const PasteEndCase& c, std::ostream* out) { *out << c.name; }

const PasteEndCase kPasteEndCases[] = {
    {"RestDropped", "\x1b[200~a\rrm -rf ~\rls\r\x1b[201~", ""},
    {"KeysAfterTheEndMarkerLeft", "\x1b[200~a\rrm -rf ~\r\x1b[201~ls -l\r", "ls -l\r"},
    {"NeverEnding", "\x1b[200~a\rrm -rf ~\r", ""},
    {"NoPaste", "a\rls\r", "ls\r"},
};

class PasteAtTheEnd : public Terminal, public ::testing::WithParamInterface<PasteEndCase> {};

TEST_P(PasteAtTheEnd, LeavesNoPastedByteForTheShell) {
  const PasteEndCase& c = GetParam();
  Pty pty;
  TerminalDevice device(pty.Slave(), pty.Slave());
  pty.Type(c.typed);
  EXPECT_EQ(device.ReadKey(BlueWith('#')).code, 'a');
  EXPECT_EQ(device.ReadKey(BlueWith('#')).code, 13);
  const auto start = std::chrono::steady_clock::now();
  device.Restore();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(pty.Left(), c.left);
  EXPECT_LT(took, std::chrono::seconds(3)) << "a paste that never ends is given up";
}

INSTANTIATE_TEST_SUITE_P(Terminal, PasteAtTheEnd, ::testing::ValuesIn(kPasteEndCases),
                         [](const ::testing::TestParamInfo<PasteEndCase>& param) { return param.param.name; });

}  // namespace
