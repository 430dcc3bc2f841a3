#include "runtime/win/console_device.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "runtime/alternate_screen.h"
#include "runtime/cp437.h"
#include "runtime/error_table.h"
#include "runtime/program_end.h"
#include "runtime/signals.h"
#include "runtime/win/console_keys.h"
#include "runtime/win/wake_up_event.h"

namespace {

// Input events looked at in one go by KeyWaiting.
constexpr DWORD kPeekBatch = 64;
// The colours of a console whose cell under the cursor cannot be read.
constexpr WORD kConsoleDefault = 0x07;

bool IsKey(const INPUT_RECORD& record) {
  return record.EventType == KEY_EVENT && DosKeyCode(record.Event.KeyEvent).has_value();
}

int LastError() { return static_cast<int>(GetLastError()); }

int Index(int column, int row) { return (row - 1) * kColumns + (column - 1); }

bool SameCell(const CHAR_INFO& a, const CHAR_INFO& b) {
  return a.Char.UnicodeChar == b.Char.UnicodeChar && a.Attributes == b.Attributes;
}

// What a crash puts back while the console is taken: the user's screen
// buffer, active again in one call, and the input's modes, which outlive
// the process in the console.
struct CrashRestore {
  volatile LONG armed = 0;
  HANDLE input = nullptr;
  HANDLE userBuffer = nullptr;
  bool inputIsConsole = false;
  bool outputIsConsole = false;
  DWORD inputMode = 0;
} crashRestore;

void RestoreAfterCrash() {
  if (InterlockedExchange(&crashRestore.armed, 0) == 0) return;
  if (crashRestore.outputIsConsole) SetConsoleActiveScreenBuffer(crashRestore.userBuffer);
  if (crashRestore.inputIsConsole) SetConsoleMode(crashRestore.input, crashRestore.inputMode);
}

}  // namespace

WindowsConsole::WindowsConsole(HANDLE input, HANDLE output) : input_(input), output_(output) {
  DWORD outputMode = 0;
  outputIsConsole_ = GetConsoleMode(output_, &outputMode) != 0;
  if (outputIsConsole_) {
    // The PC took its colours from the screen as it found it.
    CONSOLE_SCREEN_BUFFER_INFO information{};
    WORD attribute = 0;
    DWORD read = 0;
    if (GetConsoleScreenBufferInfo(output_, &information) &&
        ReadConsoleOutputAttribute(output_, &attribute, 1, information.dwCursorPosition, &read) && read == 1) {
      ownAttribute_ = attribute & 0xFF;
    } else {
      ownAttribute_ = kConsoleDefault;
    }
    CONSOLE_CURSOR_INFO cursor{};
    if (GetConsoleCursorInfo(output_, &cursor)) cursorSize_ = cursor.dwSize;
    buffer_ = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        CONSOLE_TEXTMODE_BUFFER, nullptr);
    // Nothing is changed yet that a stop would have to put back.
    if (buffer_ == INVALID_HANDLE_VALUE || !SetConsoleActiveScreenBuffer(buffer_)) {
      RunTimeStop(DosErrorNumber(LastError(), FileOperation::kWrite), "StartConsole(console)");
    }
    // Cells are written as they are; only the bell is a control.
    SetConsoleMode(buffer_, ENABLE_PROCESSED_OUTPUT);
  }
  inputIsConsole_ = GetConsoleMode(input_, &originalInputMode_) != 0;
  if (inputIsConsole_) {
    // Keys one by one, unechoed; Ctrl-C as a key rather than an event;
    // resizes as events. The user's quick-edit and insert settings stay.
    const DWORD kept = originalInputMode_ & (ENABLE_EXTENDED_FLAGS | ENABLE_QUICK_EDIT_MODE | ENABLE_INSERT_MODE);
    SetConsoleMode(input_, kept | ENABLE_WINDOW_INPUT);
  }
  crashRestore = {};
  crashRestore.input = input_;
  crashRestore.userBuffer = output_;
  crashRestore.inputIsConsole = inputIsConsole_;
  crashRestore.outputIsConsole = outputIsConsole_;
  crashRestore.inputMode = originalInputMode_;
  InterlockedExchange(&crashRestore.armed, 1);
  SetCrashRestore(RestoreAfterCrash);
  if (!outputIsConsole_) pending_ += kEnterAlternateScreen;
  UpdateSize();
}

