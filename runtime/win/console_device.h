// The console on the Windows console: the same renderer's ECMA-48 bytes,
// shown through the console's virtual-terminal processing on its
// alternate screen, and keys read as console input events. Output is
// gathered and written at once just before the program waits or ends.
// Redirected input or output works as on Linux: bytes through the key
// decoder, bytes to the file or pipe.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <string>

#include "runtime/console_device.h"
#include "runtime/key_decoder.h"
#include "runtime/renderer.h"

class WindowsConsole final : public ConsoleDevice {
 public:
  // Stops the program with a run-time error on a console that cannot
  // process virtual-terminal sequences (before Windows 10).
  WindowsConsole(HANDLE input, HANDLE output);
  WindowsConsole(const WindowsConsole&) = delete;
  WindowsConsole& operator=(const WindowsConsole&) = delete;
  ~WindowsConsole() override { Restore(); }

  int Show(const Screen& screen) override;
  KeyEvent ReadKey(const Screen& screen) override;
  bool KeyWaiting() override;
  KeyEvent AwaitKey(const Screen& screen) override;
  void DiscardWaitingKeys() override;
  void Restore() override;

 private:
  int Flush();
  void UpdateSize();
  KeyEvent Wait(const Screen& screen, bool takeKey);
  // Takes one input event: its keys go to keys_. 0 or a Windows error.
  int TakeConsoleEvent();
  // Reads redirected input into the decoder; 0, or a Windows error,
  // ERROR_HANDLE_EOF at its end.
  int ReadBytes();
  bool BytesWaiting();
  void Note(const INPUT_RECORD& record);

  HANDLE input_;
  HANDLE output_;
  bool inputIsConsole_ = false;
  bool outputIsConsole_ = false;
  DWORD originalInputMode_ = 0;
  DWORD originalOutputMode_ = 0;
  UINT originalOutputCodePage_ = 0;
  Renderer renderer_;
  KeyDecoder decoder_;
  std::deque<std::uint8_t> keys_;
  std::string pending_;
  bool resized_ = false;
  bool restored_ = false;
};
