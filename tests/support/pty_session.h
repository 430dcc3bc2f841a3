// Runs a program of the kit in a pseudo-terminal and watches what a real
// terminal would show, through libvterm. No test framework: the end-to-end
// tests (through pty_harness.h) and the screen pictures share it.
//
// The program runs as the foreground process group of a session of its own,
// whose leader is a small forked helper that stays alive and reports each
// stop, continue and the end, so that Ctrl-Z really stops the program.
// Everything the program writes goes into an emulated terminal (UTF-8,
// alternate screen tracked) and is also kept raw.
//
// Positions are (column, row) from (1, 1) at the top left, as in the
// programs. Waiting is always by polling with a bound; nothing sleeps for a
// fixed time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/pc_colours.h"
#include "tests/support/pty_start.h"
#include "tests/support/scratch_directory.h"
#include "tests/support/unprivileged.h"

struct VTerm;
struct VTermScreen;
struct VTermState;

namespace test_support {

// Whether a step worked, and if not, why (with the screen, where there is
// one). The test layer turns it into an assertion.
class Outcome {
 public:
  static Outcome Success() { return Outcome(true); }
  static Outcome Failure() { return Outcome(false); }
  explicit operator bool() const { return ok_; }
  [[nodiscard]] const std::string& Message() const { return message_; }
  template <typename T>
  Outcome& operator<<(const T& value) {
    std::ostringstream text;
    text << value;
    message_ += text.str();
    return *this;
  }

 private:
  explicit Outcome(bool ok) : ok_(ok) {}
  bool ok_;
  std::string message_;
};

struct ProgramOptions {
  std::string program;                 // path of the executable
  std::vector<std::string> arguments;  // after argv[0]
  std::string directory;               // the working directory
  int columns = 80;
  int rows = 25;
  // Runs as kNobodyUid/kNobodyGid with no supplementary groups.
  bool unprivileged = false;
  // Added to the fixed environment (TERM, LANG, PATH, HOME), or replacing
  // an entry of it.
  std::map<std::string, std::string> environment;
  // How the terminal answers a device attributes query, which the kit
  // never sends: after `answerDelay`, as over a slow link, at once by
  // default, as a local terminal does; never without `answers`, as one
  // that ignores them.
  bool answers = true;
  Timeout answerDelay{0};
};

// The same start made by `sh -c SCRIPT` with the program's path as $0, for
// what a shell sets up before the program: `ulimit -f 0; exec "$0"`.
ProgramOptions ThroughShell(ProgramOptions options, std::string_view script);

// The same start under strace with `tracing` (its options) before the
// program, for a test that holds or fails one of the program's calls.
inline constexpr const char* kStracePath = "/usr/bin/strace";
ProgramOptions UnderStrace(ProgramOptions options, std::vector<std::string> tracing);

// A colour as libvterm reports it for a cell.
struct CellColour {
  bool isDefault = false;                     // the terminal's default foreground or background
  bool indexed = false;                       // a palette index (SGR 30-37, 40-47, 90-97 ...)
  int index = -1;                             // valid when indexed
  std::uint8_t red = 0, green = 0, blue = 0;  // valid when not indexed

  [[nodiscard]] bool IsIndex(int i) const { return !isDefault && indexed && index == i; }
  [[nodiscard]] std::string Describe() const;
};

// Termios as `stty -g` prints it: iflag:oflag:cflag:lflag:cc...
std::string DescribeModes(int fd);

class PtySession {
 public:
  PtySession();
  ~PtySession();  // kills and reaps whatever is still running
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Starts the program; returns once it has been exec'd (or fails).
  Outcome Start(const ProgramOptions& options);

  // --- Driving ---
  // Types bytes as the keyboard would.
  Outcome Send(std::string_view bytes);
  // Sends `pieces` one after another, `gap` apart, as a link that splits and
  // delays what it carries; the program's output is read meanwhile.
  Outcome SendSplit(const std::vector<std::string>& pieces, Timeout gap);
  // Pastes `text` as a terminal does: between the bracketed-paste markers
  // while the program has that mode on, as it is otherwise.
  Outcome Paste(std::string_view text);
  // Whether the program has turned bracketed paste on (ESC [ ? 2004 h) and
  // not off again.
  [[nodiscard]] bool BracketedPaste() const;
  // Reads the program's output for `time`, sending nothing: a pause the
  // test makes on purpose, as a user or a link would.
  void Pause(Timeout time);
  // Changes the terminal's size, as a window resize does (the program's
  // group gets SIGWINCH).
  Outcome Resize(int columns, int rows);
  // Sends a signal to the program's pid.
  Outcome Kill(int signal);
  // Stops the program's output as XOFF does, so that its writes wait, or
  // lets it go on.
  Outcome HoldOutput(bool held);
  // Reads what is there to read, waiting at most `wait` for something;
  // false once nothing more can come.
  bool Pump(Timeout wait = Timeout{0});

