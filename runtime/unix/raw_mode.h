// Puts a terminal into the raw mode the console needs and back. Every
// editing key arrives as typed (no echo, no line editing, no flow control,
// so Ctrl-S and Ctrl-Q arrive too), and so does the quit key (Ctrl-\),
// while the interrupt and suspend keys still raise their signals. The
// saved modes are put back with TCSADRAIN, which keeps typed-ahead keys
// for the next reader.
#pragma once

#include <termios.h>

class RawMode {
 public:
  RawMode() = default;
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;
  ~RawMode() { Restore(); }

  // Saves the modes of `fd` once and enters raw mode; entering again after
  // a Restore reuses the modes saved first. False when fd is no terminal.
  bool Enter(int fd);
  // In raw mode a read that finds nothing returns 0 at once.
  [[nodiscard]] bool Active() const { return active_; }
  void Restore();
  // The saved modes were put back by other means (the console device's
  // prepared leave, which a crash handler can use too).
  void Left() { active_ = false; }
  // The modes found first, or null before a successful Enter.
  [[nodiscard]] const termios* Saved() const;

 private:
  int fd_ = -1;
  bool saved_ = false;
  bool active_ = false;
  termios original_{};
};
