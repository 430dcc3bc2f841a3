// The console on a Linux terminal: the screen model drawn with ECMA-48
// sequences on the alternate screen, keys read in raw mode. Output is
// gathered in one buffer and sent in one write just before the program
// waits or ends. Standard input that is no terminal (a pipe, a file) is
// still the key source.
//
// Around what the renderer sends (renderer.h lists it), it sends only
//   ESC [ ? 1049 h ESC [ ? 2004 h   on entering: save the cursor, alternate
//                                   screen, then bracketed paste on
//   ESC [ ? 2004 l ESC [ m ESC [ ? 1049 l
//                                   on leaving: bracketed paste off, colours
//                                   reset, the normal screen with its
//                                   cursor as it was
// Leaving happens at every end, before a suspend and on a crash, in one
// way (LeaveTerminal); entering again after the program continues. The
// terminal is asked nothing: how its erases fill comes from TERM and the
// terminal device (ErasesOfTerminal).
//
// Keys are read one byte at a time, so that whatever follows the key that
// ends the run stays in the terminal's queue for the next program, and the
// end reads nothing more, unless the run ends inside a paste: the rest of
// that paste is read and dropped. A frame is drawn only once no more input
// waits, so a paste costs a read per byte and one frame. Once a
// termination signal has come, nothing waits in a write any more: a
// terminal that has stopped reading gets what it takes within a short time.
//
// The Windows pair is runtime/win/console_device.*.
#pragma once

#include <optional>
#include <string>

#include "runtime/console_device.h"
#include "runtime/key_decoder.h"
#include "runtime/renderer.h"
#include "runtime/unix/raw_mode.h"

// How the erases of the terminal named `term` (TERM's value, or null) on
// the device `output` fill: in the terminal's own colours where TERM
// begins with "screen" (GNU screen, and tmux's older default); as the
// Linux console's where TERM is "linux" or the device is a virtual console
// (major 4, minor 1 to 63); in colour everywhere else.
Renderer::Erases ErasesOfTerminal(const char* term, int output);

class TerminalDevice final : public ConsoleDevice {
 public:
  TerminalDevice(int input, int output, Renderer::Erases erases = Renderer::Erases::kInColour);
  TerminalDevice(const TerminalDevice&) = delete;
  TerminalDevice& operator=(const TerminalDevice&) = delete;
  ~TerminalDevice() override { Restore(); }

  int Show(const Screen& screen) override;
  KeyEvent ReadKey(const Screen& screen) override;
  bool KeyWaiting() override;
  KeyEvent AwaitKey(const Screen& screen) override;
  int AttendWhileBusy(const Screen& screen) override;
  void DiscardWaitingKeys() override;
  void Restore() override;

 private:
  // What one step of a wait saw of the keyboard.
  struct Waiting {
    bool readable = false;
    short events = 0;    // poll's report on the keyboard
    int emptyWakes = 0;  // wake-ups with nothing to read since the last byte or signal
  };

  void Enter();
  void Leave(bool suspending);
  void Suspend();
  bool FollowJobControl();
  int Flush();
  void UpdateSize();
  std::optional<KeyEvent> Step(const Screen& screen, bool wait, Waiting& waiting);
  bool ThrownAway(Waiting& waiting) const;
  [[nodiscard]] int Queued() const;
  void Take(char byte);
  void DropRestOfPaste();

  int input_;
  int output_;
  RawMode rawMode_;
  Renderer renderer_;
  KeyDecoder decoder_;
  std::string pending_;
  bool entered_ = false;
  bool restored_ = false;
  // Bytes known to wait in the input queue, looked at after each read that
  // takes the last of them.
  int queued_ = 0;
};
