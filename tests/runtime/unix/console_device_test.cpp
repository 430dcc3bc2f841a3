// The terminal device on a pseudo-terminal pair, with this test as the
// terminal: it reads what the device sends and answers its terminal type
// query by hand, one step at a time.
#include "runtime/unix/console_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <string_view>

#include "runtime/screen.h"
#include "runtime/signals.h"
#include "tests/support/pty_start.h"

namespace {

constexpr std::string_view kTypeQuery = "\x1b[>c\x1b[c";
constexpr std::string_view kScreenAnswers = "\x1b[>83;40900;0c\x1b[?1;2c";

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

// The first coloured frame asks; GNU screen's answers are no keys, and they
// bring a repaint with every blue blank written out.
TEST_F(Terminal, GnuScreenAnswersRepaintTheBlanksAndTypeNothing) {
  Pty pty;
  TerminalDevice device(pty.Slave(), pty.Slave());
  const Screen screen = BlueWith('#');
  pty.Type("a");
  KeyEvent key = device.ReadKey(screen);
  EXPECT_EQ(key.code, 'a');
  const std::string first = pty.Sent();
  EXPECT_EQ(Count(first, kTypeQuery), 1u);
  EXPECT_LT(first.size(), 100u) << "the first frame erases in colour";

  pty.Type(std::string(kScreenAnswers) + "b");
  key = device.ReadKey(screen);
  EXPECT_EQ(key.code, 'b') << "the answers gave a key";
  // Drawn once no more input waits.
  pty.Type("c");
  key = device.ReadKey(screen);
  EXPECT_EQ(key.code, 'c');
  EXPECT_EQ(device.Show(screen), 0);
  const std::string repaint = pty.Sent();
  EXPECT_GE(Count(repaint, " "), 1999u) << "every blank written out";
  EXPECT_EQ(Count(repaint, kTypeQuery), 0u) << "asked again";
  device.Restore();
  EXPECT_EQ(pty.Left(), "");
}

// Answers that come after the last key was read, as in a run typed ahead,
// are taken at the end and not left to the shell; what follows them is.
TEST_F(Terminal, LateAnswersAreTakenAtTheEndAndTheNextKeysLeft) {
  Pty pty;
  TerminalDevice device(pty.Slave(), pty.Slave());
  pty.Type("a");
  EXPECT_EQ(device.ReadKey(BlueWith('#')).code, 'a');
  EXPECT_EQ(Count(pty.Sent(), kTypeQuery), 1u);
  pty.Type(
      "\x1b[>0;100;0c\x1b[?62;22c"
      "ls\n");
  device.Restore();
  EXPECT_EQ(pty.Left(), "ls\n");
}

// The end takes the answers only from the front of the queue, and only
// where nothing else can be there; whatever was typed stays whole.
struct LateAnswerCase {
  const char* name;
  std::string before;  // waits when the first frame, with the query, goes out
  std::string during;  // typed once the first key is taken
  int keys;            // taken in all
  std::string after;   // comes after the last key, before the end
  std::string left;    // for the next program
};

void PrintTo(const LateAnswerCase& c, std::ostream* out) { *out << c.name; }

const std::string kAnswers = "\x1b[>0;100;0c\x1b[?62;22c";

const LateAnswerCase kLateAnswerCases[] = {
    {"RightBehindTheRun", "a", "", 1, kAnswers + "ls\n", "ls\n"},
    // Keys typed before the query come before its answers.
    {"BehindKeysTypedBeforeTheQuery", "ab", "", 1, kAnswers, "b" + kAnswers},
    // Bytes waiting as the last key was taken are typed ahead.
    {"BehindKeysTypedAheadOfTheEnd", "a", "bls\n", 2, kAnswers, "ls\n" + kAnswers},
    // Fewer bytes than any answer: a key.
    {"NoAnswerButAKey", "a", "", 1, "l", "l"},
};

class LateAnswers : public Terminal, public ::testing::WithParamInterface<LateAnswerCase> {};

TEST_P(LateAnswers, AreTakenOnlyWhereNoKeyCanBe) {
  const LateAnswerCase& c = GetParam();
  Pty pty;
  TerminalDevice device(pty.Slave(), pty.Slave());
  pty.Type(c.before);
  EXPECT_EQ(device.ReadKey(BlueWith('#')).code, c.before[0]);
  EXPECT_EQ(Count(pty.Sent(), kTypeQuery), 1u);
  pty.Type(c.during);
  for (int key = 1; key < c.keys; ++key) EXPECT_EQ(device.ReadKey(BlueWith('#')).code, c.during[key - 1]);
  pty.Type(c.after);
  device.Restore();
  EXPECT_EQ(pty.Left(), c.left);
}

INSTANTIATE_TEST_SUITE_P(Terminal, LateAnswers, ::testing::ValuesIn(kLateAnswerCases),
                         [](const ::testing::TestParamInfo<LateAnswerCase>& param) { return param.param.name; });

// Nothing is asked where the answer would not be read: a screen in the
// terminal's own colours, a wait that leaves the key waiting, keys that do
// not come from the terminal.
TEST_F(Terminal, NoQueryWhereTheAnswerWouldNotBeRead) {
  {
    Pty pty;
    TerminalDevice device(pty.Slave(), pty.Slave());
    Screen plain;
    plain.Write("plain");
    pty.Type("a");
    EXPECT_EQ(device.ReadKey(plain).code, 'a');
    pty.Type("b");
    EXPECT_EQ(device.AwaitKey(BlueWith('#')).kind, KeyEvent::Kind::kKey);
    EXPECT_EQ(Count(pty.Sent(), "\x1b[>c"), 0u);
    device.Restore();
    EXPECT_EQ(pty.Left(), "b");
  }
  {
    Pty pty;
    int keys[2];
    ASSERT_EQ(pipe(keys), 0);
    ASSERT_EQ(write(keys[1], "a", 1), 1);
    TerminalDevice device(keys[0], pty.Slave());
    EXPECT_EQ(device.ReadKey(BlueWith('#')).code, 'a');
    EXPECT_EQ(Count(pty.Sent(), "\x1b[>c"), 0u);
    device.Restore();
    close(keys[0]);
    close(keys[1]);
  }
}

}  // namespace
