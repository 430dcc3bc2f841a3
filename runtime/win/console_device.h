// The console on the Windows console: the screen model drawn cell by cell
// through the console's own interface, which is the PC's text mode (each
// cell a UTF-16 glyph and the PC attribute byte), on a screen buffer of the
// program's own; keys read as console input events. No virtual-terminal
// processing is used, so every console from Windows 7 on draws it alike.
//
// The program's buffer is made active when the console is taken, and the
// user's buffer is made active again, in one call, on every way out (the
// crash handler's included): the user's text, colours, cursor and
// scrollback are never written. The device keeps the cells it last wrote
// and sends only those that changed, as one rectangle per frame; the
// cursor goes with SetConsoleCursorPosition. The 80x25 screen stands at the
// top left of the window; cells beyond it have the colours a clear of the
// screen gives, and a window smaller than 80x25 shows what fits. The
// terminal's own colours of the model are those of the cell under the
// user's cursor when the program starts.
//
// Redirected input or output works as on Linux: bytes through the key
// decoder, the renderer's bytes to the file or pipe.
//
// The Linux pair is runtime/unix/console_device.*.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "runtime/console_device.h"
#include "runtime/key_decoder.h"
#include "runtime/renderer.h"

class WindowsConsole final : public ConsoleDevice {
 public:
  // Stops the program with a run-time error when the console gives no
  // screen buffer of its own.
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
  // The part of the model's 80x25 cells the window shows, and the buffer
  // beyond it.
  struct Extent {
    int bufferColumns = kColumns;
    int bufferRows = kRows;
    int windowColumns = kColumns;
    int windowRows = kRows;
  };

  int DrawCells(const Screen& screen);
  int FillBeyondScreen(WORD attribute);
  void PlaceCursor(const Screen& screen);
  [[nodiscard]] WORD CellAttribute(Attribute attribute) const;
  int Flush();
  void UpdateSize();
  // One step of a wait: what came for the console is carried out, the
  // screen drawn, and input waited for once; with `take`, a console event
  // that came is taken. Ends the wait with the event returned on a signal,
  // a failure or the end of the input.
  std::optional<KeyEvent> WaitStep(const Screen& screen, bool take);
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

  // Drawing on the console: the program's screen buffer, the user's
  // colours, and what was last written.
  HANDLE buffer_ = INVALID_HANDLE_VALUE;
  WORD ownAttribute_ = 0x07;
  DWORD cursorSize_ = 25;
  Extent extent_;
  bool cellsValid_ = false;
  std::array<CHAR_INFO, kColumns * kRows> front_{};
  // The rectangle a frame writes, kept so that a frame allocates nothing.
  std::vector<CHAR_INFO> region_;
  WORD beyondAttribute_ = 0;
  COORD cursorAt_{-1, -1};
  bool cursorShown_ = false;
  bool cursorKnown_ = false;
  unsigned bells_ = 0;

  // Drawing on redirected output.
  Renderer renderer_;
  std::string pending_;

  KeyDecoder decoder_;
  std::deque<std::uint8_t> keys_;
  bool resized_ = false;
  bool restored_ = false;
};