void WindowsConsole::Restore() {
  if (restored_) return;
  restored_ = true;
  InterlockedExchange(&crashRestore.armed, 0);
  if (outputIsConsole_) {
    SetConsoleActiveScreenBuffer(output_);
    CloseHandle(buffer_);
    buffer_ = INVALID_HANDLE_VALUE;
  } else {
    pending_ += kLeaveAlternateScreen;
    Flush();  // a reader that has gone away cannot be restored anyway
  }
  if (inputIsConsole_) SetConsoleMode(input_, originalInputMode_);
}

void WindowsConsole::UpdateSize() {
  renderer_.Invalidate();
  cellsValid_ = false;
  CONSOLE_SCREEN_BUFFER_INFO information{};
  if (!outputIsConsole_ || !GetConsoleScreenBufferInfo(buffer_, &information)) {
    renderer_.SetSize(kColumns, kRows);
    return;
  }
  SMALL_RECT window = information.srWindow;
  const SHORT columns = static_cast<SHORT>(window.Right - window.Left + 1);
  const SHORT rows = static_cast<SHORT>(window.Bottom - window.Top + 1);
  // The screen stands at the window's top left, in a buffer no larger than
  // the window: nothing to scroll to, as on the alternate screen.
  if (window.Left != 0 || window.Top != 0) {
    window = {0, 0, static_cast<SHORT>(columns - 1), static_cast<SHORT>(rows - 1)};
    SetConsoleWindowInfo(buffer_, TRUE, &window);
  }
  COORD size = information.dwSize;
  if ((size.X > columns || size.Y > rows) && SetConsoleScreenBufferSize(buffer_, {columns, rows}))
    size = {columns, rows};
  extent_ = {size.X, size.Y, columns, rows};
}

// The model's attribute as the console's: the PC attribute byte, with the
// terminal's own colours those the user's console had.
WORD WindowsConsole::CellAttribute(Attribute attribute) const {
  const WORD foreground = attribute.foreground == kTerminalColour ? ownAttribute_ & 0x0F : attribute.foreground;
  const WORD background = attribute.background == kTerminalColour ? (ownAttribute_ >> 4) & 0x0F : attribute.background;
  return static_cast<WORD>(background << 4 | foreground);
}

int WindowsConsole::Show(const Screen& screen) {
  if (restored_) return 0;
  if (!outputIsConsole_) {
    renderer_.Render(screen, pending_);
    return Flush();
  }
  return DrawCells(screen);
}

// The cells that changed since the last frame go out as one rectangle: the
// one around them, or after a resize or a change of the colours beyond the
// screen, the whole width of the buffer's first 25 rows.
int WindowsConsole::DrawCells(const Screen& screen) {
  const int columns = std::min(extent_.bufferColumns, kColumns);
  const int rows = std::min(extent_.bufferRows, kRows);
  const WORD beyond = CellAttribute(Renderer::MostCommonBlank(screen));
  std::array<CHAR_INFO, kColumns * kRows> wanted{};
  for (int row = 1; row <= rows; ++row) {
    for (int column = 1; column <= columns; ++column) {
      const Cell& cell = screen.At(column, row);
      CHAR_INFO& out = wanted[Index(column, row)];
      out.Char.UnicodeChar = static_cast<WCHAR>(Cp437ToUnicode(cell.code));
      out.Attributes = CellAttribute(cell.attribute);
    }
  }
  const bool whole = !cellsValid_ || beyond != beyondAttribute_;
  int left = kColumns;
  int right = 0;
  int top = kRows;
  int bottom = 0;
  if (whole) {
    left = 1;
    top = 1;
    right = extent_.bufferColumns;
    bottom = rows;
  } else {
    for (int row = 1; row <= rows; ++row) {
      for (int column = 1; column <= columns; ++column) {
        if (SameCell(wanted[Index(column, row)], front_[Index(column, row)])) continue;
        left = std::min(left, column);
        right = std::max(right, column);
        top = std::min(top, row);
        bottom = std::max(bottom, row);
      }
    }
  }
  if (left <= right) {
    const int width = right - left + 1;
    const int height = bottom - top + 1;
    CHAR_INFO blank{};
    blank.Char.UnicodeChar = L' ';
    blank.Attributes = beyond;
    std::vector<CHAR_INFO>& cells = region_;
    cells.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), blank);
    for (int row = top; row <= bottom; ++row) {
      for (int column = left; column <= std::min(right, columns); ++column) {
        cells[static_cast<std::size_t>(row - top) * static_cast<std::size_t>(width) +
              static_cast<std::size_t>(column - left)] = wanted[Index(column, row)];
      }
    }
    SMALL_RECT region{static_cast<SHORT>(left - 1), static_cast<SHORT>(top - 1), static_cast<SHORT>(right - 1),
                      static_cast<SHORT>(bottom - 1)};
    if (!WriteConsoleOutputW(buffer_, cells.data(), {static_cast<SHORT>(width), static_cast<SHORT>(height)}, {0, 0},
                             &region)) {
      return LastError();
    }
  }
  if (whole) {
    if (const int error = FillBeyondScreen(beyond)) return error;
    beyondAttribute_ = beyond;
    cellsValid_ = true;
    cursorKnown_ = false;
  }
  front_ = wanted;
  if (screen.Bells() != bells_) {
    bells_ = screen.Bells();
    DWORD written = 0;
    WriteConsoleW(buffer_, L"\a", 1, &written, nullptr);
  }
  PlaceCursor(screen);
  return 0;
}

