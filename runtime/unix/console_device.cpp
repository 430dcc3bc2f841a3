#include "runtime/unix/console_device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <string_view>

#include "runtime/alternate_screen.h"
#include "runtime/signals.h"
#include "runtime/unix/background_terminal_access.h"
#include "runtime/unix/job_signals.h"
#include "runtime/unix/wake_up_pipe.h"

namespace {

using Clock = std::chrono::steady_clock;

// How far apart the bytes of one key's sequence may arrive: a link that
// splits or delays packets (ssh, a serial line, a slow network) may hold
// the rest of ESC [ D for up to about a quarter of a second, and it must
// still be one key, not an Escape that clears the line. A lone Escape is
// the Escape key once this has passed without another byte.
constexpr std::chrono::milliseconds kSequenceWait{300};
// A paste whose end marker does not come within this of its last byte has
// stopped coming.
constexpr std::chrono::milliseconds kPasteGap{1000};
// How long the end waits, once a termination has come, for a terminal that
// does not read its output.
constexpr std::chrono::milliseconds kEndWrite{200};

// Bracketed paste: the terminal marks what is pasted, so that a run that
// ends inside a paste can read the rest of it instead of leaving it for
// the shell.
constexpr std::string_view kPasteOn = "\x1b[?2004h";
constexpr std::string_view kPasteOff = "\x1b[?2004l";

// The Linux virtual consoles, /dev/tty1 to /dev/tty63.
constexpr unsigned kVirtualConsoleMajor = 4;
constexpr unsigned kLastVirtualConsole = 63;

// What leaves the terminal as it was found, prepared whenever it is
// taken, so that a crash handler, which may only write and set modes, can
// leave it as every other way out does.
struct PreparedLeave {
  volatile sig_atomic_t armed = 0;
  int output = -1;
  int input = -1;
  char bytes[32] = {};
  std::size_t length = 0;
  bool hasModes = false;
  termios modes{};
} prepared;

// Sends what the terminal takes within `bound`, never waiting in a write.
// The output's flags are shared with the shell and put back at once.
void SendWithin(int fd, std::string_view bytes, std::chrono::milliseconds bound) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return;
  const Clock::time_point deadline = Clock::now() + bound;
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || errno != EAGAIN) break;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd out{fd, POLLOUT, 0};
    poll(&out, 1, static_cast<int>(left));
  }
  fcntl(fd, F_SETFL, flags);
}

// Writes `bytes` whole, as long as the terminal takes to read them, until
// a termination signal comes (its handler interrupts the write); from then
// on only what the terminal takes within a short time. 0 or an errno.
// Safe in a signal handler.
int SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    if (PendingTermination() != 0) {
      SendWithin(fd, bytes, kEndWrite);
      return 0;
    }
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd out{fd, POLLOUT, 0};
      poll(&out, 1, -1);
      continue;
    }
    return n < 0 ? errno : EIO;
  }
  return 0;
}

enum class Why { kEnd, kSuspend, kCrash };

// Leaves the terminal as it was found, from the prepared leave: the bytes
// that end the paste mode and the alternate screen, then the modes. The one
// way out, for the end, a suspend and a crash; safe in a signal handler.
void LeaveTerminal(Why why) {
  if (prepared.armed == 0) return;
  prepared.armed = 0;
  const std::string_view bytes(prepared.bytes, prepared.length);
  if (why == Why::kSuspend) {
    // The screen goes back even once the shell has taken the terminal.
    const BackgroundTerminalAccess allowed(BackgroundTerminalAccess::kAllowed);
    SendAll(prepared.output, bytes);
    tcdrain(prepared.output);
  } else {
    SendAll(prepared.output, bytes);  // a terminal that has gone away cannot be restored anyway
  }
  if (!prepared.hasModes) return;
  // At the end TCSADRAIN keeps what was typed ahead for the next program.
  // A termination interrupts its wait for the output, and the modes still
  // go back.
  if (why == Why::kEnd && PendingTermination() == 0 &&
      (tcsetattr(prepared.input, TCSADRAIN, &prepared.modes) == 0 || errno != EINTR)) {
    return;
  }
  // Otherwise at once: after a termination or a crash the output may never
  // drain. On a suspend, only while the terminal is still ours: a shell that
  // has taken it back has put its own modes in place.
  std::optional<BackgroundTerminalAccess> refused;
  if (why == Why::kSuspend) refused.emplace(BackgroundTerminalAccess::kRefused);
  tcsetattr(prepared.input, TCSANOW, &prepared.modes);
}

void LeaveAfterCrash() { LeaveTerminal(Why::kCrash); }

}  // namespace

