// The machine's own Linux virtual console, /dev/tty1, for tests that run a
// program on it: a session leader with the console as its controlling
// terminal runs a shell script, keys are queued as the keyboard would
// queue them (TIOCSTI), and every cell is read back with its character
// (/dev/vcsu1) and its PC attribute byte (/dev/vcsa1). No test framework.
//
// There is one such console: the tests that use it run one at a time. It
// needs root, and it is left cleared, in text mode, in its own colours and
// with its modes as found.
//
// Defined in tests/support/unix/virtual_console.cpp.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

struct ConsoleCell {
  char32_t character = 0;
  std::uint8_t attribute = 0;  // background * 16 + foreground, as on a PC
};

// One reading of every cell; positions are (column, row) from (1, 1).
struct ConsoleSnapshot {
  int columns = 0;
  int rows = 0;
  int cursorColumn = 0;
  int cursorRow = 0;
  std::vector<ConsoleCell> cells;

  [[nodiscard]] const ConsoleCell& At(int column, int row) const;
  // `length` cells from (column, row), in UTF-8.
  [[nodiscard]] std::string Text(int column, int row, int length) const;
  // A whole row in UTF-8, trailing blanks cut.
  [[nodiscard]] std::string Row(int row) const;
  // Empty when every cell and the cursor's cell have `attribute`, else the
  // first cells that do not.
  [[nodiscard]] std::string AttributeProblems(std::uint8_t attribute) const;
};

class VirtualConsole {
 public:
  // Empty when the console can be used here, else why not.
  static std::string Unavailable();

  // Clears the console (a terminal reset) and empties its input queue.
  VirtualConsole();
  // Ends a leader still running (its process group), then puts the console
  // back: input emptied, text mode, reset, its modes as found.
  ~VirtualConsole();
  VirtualConsole(const VirtualConsole&) = delete;
  VirtualConsole& operator=(const VirtualConsole&) = delete;

  // Empty when the console was opened and reset, else what failed.
  [[nodiscard]] const std::string& Failure() const { return failure_; }
  // The attribute of the console's own colours, as a reset leaves them.
  [[nodiscard]] std::uint8_t OwnAttribute() const { return ownAttribute_; }

  // Starts `bash -c script` in a new session whose controlling terminal is
  // the console, with TERM=linux, LANG=C.UTF-8 and `arguments` as $0, $1 ...
  bool Start(const std::string& script, const std::vector<std::string>& arguments);
  // Queues the bytes as typed input.
  bool Type(std::string_view bytes);
  [[nodiscard]] ConsoleSnapshot Read() const;
  // Reads until `condition` holds of a reading, or the time is up; the last
  // reading is left in `last`.
  bool WaitUntil(const std::function<bool(const ConsoleSnapshot&)>& condition, ConsoleSnapshot& last,
                 std::chrono::milliseconds timeout = std::chrono::milliseconds{5000}) const;
  // Waits for the leader's end; its wait status, or -1 when it did not end
  // in time.
  int WaitForLeader(std::chrono::milliseconds timeout = std::chrono::milliseconds{10000});

 private:
  void Reset();

  int fd_ = -1;
  pid_t leader_ = -1;
  bool modesSaved_ = false;
  termios modes_{};  // as found
  std::uint8_t ownAttribute_ = 0x07;
  std::string failure_;
};

}  // namespace test_support
