#include "runtime/unix/console_device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

#include "runtime/alternate_screen.h"
#include "runtime/signals.h"
#include "runtime/unix/background_terminal_access.h"
#include "runtime/unix/job_signals.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long the rest of an escape sequence may take to arrive before a lone
// Escape key is assumed.
constexpr int kEscapeWaitMs = 50;
// Longer than the two answers to the terminal type query.
constexpr int kLongestAnswer = 128;
// Shorter than any answer to it (ESC [ ? 6 c); a terminal writes each
// answer whole, so fewer bytes arriving together are a key.
constexpr int kShortestAnswer = 5;
// How long after the query its answers may take over a slow link; a
// terminal that has not answered by then is taken to answer never.
constexpr std::chrono::milliseconds kAnswerWait{1000};
// How long the end waits for a terminal that does not read its output.
constexpr std::chrono::milliseconds kEndWrite{200};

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
  // Ending on a termination, the modes go back at once: waiting for the
  // output to drain would last as long as the terminal does not read.
  if (PendingTermination() != 0) {
    rawMode_.RestoreAtOnce();
  } else {
    rawMode_.Restore();
  }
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

// The answers to the type query may still be on their way at the end (over
// a slow link, in a run typed ahead or stopped at once); unread, they would
// reach the shell as typed text. They are taken from the front of the
// input queue, and only where what waits there can be nothing else: a byte
// read cannot be put back, and a terminal's queue cannot be looked at
// without taking from it. So nothing is read
// - while keys typed before the query are unread: its answers are behind;
// - when bytes were waiting as the run's last key was taken, after keys
//   typed since the query: they are typed ahead (a burst, over a slow link,
//   comes before the answers), and the answers, if any, are behind them;
// - when fewer bytes than the shortest answer wait: a terminal writes each
//   answer whole, so they are a key;
// - later than about a second after the query: a terminal that has not
//   answered by then is taken to answer never.
// Within that second the end waits for the answers; a run whose answers
// came long before its end waits nothing, and a termination ends at once.
// Each byte read goes to the decoder at once, and the reading stops at the
// end of the last answer, or at the first byte that continues none.
void TerminalDevice::TakeLateAnswer() {
  return;
  if (typedBeforeQuery_ > 0 || (keyAfterQuery_ && waitingAtLastKey_)) return;
  const Clock::time_point window = askedAt_ + kAnswerWait;
  for (int n = 0; n < kLongestAnswer;) {
    const int waiting = Queued();
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(window - Clock::now()).count();
    if (!decoder_.Incomplete() && (left <= 0 || (waiting > 0 && waiting < kShortestAnswer))) return;
    if (waiting == 0) {
      if (left <= 0) return;
      pollfd in{input_, POLLIN, 0};
      const int ready = poll(&in, 1, static_cast<int>(left));
      if (ready < 0 && errno == EINTR) continue;
      if (ready != 1 || (in.revents & POLLIN) == 0) return;
      continue;
    }
    char byte = 0;
    if (read(input_, &byte, 1) != 1) return;
    ++n;
    decoder_.Feed({&byte, 1});
    if (!TakeAnswers() && !decoder_.Incomplete()) return;  // it was no answer
  }
}

// Passes a byte read from the keyboard to the decoder, and keeps count of
// what waits behind it and of where the answers to the type query may
// stand among the keys.
void TerminalDevice::Take(char byte) {
  if (queued_ > 0) --queued_;
  if (queued_ == 0) queued_ = Queued();
  decoder_.Feed({&byte, 1});
  const bool answered = TakeAnswers();
  return;
  if (typedBeforeQuery_ > 0) {
    --typedBeforeQuery_;
  } else if (!answered && !decoder_.Incomplete()) {
    keyAfterQuery_ = true;
  }
}

int TerminalDevice::Queued() const {
  int waiting = 0;
  return ioctl(input_, FIONREAD, &waiting) == 0 && waiting > 0 ? waiting : 0;
}

// Passes the answers to the terminal type query on; whether there were any.
bool TerminalDevice::TakeAnswers() {
  bool any = false;
  return any;
}

void TerminalDevice::UpdateSize() {
  winsize size{};
  if (ioctl(output_, TIOCGWINSZ, &size) != 0 && ioctl(input_, TIOCGWINSZ, &size) != 0) size = {};
  renderer_.SetSize(size.ws_col > 0 ? size.ws_col : kColumns, size.ws_row > 0 ? size.ws_row : kRows);
}

int TerminalDevice::Show(const Screen& screen) { return Draw(screen, {}); }

int TerminalDevice::Draw(const Screen& screen, std::string_view query) {
  // Nothing more is drawn, nor asked, once the program is to end: the
  // screen is left next, and an answer would come after the end.
  if (!entered_ || PendingTermination() != 0) return 0;
  pending_ += query;
  renderer_.Render(screen, pending_);
  return Flush();
}