Renderer::Erases ErasesOfTerminal(const char* term, int output) {
  const std::string_view name = term != nullptr ? term : "";
  if (name.substr(0, 6) == "screen") return Renderer::Erases::kInOwnColours;
  struct stat device {};
  const bool virtualConsole = fstat(output, &device) == 0 && S_ISCHR(device.st_mode) &&
                              major(device.st_rdev) == kVirtualConsoleMajor && minor(device.st_rdev) >= 1 &&
                              minor(device.st_rdev) <= kLastVirtualConsole;
  if (name == "linux" || virtualConsole) return Renderer::Erases::kDroppingIntensity;
  return Renderer::Erases::kInColour;
}

TerminalDevice::TerminalDevice(int input, int output, Renderer::Erases erases) : input_(input), output_(output) {
  renderer_.SetErases(erases);
  SetCrashRestore(LeaveAfterCrash);
  Enter();
}

void TerminalDevice::Enter() {
  rawMode_.Enter(input_);
  pending_ += kEnterAlternateScreen;
  pending_ += kPasteOn;
  UpdateSize();
  renderer_.Invalidate();
  entered_ = true;
  prepared.armed = 0;
  prepared.output = output_;
  prepared.input = input_;
  const std::string leave = std::string(kPasteOff) + kLeaveAlternateScreen;
  prepared.length = leave.copy(prepared.bytes, sizeof prepared.bytes);
  prepared.hasModes = rawMode_.Saved() != nullptr;
  if (prepared.hasModes) prepared.modes = *rawMode_.Saved();
  prepared.armed = 1;
}

void TerminalDevice::Leave(bool suspending) {
  if (!entered_) return;
  entered_ = false;
  if (suspending) {
    const BackgroundTerminalAccess allowed(BackgroundTerminalAccess::kAllowed);
    Flush();
  } else {
    Flush();
  }
  LeaveTerminal(suspending ? Why::kSuspend : Why::kEnd);
  rawMode_.Left();
}

void TerminalDevice::Suspend() {
  Leave(true);
  SuspendProcess();
  // A termination that came while stopped (kill sends SIGTERM, then
  // SIGCONT) is acted on before the terminal is taken again, which would
  // stop a program in the background once more.
  if (PendingTermination() != 0) return;
  // Continued in the background (`bg`), this stops on SIGTTOU until `fg`.
  Enter();
}

// Acts on a suspend, a continue and a resize that came; whether any did. A
// termination that came while stopped is left for the caller, with the
// terminal not taken again.
bool TerminalDevice::FollowJobControl() {
  bool any = false;
  if (TakeSuspend()) {
    Suspend();
    if (PendingTermination() != 0) return true;
    any = true;
  }
  if (TakeContinue()) {
    // Whoever stopped us may have changed the terminal's modes, and a shell
    // turns the paste mode off before it runs a job: take it again.
    if (entered_) {
      rawMode_.Enter(input_);
      pending_ += kPasteOn;
    }
    UpdateSize();
    renderer_.Invalidate();
    any = true;
  }
  if (TakeResize()) {
    UpdateSize();
    any = true;
  }
  return any;
}

int TerminalDevice::AttendWhileBusy(const Screen& screen) {
  // Nothing is drawn unless something came: this runs between the windows
  // of a long read.
  if (!FollowJobControl() || PendingTermination() != 0) return 0;
  return Show(screen);
}

void TerminalDevice::Restore() {
  if (restored_) return;
  restored_ = true;
  DropRestOfPaste();
  Leave(false);
}

