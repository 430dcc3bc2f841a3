// The console on a Linux terminal: the screen model drawn with ECMA-48
// sequences on the alternate screen, keys read in raw mode. Output is
// gathered in one buffer and sent in one write just before the program
// waits or ends. Standard input that is no terminal (a pipe, a file) is
// still the key source.
//
// Around what the renderer sends (renderer.h lists it), it sends only
// the two sequences of alternate_screen.h:
//   ESC [ ? 1049 h           on entering: save the cursor, alternate screen
//   ESC [ m ESC [ ? 1049 l   on leaving: colours reset, then back to the
//                            normal screen with its cursor as it was
// Leaving happens at every end and before a suspend; entering again after
// the program continues. The renderer's terminal type query goes out only
// with a frame before a key is read, on a keyboard that is the terminal,
// and its answers are passed back to the renderer, never taken as keys.
//
// Keys are read one byte at a time, so that whatever follows the key that
// ends the run stays in the terminal's queue for the next program; a frame
// is drawn only once no more input waits, so a paste costs a read per byte
// and one frame. Once a termination signal has come, nothing waits in a
// write any more: a terminal that has stopped reading gets what it takes
// within a short time.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "runtime/console_device.h"
#include "runtime/key_decoder.h"
#include "runtime/renderer.h"
#include "runtime/unix/raw_mode.h"

// Makes the process fit to run on the terminal; called first of all, before
// anything is opened. A closed descriptor 0, 1 or 2 is opened on /dev/null,
// so that no file opened later takes its place (standard input closed then
// reads as one at its end), and core dumps are turned off, so that no core
// file keeps what was typed. Returns whether standard output was open.
bool PrepareTerminalProcess();

class TerminalDevice final : public ConsoleDevice {
 public:
  TerminalDevice(int input, int output);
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
  void Enter();
  void Leave();
  void Suspend();
  bool FollowJobControl();
  int Draw(const Screen& screen, std::string_view query);
  int Flush();
  bool SendWithin(std::string_view bytes, std::chrono::milliseconds bound);
  void UpdateSize();
  KeyEvent Wait(const Screen& screen, bool takeKey);
  [[nodiscard]] int Queued() const;
  void Take(char byte);
  bool TakeAnswers();
  void TakeLateAnswer();

  int input_;
  int output_;
  RawMode rawMode_;
  Renderer renderer_;
  KeyDecoder decoder_;
  std::string pending_;
  bool canAsk_ = false;  // the keyboard and the screen are one terminal, which can answer
  bool entered_ = false;
  bool restored_ = false;
  // Bytes known to wait in the input queue, looked at after each read that
  // takes the last of them.
  int queued_ = 0;
  // Where the answers to the type query may stand in the input: when the
  // query went out, the bytes typed before it that are still unread,
  // whether a byte typed after it has been read as a key, and whether more
  // bytes waited as the last key was taken.
  std::chrono::steady_clock::time_point askedAt_{};
  int typedBeforeQuery_ = 0;
  bool keyAfterQuery_ = false;
  bool waitingAtLastKey_ = false;
  // The terminal did not take the last bytes sent within the bound.
  bool outputStuck_ = false;
};