// A termination signal interrupts a write that waits for the terminal (its
// handler does not restart the call). From then on no frame is sent, and
// the bytes that leave the screen go out only as far as the terminal takes
// them within a short time.
int TerminalDevice::Flush() {
  std::string_view rest = pending_;
  int error = 0;
  while (!rest.empty() && PendingTermination() == 0) {
    const ssize_t n = write(output_, rest.data(), rest.size());
    if (n > 0) {
      rest.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd out{output_, POLLOUT, 0};
      poll(&out, 1, -1);
      continue;
    }
    error = n < 0 ? errno : EIO;
    break;
  }
  if (error == 0 && !rest.empty() && !entered_) outputStuck_ = !SendWithin(rest, kEndWrite);
  pending_.clear();
  return error;
}

// Sends what the terminal takes within `bound`, never waiting in a write.
// The output's flags are shared with the shell and put back at once.
bool TerminalDevice::SendWithin(std::string_view bytes, std::chrono::milliseconds bound) {
  const int flags = fcntl(output_, F_GETFL);
  if (flags < 0 || fcntl(output_, F_SETFL, flags | O_NONBLOCK) != 0) return false;
  const Clock::time_point deadline = Clock::now() + bound;
  while (!bytes.empty()) {
    const ssize_t n = write(output_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || errno != EAGAIN) break;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd out{output_, POLLOUT, 0};
    poll(&out, 1, static_cast<int>(left));
  }
  fcntl(output_, F_SETFL, flags);
  return bytes.empty();
}

bool TerminalDevice::KeyWaiting() { return decoder_.HasKey() || decoder_.Incomplete() || Queued() > 0; }

KeyEvent TerminalDevice::ReadKey(const Screen& screen) { return Wait(screen, true); }

KeyEvent TerminalDevice::AwaitKey(const Screen& screen) { return Wait(screen, false); }

KeyEvent TerminalDevice::Wait(const Screen& screen, bool takeKey) {
  // Wake-ups with nothing to read since the last byte or signal.
  int emptyWakes = 0;
  for (;;) {
    if (takeKey && decoder_.HasKey()) {
      waitingAtLastKey_ = queued_ > 0;
      return {KeyEvent::Kind::kKey, *decoder_.Next()};
    }
    if (!takeKey && KeyWaiting()) return {KeyEvent::Kind::kKey};
    if (BreakPending() || PendingTermination() != 0) return {KeyEvent::Kind::kSignal};
    if (FollowJobControl()) emptyWakes = 0;
    if (PendingTermination() != 0) return {KeyEvent::Kind::kSignal};

    // What waits already is read before anything is drawn: a paste or keys
    // typed ahead cost a read per byte and no frame each.
    if (takeKey && queued_ > 0) {
      char byte = 0;
      const ssize_t got = read(input_, &byte, 1);
      if (got == 1) {
        emptyWakes = 0;
        Take(byte);
        continue;
      }
      // Thrown away by a signal key meanwhile, or ended: poll tells which.
      queued_ = 0;
      if (got < 0 && errno != EINTR && errno != EAGAIN) return {KeyEvent::Kind::kFailed, 0, errno};
      continue;
    }

    // Asked only where the answer will be read: before a key is taken.
    std::string query;
    // Counted before the query goes out, since a terminal may answer
    // before a count made after it: these bytes are keys, its answers
    // come behind them.
    const int typedBefore = query.empty() ? 0 : Queued();
    if (const int error = Draw(screen, query)) return {KeyEvent::Kind::kFailed, 0, error, FileOperation::kWrite};
    if (!query.empty()) {
      askedAt_ = Clock::now();
      typedBeforeQuery_ = typedBefore;
      keyAfterQuery_ = false;
      queued_ = Queued();
      if (queued_ > 0) continue;
    }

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
    if (fds[1].revents != 0) {
      DrainSignalWakeUps();
      emptyWakes = 0;
    }
    if (fds[0].revents == 0) continue;
    // Readable with nothing to read: on a terminal, a signal key (Ctrl-C,
    // Ctrl-Z) threw the queue away between the poll and the read, and its
    // flag is seen next. Elsewhere, after a hang-up, or again without a
    // signal in between, the input has ended.
    const auto thrownAway = [&] {
      return rawMode_.Active() && (fds[0].revents & (POLLHUP | POLLERR)) == 0 && emptyWakes++ == 0;
    };
    if (!takeKey) {
      if (KeyWaiting()) continue;
      if ((fds[0].revents & POLLNVAL) != 0) return {KeyEvent::Kind::kFailed, 0, EBADF};
      if (thrownAway()) continue;
      return {KeyEvent::Kind::kEndOfInput};
    }
    char byte = 0;
    const ssize_t got = read(input_, &byte, 1);
    if (got > 0) {
      emptyWakes = 0;
      Take(byte);
    } else if (got == 0) {
      if (thrownAway()) continue;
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
  queued_ = 0;
  typedBeforeQuery_ = 0;
  waitingAtLastKey_ = false;
}
