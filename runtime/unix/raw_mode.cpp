#include "runtime/unix/raw_mode.h"

#include <unistd.h>

#include <cerrno>

bool RawMode::Enter(int fd) {
  if (!saved_) {
    if (tcgetattr(fd, &original_) != 0) return false;
    saved_ = true;
    fd_ = fd;
  }
  termios raw = original_;
  raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | INPCK | ISTRIP | IXON | IXOFF);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_cflag |= CS8;
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN);
  raw.c_lflag |= ISIG;
  // Ctrl-\ is a control key like any other: no quit signal, no core file.
  raw.c_cc[VQUIT] = _POSIX_VDISABLE;
  // A read never waits: poll does. Ctrl-C and Ctrl-Z throw away the input
  // queue, so the bytes that woke poll may be gone when the read comes, and
  // a read that waited for more would never see the signal's flag.
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  active_ = tcsetattr(fd_, TCSADRAIN, &raw) == 0;
  return active_;
}

const termios* RawMode::Saved() const { return saved_ ? &original_ : nullptr; }

void RawMode::Restore() {
  if (!active_) return;
  active_ = false;
  // A termination signal interrupts the wait for the output to drain; the
  // modes still go back.
  if (tcsetattr(fd_, TCSADRAIN, &original_) != 0 && errno == EINTR) tcsetattr(fd_, TCSANOW, &original_);
}
