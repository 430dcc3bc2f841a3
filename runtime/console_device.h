// What the console operations need from the thing that shows the screen
// and gives the keys: the terminal in the programs (runtime/unix/ and
// runtime/win/console_device.*), a script in tests.
//
// The calling sequence, all from the main thread (runtime/console.cpp):
//
// - The device takes the terminal when it is made, and StartConsole hands
//   it to the console.
//
// - While the program runs, in any order: Show when the program asks to
//   see the screen; ReadKey for each key of line input; KeyWaiting to look
//   for a keystroke and AwaitKey to wait for one, neither taking it;
//   AttendWhileBusy between the steps of long work (the windows of a long
//   file read). ReadKey and AwaitKey show the screen themselves before
//   they wait, so no Show need come first.
//
// - At every end (the program's, a run-time error, a termination, a
//   Ctrl-Break): DiscardWaitingKeys only when a Ctrl-Break ends the run, so
//   that what was typed ahead does not reach the shell; then Show, so the
//   last screen is seen whole, and Restore last. Nothing is called after
//   Restore but Restore again (the destructor's), which does nothing.
//
// A crash calls none of these: the device prepares its own restore for
// the crash handler (SetCrashRestore in signals.h).
//
// An error is errno on Linux and the Windows error code on Windows.
#pragma once

#include <cstdint>

#include "runtime/error_table.h"
#include "runtime/screen.h"

struct KeyEvent {
  enum class Kind {
    kKey,         // `code` holds a DOS key code
    kSignal,      // a signal is pending (Ctrl-Break, termination)
    kEndOfInput,  // the key source has ended
    kFailed,      // reading or showing failed; `error` holds the error
  };
  Kind kind = Kind::kKey;
  std::uint8_t code = 0;
  int error = 0;
  FileOperation operation = FileOperation::kRead;
};

class ConsoleDevice {
 public:
  virtual ~ConsoleDevice() = default;
  // Brings what is shown up to date with the screen; 0 or an error.
  virtual int Show(const Screen& screen) = 0;
  // Takes the next key, showing the screen first and waiting as long as it
  // takes; the screen is repainted meanwhile when the terminal needs it.
  virtual KeyEvent ReadKey(const Screen& screen) = 0;
  // Whether a keystroke waits; it is not taken.
  virtual bool KeyWaiting() = 0;
  // Waits, without taking it, until a keystroke waits (kKey) or another
  // event comes.
  virtual KeyEvent AwaitKey(const Screen& screen) = 0;
  // Between the steps of long work outside the console, without waiting:
  // carries out what came for the terminal meanwhile (a suspend, a
  // continue, a resize), showing the screen again where that needs it;
  // 0 or an error. A device with nothing of the kind does nothing.
  virtual int AttendWhileBusy(const Screen& /*screen*/) { return 0; }
  // Throws away the keystrokes that wait.
  virtual void DiscardWaitingKeys() = 0;
  // Puts the terminal back as it was found; later calls do nothing.
  virtual void Restore() = 0;
};
