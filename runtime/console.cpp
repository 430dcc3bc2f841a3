#include "runtime/console.h"

#include <chrono>
#include <optional>

#include "runtime/dos_keys.h"
#include "runtime/error_table.h"
#include "runtime/program_end.h"
#include "runtime/signals.h"

namespace {

// Line input holds at most this many characters, as DOS did.
constexpr std::size_t kLineInputLimit = 126;

Screen screen;
ConsoleDevice* device = nullptr;
// The line that Ctrl-D and Ctrl-F copy from.
LineText previousLine;
// When the screen is to be shown if the program is still at work, from
// ShowScreenIfBusyFor; none once it has been shown.
std::optional<std::chrono::steady_clock::time_point> showWhenBusyAt;

void AfterWrite() { NoticeSignals(); }

[[noreturn]] void StopOn(const KeyEvent& event, const char* operation) {
  const std::string location = std::string(operation) + "(console)";
  if (event.kind == KeyEvent::Kind::kEndOfInput) RunTimeStop(kReadPastEnd, location);
  RunTimeStop(DosErrorNumber(event.error, event.operation), location);
}

void Echo(char code) {
  screen.Write(code);
  AfterWrite();
}

// Takes the last character off the line and off the screen; the cell
// before the cursor holds it, on the row above when the line wrapped.
void EraseLast(LineText& line) {
  if (line.Empty()) return;
  line.Truncate(line.Length() - 1);
  int column = screen.CursorColumn() - 1;
  int row = screen.CursorRow();
  // From column 1 of row 5, the character to erase is at column 80 of row 4.
  if (column < 1) {
    column = kColumns;
    --row;
  }
  // The character has scrolled off the top: it leaves the line, but no cell remains to blank.
  if (row < 1) return;
  screen.MoveCursor(column, row);
  screen.Write(' ');
  // Writing the blank advanced the cursor, so it goes back again.
  screen.MoveCursor(column, row);
  AfterWrite();
}

void CopyFromPrevious(LineText& line, std::size_t count) {
  while (count-- > 0 && line.Length() < previousLine.Length() && line.Length() < kLineInputLimit) {
    // The current length is the index to copy from: after ABCDE, with XY typed, the next character
    // copied is C.
    const char code = previousLine.View()[line.Length()];
    line.Append(code);
    Echo(code);
  }
}

[[noreturn]] void StopOnShow(int error) {
  RunTimeStop(DosErrorNumber(error, FileOperation::kWrite), "WriteText(console)");
}

// What the console does for NoticeSignalsWhileBusy.
void AttendWhileBusy() {
  if (device == nullptr) return;
  if (showWhenBusyAt && std::chrono::steady_clock::now() >= *showWhenBusyAt) {
    showWhenBusyAt.reset();
    if (const int error = device->Show(screen)) StopOnShow(error);
  }
  if (const int error = device->AttendWhileBusy(screen)) StopOnShow(error);
}

// The program end's terminal restore.
void RestoreForEnd(bool discardWaitingKeys) {
  // Must precede ShutDownConsole, which clears the device pointer.
  if (discardWaitingKeys && device != nullptr) device->DiscardWaitingKeys();
  ShutDownConsole();
}

}  // namespace

void StartConsole(ConsoleDevice& consoleDevice) {
  InstallSignalHandlers();
  StopOnHeapOverflow();
  SetTerminalRestore(RestoreForEnd);
  SetBusyAttend(AttendWhileBusy);
  device = &consoleDevice;
}

void ClearScreen() {
  screen.Clear();
  AfterWrite();
}

void MoveCursor(int column, int row) { screen.MoveCursor(column, row); }

void ClearToEndOfLine() {
  screen.ClearToEndOfLine();
  AfterWrite();
}

void WriteText(std::string_view text) {
  screen.Write(text);
  AfterWrite();
}

void WriteText(const LineText& text) { WriteText(text.View()); }

void WriteValue(const LineText& value) {
  screen.WriteGlyphs(value.View());
  AfterWrite();
}

void SetForeground(int colour) { screen.SetForeground(colour); }

void SetBackground(int colour) { screen.SetBackground(colour); }

void ShowScreen() {
  showWhenBusyAt.reset();
  if (const int error = device->Show(screen)) StopOnShow(error);
  AfterWrite();
}

void ShowScreenIfBusyFor(std::chrono::milliseconds delay) { showWhenBusyAt = std::chrono::steady_clock::now() + delay; }

LineText ReadLine(std::size_t maxLength) {
  LineText line;
  // The wait shows the screen.
  showWhenBusyAt.reset();
  for (;;) {
    NoticeSignals();
    const KeyEvent event = device->ReadKey(screen);
    if (event.kind == KeyEvent::Kind::kSignal) continue;
    if (event.kind != KeyEvent::Kind::kKey) StopOn(event, "ReadLine");
    const std::uint8_t code = event.code;
    if (code == kEnterKey) break;
    if (code >= 32) {
      if (line.Length() < kLineInputLimit) {
        line.Append(static_cast<char>(code));
        Echo(static_cast<char>(code));
      }
    } else if (code == kBackspaceKey || code == kCtrlS) {
      EraseLast(line);
    } else if (code == kEscapeKey || code == kCtrlA) {
      while (!line.Empty()) EraseLast(line);
    } else if (code == kCtrlD) {
      CopyFromPrevious(line, 1);
    } else if (code == kCtrlF) {
      CopyFromPrevious(line, kLineInputLimit);
    }
  }
  WriteText("\r\n");
  previousLine = line;
  line.Truncate(maxLength);
  return line;
}

bool KeyWaiting() { return BreakPending() || device->KeyWaiting(); }

void AwaitKey() {
  showWhenBusyAt.reset();  // the wait shows the screen
  const KeyEvent event = device->AwaitKey(screen);
  if (event.kind == KeyEvent::Kind::kSignal) {
    // A termination ends the program now; a Ctrl-Break waits to be noticed.
    if (PendingTermination() != 0) NoticeSignals();
    return;
  }
  if (event.kind != KeyEvent::Kind::kKey) StopOn(event, "KeyWaiting");
}

void ShutDownConsole() {
  ConsoleDevice* const ending = device;
  // Cleared before the last show, so a repeated call returns at once.
  device = nullptr;
  if (ending == nullptr) return;
  // The result is ignored, so that Restore still runs when showing fails.
  ending->Show(screen);
  ending->Restore();
}