// The buffer's rows below the screen, in the colours beyond it.
int WindowsConsole::FillBeyondScreen(WORD attribute) {
  if (extent_.bufferRows <= kRows) return 0;
  const DWORD count = static_cast<DWORD>(extent_.bufferColumns) * static_cast<DWORD>(extent_.bufferRows - kRows);
  const COORD from{0, static_cast<SHORT>(kRows)};
  DWORD done = 0;
  if (!FillConsoleOutputCharacterW(buffer_, L' ', count, from, &done) ||
      !FillConsoleOutputAttribute(buffer_, attribute, count, from, &done)) {
    return LastError();
  }
  return 0;
}

// The cursor where the screen has it, while the window shows that cell; a
// move elsewhere would scroll the window away from the screen's top left.
void WindowsConsole::PlaceCursor(const Screen& screen) {
  const bool shown = screen.CursorColumn() <= std::min(extent_.windowColumns, kColumns) &&
                     screen.CursorRow() <= std::min(extent_.windowRows, kRows);
  const COORD at{static_cast<SHORT>(screen.CursorColumn() - 1), static_cast<SHORT>(screen.CursorRow() - 1)};
  if (shown && (!cursorKnown_ || at.X != cursorAt_.X || at.Y != cursorAt_.Y)) {
    SetConsoleCursorPosition(buffer_, at);
    cursorAt_ = at;
  }
  if (!cursorKnown_ || shown != cursorShown_) {
    const CONSOLE_CURSOR_INFO cursor{cursorSize_, shown ? TRUE : FALSE};
    SetConsoleCursorInfo(buffer_, &cursor);
    cursorShown_ = shown;
  }
  cursorKnown_ = true;
}

int WindowsConsole::Flush() {
  int error = 0;
  std::size_t sent = 0;
  while (sent < pending_.size()) {
    DWORD written = 0;
    if (!WriteFile(output_, pending_.data() + sent, static_cast<DWORD>(pending_.size() - sent), &written, nullptr) ||
        written == 0) {
      error = LastError();
      if (error == 0) error = ERROR_WRITE_FAULT;
      break;
    }
    sent += written;
  }
  pending_.clear();
  return error;
}

void WindowsConsole::Note(const INPUT_RECORD& record) {
  if (record.EventType == WINDOW_BUFFER_SIZE_EVENT) resized_ = true;
}

bool WindowsConsole::KeyWaiting() {
  if (!keys_.empty()) return true;
  if (!inputIsConsole_) return decoder_.HasKey() || decoder_.Incomplete() || BytesWaiting();
  // Events that give no key are taken off the head of the queue, so that
  // waiting does not wake for them again; a key is never taken.
  for (;;) {
    INPUT_RECORD records[kPeekBatch];
    DWORD count = 0;
    if (!PeekConsoleInputW(input_, records, kPeekBatch, &count) || count == 0) return false;
    DWORD head = 0;
    while (head < count && !IsKey(records[head])) Note(records[head++]);
    if (head > 0) {
      DWORD taken = 0;
      ReadConsoleInputW(input_, records, head, &taken);
    }
    if (head < count) return true;
  }
}

