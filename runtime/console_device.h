// What the console operations need from the thing that shows the screen
// and gives the keys: the terminal in the programs, a script in tests.
#pragma once

#include <cstdint>

#include "runtime/error_table.h"
#include "runtime/screen.h"

struct KeyEvent {
  enum class Kind {
    kKey,         // `code` holds a DOS key code
    kSignal,      // a signal is pending (Ctrl-Break, termination)
    kEndOfInput,  // the key source has ended
    kFailed,      // reading or showing failed; `error` holds errno
  };
  Kind kind = Kind::kKey;
  std::uint8_t code = 0;
  int error = 0;
  FileOperation operation = FileOperation::kRead;
};

class ConsoleDevice {
 public:
  virtual ~ConsoleDevice() = default;
  // Brings what is shown up to date with the screen; 0 or an errno.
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
  // 0 or an errno. A device with nothing of the kind does nothing.
  virtual int AttendWhileBusy(const Screen& /*screen*/) { return 0; }
  // Throws away the keystrokes that wait.
  virtual void DiscardWaitingKeys() = 0;
  // Puts the terminal back as it was found; later calls do nothing.
  virtual void Restore() = 0;
};