// A run that ends inside a paste reads the rest of it, up to its end
// marker, and drops it: a pasted line must never reach the shell, which
// would run it. What comes after the marker stays. A paste that stops
// coming is given up; once a termination has come, only what has arrived
// is read, with no wait for more.
void TerminalDevice::DropRestOfPaste() {
  int emptyReads = 0;
  while (decoder_.InPaste()) {
    while (decoder_.Next()) {
    }
    pollfd in{input_, POLLIN, 0};
    const int ready = poll(&in, 1, PendingTermination() != 0 ? 0 : static_cast<int>(kPasteGap.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready != 1 || (in.revents & POLLIN) == 0) return;
    char byte = 0;
    const ssize_t got = read(input_, &byte, 1);
    if (got == 1) {
      emptyReads = 0;
      decoder_.Feed({&byte, 1});
      continue;
    }
    // Nothing read: once, a signal key threw the queue away; after a
    // hang-up, again, or on an error, the input has ended.
    const bool ended = got == 0 ? (in.revents & POLLHUP) != 0 || emptyReads++ > 0 : errno != EINTR && errno != EAGAIN;
    if (ended) return;
  }
}

void TerminalDevice::Take(char byte) {
  if (queued_ > 0) --queued_;
  if (queued_ == 0) queued_ = Queued();
  decoder_.Feed({&byte, 1});
}

int TerminalDevice::Queued() const {
  int waiting = 0;
  return ioctl(input_, FIONREAD, &waiting) == 0 && waiting > 0 ? waiting : 0;
}

void TerminalDevice::UpdateSize() {
  winsize size{};
  if (ioctl(output_, TIOCGWINSZ, &size) != 0 && ioctl(input_, TIOCGWINSZ, &size) != 0) size = {};
  renderer_.SetSize(size.ws_col > 0 ? size.ws_col : kColumns, size.ws_row > 0 ? size.ws_row : kRows);
}

int TerminalDevice::Show(const Screen& screen) {
  // Nothing more is drawn once the program is to end: the screen is left
  // next.
  if (!entered_ || PendingTermination() != 0) return 0;
  renderer_.Render(screen, pending_);
  return Flush();
}

int TerminalDevice::Flush() {
  const int error = SendAll(output_, pending_);
  pending_.clear();
  return error;
}

bool TerminalDevice::KeyWaiting() { return decoder_.HasKey() || decoder_.Incomplete() || Queued() > 0; }

// One step of every wait: a signal reported, job control carried out and,
// where `wait`, the screen shown and a wait for the keyboard or a signal,
// inside a key's sequence for as long as its bytes may be apart. The event
// that ends the wait, if any.
std::optional<KeyEvent> TerminalDevice::Step(const Screen& screen, bool wait, Waiting& waiting) {
  waiting.readable = false;
  if (BreakPending() || PendingTermination() != 0) return KeyEvent{KeyEvent::Kind::kSignal};
  if (FollowJobControl()) waiting.emptyWakes = 0;
  if (PendingTermination() != 0) return KeyEvent{KeyEvent::Kind::kSignal};
  if (!wait) return std::nullopt;
  if (const int error = Show(screen)) return KeyEvent{KeyEvent::Kind::kFailed, 0, error, FileOperation::kWrite};
  pollfd fds[2] = {{input_, POLLIN, 0}, {SignalWakeUpFd(), POLLIN, 0}};
  const int ready = poll(fds, 2, decoder_.Incomplete() ? static_cast<int>(kSequenceWait.count()) : -1);
  if (ready < 0) {
    if (errno == EINTR) return std::nullopt;
    return KeyEvent{KeyEvent::Kind::kFailed, 0, errno};
  }
  if (ready == 0) {
    decoder_.Expire();
    return std::nullopt;
  }
  if (fds[1].revents != 0) {
    DrainSignalWakeUps();
    waiting.emptyWakes = 0;
  }
  waiting.readable = fds[0].revents != 0;
  waiting.events = fds[0].revents;
  return std::nullopt;
}

// Readable with nothing to read: on a terminal, a signal key (Ctrl-C,
// Ctrl-Z) threw the queue away between the poll and the read, and its flag
// is seen next. Elsewhere, after a hang-up, or again without a signal in
// between, the input has ended.
bool TerminalDevice::ThrownAway(Waiting& waiting) const {
  return rawMode_.Active() && (waiting.events & (POLLHUP | POLLERR)) == 0 && waiting.emptyWakes++ == 0;
}

KeyEvent TerminalDevice::ReadKey(const Screen& screen) {
  Waiting waiting;
  for (;;) {
    if (decoder_.HasKey()) return {KeyEvent::Kind::kKey, *decoder_.Next()};
    // What waits already is read before anything is drawn: a paste or keys
    // typed ahead cost a read per byte and no frame each.
    const bool queued = queued_ > 0;
    if (const auto ended = Step(screen, !queued, waiting)) return *ended;
    if (!queued && !waiting.readable) continue;
    char byte = 0;
    const ssize_t got = read(input_, &byte, 1);
    if (got == 1) {
      waiting.emptyWakes = 0;
      Take(byte);
      continue;
    }
    queued_ = 0;
    if (got < 0 && errno != EINTR && errno != EAGAIN) return {KeyEvent::Kind::kFailed, 0, errno};
    // Queued bytes thrown away by a signal key meanwhile, or the input
    // ended: the next poll tells which.
    if (got == 0 && !queued && !ThrownAway(waiting)) {
      decoder_.Expire();
      if (!decoder_.HasKey()) return {KeyEvent::Kind::kEndOfInput};
    }
  }
}

KeyEvent TerminalDevice::AwaitKey(const Screen& screen) {
  Waiting waiting;
  for (;;) {
    if (KeyWaiting()) return {KeyEvent::Kind::kKey};
    if (const auto ended = Step(screen, true, waiting)) return *ended;
    if (!waiting.readable || KeyWaiting()) continue;
    if ((waiting.events & POLLNVAL) != 0) return {KeyEvent::Kind::kFailed, 0, EBADF};
    if (ThrownAway(waiting)) continue;
    return {KeyEvent::Kind::kEndOfInput};
  }
}

void TerminalDevice::DiscardWaitingKeys() {
  if (isatty(input_)) tcflush(input_, TCIFLUSH);
  decoder_.DropKeys();
  queued_ = 0;
}