int WindowsConsole::TakeConsoleEvent() {
  INPUT_RECORD record{};
  DWORD taken = 0;
  // One event at a time: keys typed ahead stay in the console's queue for
  // whatever reads it next.
  if (!ReadConsoleInputW(input_, &record, 1, &taken)) return LastError();
  if (taken == 0) return 0;
  Note(record);
  if (record.EventType != KEY_EVENT) return 0;
  const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
  if (const auto code = DosKeyCode(key)) keys_.insert(keys_.end(), key.wRepeatCount > 0 ? key.wRepeatCount : 1, *code);
  return 0;
}

bool WindowsConsole::BytesWaiting() {
  DWORD available = 0;
  if (GetFileType(input_) == FILE_TYPE_PIPE)
    return PeekNamedPipe(input_, nullptr, 0, nullptr, &available, nullptr) && available > 0;
  // A file: what is left of it waits.
  LARGE_INTEGER position{};
  LARGE_INTEGER size{};
  return GetFileType(input_) == FILE_TYPE_DISK && SetFilePointerEx(input_, {}, &position, FILE_CURRENT) &&
         GetFileSizeEx(input_, &size) && position.QuadPart < size.QuadPart;
}

int WindowsConsole::ReadBytes() {
  char bytes[4096];
  DWORD got = 0;
  BlockingReadStarts();
  const BOOL read = ReadFile(input_, bytes, sizeof bytes, &got, nullptr);
  BlockingReadEnds();
  if (!read) {
    const int error = LastError();
    if (error == ERROR_BROKEN_PIPE) return ERROR_HANDLE_EOF;
    return error;
  }
  if (got == 0) return ERROR_HANDLE_EOF;
  decoder_.Feed({bytes, got});
  // No timer to wait on here: a sequence cut off at the end of what came
  // is taken as it stands.
  if (decoder_.Incomplete() && !BytesWaiting()) decoder_.Expire();
  while (const auto code = decoder_.Next()) keys_.push_back(*code);
  return 0;
}

KeyEvent WindowsConsole::ReadKey(const Screen& screen) {
  while (keys_.empty()) {
    if (const auto ended = WaitStep(screen, true)) return *ended;
  }
  const std::uint8_t code = keys_.front();
  keys_.pop_front();
  return {KeyEvent::Kind::kKey, code};
}

KeyEvent WindowsConsole::AwaitKey(const Screen& screen) {
  while (!KeyWaiting()) {
    if (const auto ended = WaitStep(screen, false)) return *ended;
  }
  return {KeyEvent::Kind::kKey};
}

std::optional<KeyEvent> WindowsConsole::WaitStep(const Screen& screen, bool take) {
  if (BreakPending() || PendingTermination() != 0) return KeyEvent{KeyEvent::Kind::kSignal};
  if (resized_) {
    resized_ = false;
    UpdateSize();
  }
  if (const int error = Show(screen)) return KeyEvent{KeyEvent::Kind::kFailed, 0, error, FileOperation::kWrite};

  if (!inputIsConsole_) {
    // Whether a byte waits cannot always be told without reading (a pipe
    // under Wine): the bytes are read, and kept until they are taken.
    const int error = ReadBytes();
    if (error == ERROR_HANDLE_EOF) {
      decoder_.Expire();
      while (const auto code = decoder_.Next()) keys_.push_back(*code);
      if (keys_.empty()) return KeyEvent{KeyEvent::Kind::kEndOfInput};
    } else if (error != 0 && error != ERROR_OPERATION_ABORTED) {  // aborted: a Ctrl-Break cut the read short
      return KeyEvent{KeyEvent::Kind::kFailed, 0, error};
    }
    return std::nullopt;
  }

  HANDLE handles[2] = {input_, SignalWakeUpEvent()};
  const DWORD ready = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
  if (ready == WAIT_FAILED) return KeyEvent{KeyEvent::Kind::kFailed, 0, LastError()};
  // Without `take`, KeyWaiting looks at what came.
  if (ready == WAIT_OBJECT_0 && take) {
    if (const int error = TakeConsoleEvent()) return KeyEvent{KeyEvent::Kind::kFailed, 0, error};
  }
  return std::nullopt;
}

void WindowsConsole::DiscardWaitingKeys() {
  keys_.clear();
  decoder_ = KeyDecoder{};
  if (inputIsConsole_) FlushConsoleInputBuffer(input_);
}