  // --- Waiting (bounded polling) ---
  Outcome WaitUntil(const std::function<bool()>& condition, std::string_view what, Timeout timeout = kDefaultTimeout);
  // Until the cells from (column, row) show `text` (UTF-8, one cell per
  // character).
  Outcome WaitForText(std::string_view text, int column, int row, Timeout timeout = kDefaultTimeout);
  // Until `text` shows anywhere on the screen.
  Outcome WaitForTextAnywhere(std::string_view text, Timeout timeout = kDefaultTimeout);
  Outcome WaitForStop(Timeout timeout = kDefaultTimeout);
  // Until the program has ended and all its output has been read.
  Outcome WaitForExit(Timeout timeout = kDefaultTimeout);

  // --- The process ---
  [[nodiscard]] pid_t Pid() const { return pid_; }
  [[nodiscard]] bool Stopped() const { return stopped_; }
  [[nodiscard]] bool Ended() const { return waitStatus_.has_value(); }
  // The program's wait status once it has ended.
  [[nodiscard]] std::optional<int> WaitStatus() const { return waitStatus_; }
  // The real user id the program had just before exec.
  [[nodiscard]] uid_t ChildUid() const { return childUid_; }
  // Checks of the end; the screen is in the message when they fail.
  Outcome ExitedWith(int status) const;
  Outcome KilledBy(int signal) const;

  // Its peak resident memory so far (VmHWM, from /proc), in KiB; -1 when
  // unknown.
  [[nodiscard]] long PeakMemoryKib() const;
  // Asleep in a write.
  [[nodiscard]] bool WaitingToWrite() const;

  // --- The screen ---
  [[nodiscard]] int Columns() const { return columns_; }
  [[nodiscard]] int Rows() const { return rows_; }
  // `length` cells from (column, row) as UTF-8; an empty cell is a blank.
  [[nodiscard]] std::string Text(int column, int row, int length) const;
  // A whole row, trailing blanks cut.
  [[nodiscard]] std::string Row(int row) const;
  // All rows, each ended by a newline.
  [[nodiscard]] std::string ScreenText() const;
  [[nodiscard]] CellColour Foreground(int column, int row) const;
  [[nodiscard]] CellColour Background(int column, int row) const;
  // The cursor as (column, row).
  [[nodiscard]] std::pair<int, int> Cursor() const;
  [[nodiscard]] const std::string& Title() const { return title_; }
  [[nodiscard]] bool OnAlternateScreen() const { return altScreen_; }
  // Whether the pen, and every cell of the screen shown, has the default
  // colours.
  [[nodiscard]] bool DefaultColours() const;

  // --- The raw stream ---
  [[nodiscard]] const std::string& Raw() const { return raw_; }
  [[nodiscard]] std::size_t BytesReceived() const { return raw_.size(); }

  // --- Terminal modes (stty -g form) ---
  [[nodiscard]] const std::string& ModesBefore() const { return modesBefore_; }
  // Captured when WaitForExit saw the end.
  [[nodiscard]] const std::string& ModesAfter() const { return modesAfter_; }
  [[nodiscard]] std::string CurrentModes() const;
  // The terminal is as it was before the start: the same modes now, the
  // main screen, default colours and bracketed paste off.
  Outcome TerminalRestored() const;

  // The bytes typed that no program has read, which the shell would get
  // next, and the terminal's delayed answers, once they have come. Taking
  // them empties the terminal's input queue; its modes stay.
  [[nodiscard]] std::string TakeWaitingInput();
  // How many typed bytes wait in the terminal's input queue, unread and
  // untaken; -1 where the queue cannot be looked at.
  [[nodiscard]] int InputQueued() const;
  // Whether `signal` is waiting to be delivered to the program, as it does
  // while the program is stopped.
  [[nodiscard]] bool SignalPending(int signal) const;

  // What the screen shows and how the program stands, for failure messages.
  [[nodiscard]] std::string Describe() const;

 private:
  void HandleReport(int kind, int value);
  void Answer(std::string_view bytes);
  // Writes the delayed answers that are due; the time until the next one.
  std::optional<Timeout> SendDueAnswers();
  void ReadOutput();
  void ReadReports();
  void MakeTerminal();
  [[nodiscard]] bool Settled() const;
  void Stop();

  friend struct VTermCallbacks;

  int master_ = -1;
  std::string slaveName_;
  int reports_ = -1;  // read end of the helper's reports
  pid_t leader_ = -1;
  pid_t pid_ = -1;
  bool stopped_ = false;
  bool outputClosed_ = false;
  std::optional<int> waitStatus_;
  uid_t childUid_ = static_cast<uid_t>(-1);
  uid_t childEuid_ = static_cast<uid_t>(-1);
  gid_t childGid_ = static_cast<gid_t>(-1);

  int columns_ = 80;
  int rows_ = 25;
  VTerm* vterm_ = nullptr;
  VTermScreen* screen_ = nullptr;
  VTermState* state_ = nullptr;
  bool altScreen_ = false;
  std::string title_;

  bool answers_ = true;
  Timeout answerDelay_{0};
  struct DelayedAnswer {
    Clock::time_point due;
    std::string bytes;
  };
  std::vector<DelayedAnswer> delayedAnswers_;

  std::string raw_;
  std::string modesBefore_;
  std::string modesAfter_;
};

}  // namespace test_support
