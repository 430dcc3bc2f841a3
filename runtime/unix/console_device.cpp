#include "runtime/unix/console_device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "runtime/alternate_screen.h"
#include "runtime/signals.h"
#include "runtime/unix/background_terminal_access.h"
#include "runtime/unix/job_signals.h"

namespace {

// How long the rest of an escape sequence may take to arrive before a lone
// Escape key is assumed.
constexpr int kEscapeWaitMs = 50;
// Longer than the two answers to the terminal type query.
constexpr int kLongestAnswer = 128;

// What a crash puts back while the terminal is taken, prepared when it is
// taken: the crash handler may only write and set modes.
struct CrashRestore {
  volatile sig_atomic_t armed = 0;
  int output = -1;
  int input = -1;
  bool hasModes = false;
  termios modes{};
} crashRestore;

void RestoreAfterCrash() {
  if (crashRestore.armed == 0) return;
  crashRestore.armed = 0;
  const std::size_t length = std::strlen(kLeaveAlternateScreen);
  [[maybe_unused]] const ssize_t written = write(crashRestore.output, kLeaveAlternateScreen, length);
  if (crashRestore.hasModes) tcsetattr(crashRestore.input, TCSADRAIN, &crashRestore.modes);
}

}  // namespace

bool PrepareTerminalProcess() {
  bool outputOpen = true;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == STDOUT_FILENO) outputOpen = false;
    // The lowest free descriptor is this one.
    const int null = open("/dev/null", O_RDWR | O_NOCTTY);
    if (null >= 0 && null != fd) close(null);
  }
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  return outputOpen;
}

TerminalDevice::TerminalDevice(int input, int output)
    : input_(input), output_(output), canAsk_(isatty(input) == 1 && isatty(output) == 1) {
  SetCrashRestore(RestoreAfterCrash);
  Enter();
}

void TerminalDevice::Enter() {
  rawMode_.Enter(input_);
  pending_ += kEnterAlternateScreen;
  UpdateSize();
  renderer_.Invalidate();
  entered_ = true;
  crashRestore.armed = 0;
  crashRestore.output = output_;
  crashRestore.input = input_;
  crashRestore.hasModes = rawMode_.Saved() != nullptr;
  if (crashRestore.hasModes) crashRestore.modes = *rawMode_.Saved();
  crashRestore.armed = 1;
}

void TerminalDevice::Leave() {
  if (!entered_) return;
  entered_ = false;
  crashRestore.armed = 0;
  pending_ += kLeaveAlternateScreen;
  Flush();  // a terminal that has gone away cannot be restored anyway
  TakeLateAnswer();
  rawMode_.Restore();
}

void TerminalDevice::Suspend() {
  if (entered_) {
    entered_ = false;
    {
      // The screen goes back even once the shell has taken the terminal.
      const BackgroundTerminalAccess allowed(BackgroundTerminalAccess::kAllowed);
      pending_ += kLeaveAlternateScreen;
      Flush();
      tcdrain(output_);
    }
    // The modes only while the terminal is still ours: a shell that has
    // taken it back has put its own modes in place.
    const BackgroundTerminalAccess refused(BackgroundTerminalAccess::kRefused);
    rawMode_.RestoreAtOnce();
  }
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
    // Whoever stopped us may have changed the terminal's modes: take it again.
    rawMode_.Enter(input_);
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
  Leave();
}

// An answer to the terminal type query that has come but was not read
// would reach the shell as typed text after the end (a run typed ahead
// ends before it is read). What has arrived is read byte by byte up to the
// end of the answer, so nothing after it is taken, and nothing is waited
// for: a terminal that does not answer costs nothing here either. The
// reading stops at the first key.
void TerminalDevice::TakeLateAnswer() {
  for (int n = 0; n < kLongestAnswer && renderer_.AwaitingTerminalType(); ++n) {
    pollfd in{input_, POLLIN, 0};
    char byte = 0;
    if (poll(&in, 1, 0) != 1 || (in.revents & POLLIN) == 0 || read(input_, &byte, 1) != 1) return;
    decoder_.Feed({&byte, 1});
    if (!TakeAnswers() && !decoder_.Incomplete()) return;  // a key
  }
}

