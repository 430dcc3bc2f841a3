#include "runtime/win/console_device.h"

#include <string_view>

#include "runtime/alternate_screen.h"
#include "runtime/error_table.h"
#include "runtime/program_end.h"
#include "runtime/signals.h"
#include "runtime/win/console_keys.h"
#include "runtime/win/wake_up_event.h"

namespace {

// Input events looked at in one go by KeyWaiting.
constexpr DWORD kPeekBatch = 64;

bool IsKey(const INPUT_RECORD& record) {
  return record.EventType == KEY_EVENT && DosKeyCode(record.Event.KeyEvent).has_value();
}

int LastError() { return static_cast<int>(GetLastError()); }

// What a crash puts back while the console is taken: the modes and code
// page live on in the console after the process, and so does the
// alternate screen.
struct CrashRestore {
  volatile LONG armed = 0;
  HANDLE input = nullptr;
  HANDLE output = nullptr;
  bool inputIsConsole = false;
  bool outputIsConsole = false;
  DWORD inputMode = 0;
  DWORD outputMode = 0;
  UINT outputCodePage = 0;
} crashRestore;

void RestoreAfterCrash() {
  if (InterlockedExchange(&crashRestore.armed, 0) == 0) return;
  if (crashRestore.outputIsConsole) {
    DWORD written = 0;
    const std::string_view leave = kLeaveAlternateScreen;
    WriteConsoleA(crashRestore.output, leave.data(), static_cast<DWORD>(leave.size()), &written, nullptr);
    SetConsoleMode(crashRestore.output, crashRestore.outputMode);
    if (crashRestore.outputCodePage != 0) SetConsoleOutputCP(crashRestore.outputCodePage);
  }
  if (crashRestore.inputIsConsole) SetConsoleMode(crashRestore.input, crashRestore.inputMode);
}

}  // namespace

WindowsConsole::WindowsConsole(HANDLE input, HANDLE output) : input_(input), output_(output) {
  outputIsConsole_ = GetConsoleMode(output_, &originalOutputMode_) != 0;
  if (outputIsConsole_) {
    if (!SetConsoleMode(output_, originalOutputMode_ | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
      // Escape codes printed as text would be no screen at all.
      RunTimeStop(160, "StartConsole(console without virtual-terminal processing: Windows 10 or later needed)");
    }
    originalOutputCodePage_ = GetConsoleOutputCP();
    SetConsoleOutputCP(CP_UTF8);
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
  crashRestore.output = output_;
  crashRestore.inputIsConsole = inputIsConsole_;
  crashRestore.outputIsConsole = outputIsConsole_;
  crashRestore.inputMode = originalInputMode_;
  crashRestore.outputMode = originalOutputMode_;
  crashRestore.outputCodePage = originalOutputCodePage_;
  InterlockedExchange(&crashRestore.armed, 1);
  SetCrashRestore(RestoreAfterCrash);
  pending_ += kEnterAlternateScreen;
  UpdateSize();
  renderer_.Invalidate();
}

void WindowsConsole::Restore() {
  if (restored_) return;
  restored_ = true;
  InterlockedExchange(&crashRestore.armed, 0);
  pending_ += kLeaveAlternateScreen;
  Flush();  // a console that has gone away cannot be restored anyway
  if (outputIsConsole_) {
    SetConsoleMode(output_, originalOutputMode_);
    if (originalOutputCodePage_ != 0) SetConsoleOutputCP(originalOutputCodePage_);
  }
  if (inputIsConsole_) SetConsoleMode(input_, originalInputMode_);
}

void WindowsConsole::UpdateSize() {
  CONSOLE_SCREEN_BUFFER_INFO information{};
  if (outputIsConsole_ && GetConsoleScreenBufferInfo(output_, &information)) {
    const SMALL_RECT& window = information.srWindow;
    renderer_.SetSize(window.Right - window.Left + 1, window.Bottom - window.Top + 1);
  } else {
    renderer_.SetSize(kColumns, kRows);
  }
}

int WindowsConsole::Show(const Screen& screen) {
  if (restored_) return 0;
  renderer_.Render(screen, pending_);
  return Flush();
}

int WindowsConsole::Flush() {
  int error = 0;
  if (outputIsConsole_ && !pending_.empty()) {
    // As UTF-16, so that the glyphs do not depend on the code page.
    const int size = static_cast<int>(pending_.size());
    std::wstring wide(static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, 0, pending_.data(), size, nullptr, 0)),
                      L'\0');
    MultiByteToWideChar(CP_UTF8, 0, pending_.data(), size, wide.data(), static_cast<int>(wide.size()));
    std::size_t sent = 0;
    while (sent < wide.size()) {
      DWORD written = 0;
      if (!WriteConsoleW(output_, wide.data() + sent, static_cast<DWORD>(wide.size() - sent), &written, nullptr)) {
        error = LastError();
        break;
      }
      sent += written;
    }
  } else {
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

KeyEvent WindowsConsole::ReadKey(const Screen& screen) { return Wait(screen, true); }

KeyEvent WindowsConsole::AwaitKey(const Screen& screen) { return Wait(screen, false); }

KeyEvent WindowsConsole::Wait(const Screen& screen, bool takeKey) {
  for (;;) {
    if (takeKey && !keys_.empty()) {
      const std::uint8_t code = keys_.front();
      keys_.pop_front();
      return {KeyEvent::Kind::kKey, code};
    }
    if (!takeKey && KeyWaiting()) return {KeyEvent::Kind::kKey};
    if (BreakPending() || PendingTermination() != 0) return {KeyEvent::Kind::kSignal};
    if (resized_) {
      resized_ = false;
      UpdateSize();
      renderer_.Invalidate();
    }
    if (const int error = Show(screen)) return {KeyEvent::Kind::kFailed, 0, error, FileOperation::kWrite};

    if (!inputIsConsole_) {
      // Whether a byte waits cannot always be told without reading (a pipe
      // under Wine): the bytes are read, and kept until they are taken.
      const int error = ReadBytes();
      if (error == ERROR_HANDLE_EOF) {
        decoder_.Expire();
        while (const auto code = decoder_.Next()) keys_.push_back(*code);
        if (keys_.empty()) return {KeyEvent::Kind::kEndOfInput};
      } else if (error == ERROR_OPERATION_ABORTED) {
        continue;  // a Ctrl-Break cut the read short
      } else if (error != 0) {
        return {KeyEvent::Kind::kFailed, 0, error};
      }
      continue;
    }

    HANDLE handles[2] = {input_, SignalWakeUpEvent()};
    const DWORD ready = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    if (ready == WAIT_FAILED) return {KeyEvent::Kind::kFailed, 0, LastError()};
    if (ready != WAIT_OBJECT_0) continue;
    if (!takeKey) continue;  // KeyWaiting looks at what came
    if (const int error = TakeConsoleEvent()) return {KeyEvent::Kind::kFailed, 0, error};
  }
}

void WindowsConsole::DiscardWaitingKeys() {
  keys_.clear();
  decoder_ = KeyDecoder{};
  if (inputIsConsole_) FlushConsoleInputBuffer(input_);
}