// Passes the answers to the terminal type query on; whether there were any.
bool TerminalDevice::TakeAnswers() {
  bool any = false;
  if (const auto type = decoder_.TakeTerminalType()) {
    renderer_.SetTerminalType(*type);
    any = true;
  }
  if (const auto deviceClass = decoder_.TakePrimaryAttributes()) {
    renderer_.PrimaryAttributesAnswered(*deviceClass);
    any = true;
  }
  return any;
}

void TerminalDevice::UpdateSize() {
  winsize size{};
  if (ioctl(output_, TIOCGWINSZ, &size) != 0 && ioctl(input_, TIOCGWINSZ, &size) != 0) size = {};
  renderer_.SetSize(size.ws_col > 0 ? size.ws_col : kColumns, size.ws_row > 0 ? size.ws_row : kRows);
}

int TerminalDevice::Show(const Screen& screen) {
  if (!entered_) return 0;
  renderer_.Render(screen, pending_);
  return Flush();
}

int TerminalDevice::Flush() {
  std::size_t sent = 0;
  int error = 0;
  while (sent < pending_.size()) {
    const ssize_t n = write(output_, pending_.data() + sent, pending_.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd out{output_, POLLOUT, 0};
      poll(&out, 1, -1);
      continue;
    }
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      break;
    }
    sent += static_cast<std::size_t>(n);
  }
  pending_.clear();
  return error;
}

bool TerminalDevice::KeyWaiting() {
  if (decoder_.HasKey() || decoder_.Incomplete()) return true;
  int waiting = 0;
  return ioctl(input_, FIONREAD, &waiting) == 0 && waiting > 0;
}

KeyEvent TerminalDevice::ReadKey(const Screen& screen) { return Wait(screen, true); }

KeyEvent TerminalDevice::AwaitKey(const Screen& screen) { return Wait(screen, false); }

KeyEvent TerminalDevice::Wait(const Screen& screen, bool takeKey) {
  for (;;) {
    if (takeKey && decoder_.HasKey()) return {KeyEvent::Kind::kKey, *decoder_.Next()};
    if (!takeKey && KeyWaiting()) return {KeyEvent::Kind::kKey};
    if (BreakPending() || PendingTermination() != 0) return {KeyEvent::Kind::kSignal};
    FollowJobControl();
    if (PendingTermination() != 0) return {KeyEvent::Kind::kSignal};
    // Asked only where the answer will be read: before a key is taken.
    if (takeKey && canAsk_) renderer_.AskTerminalType(screen, pending_);
    if (const int error = Show(screen)) return {KeyEvent::Kind::kFailed, 0, error, FileOperation::kWrite};

    pollfd fds[2] = {{input_, POLLIN, 0}, {SignalWakeUpFd(), POLLIN, 0}};
    const int ready = poll(fds, 2, decoder_.Incomplete() ? kEscapeWaitMs : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return {KeyEvent::Kind::kFailed, 0, errno};
    }
    if (ready == 0) {
      decoder_.Expire();
      continue;
    }
    if (fds[1].revents != 0) DrainSignalWakeUps();
    if (fds[0].revents == 0) continue;
    if (!takeKey) {
      if (KeyWaiting()) continue;
      // Readable with nothing to read: the input has ended.
      if ((fds[0].revents & POLLNVAL) != 0) return {KeyEvent::Kind::kFailed, 0, EBADF};
      return {KeyEvent::Kind::kEndOfInput};
    }
    char bytes[4096];
    const ssize_t got = read(input_, bytes, sizeof bytes);
    if (got > 0) {
      decoder_.Feed({bytes, static_cast<std::size_t>(got)});
      TakeAnswers();
    } else if (got == 0) {
      // Nothing left of what woke poll: thrown away by a signal key.
      if (rawMode_.Active() && (fds[0].revents & POLLHUP) == 0) continue;
      decoder_.Expire();
      if (!decoder_.HasKey()) return {KeyEvent::Kind::kEndOfInput};
    } else if (errno != EINTR && errno != EAGAIN) {
      return {KeyEvent::Kind::kFailed, 0, errno};
    }
  }
}

void TerminalDevice::DiscardWaitingKeys() {
  if (isatty(input_)) tcflush(input_, TCIFLUSH);
  decoder_ = KeyDecoder{};
}
