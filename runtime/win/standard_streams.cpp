#include "runtime/standard_streams.h"

#include <windows.h>

#include "runtime/win/wake_up_event.h"

namespace {

// WriteFile, not the C library, whose text mode would turn each LF of a
// CR LF into another CR LF.
void WriteAll(DWORD stream, std::string_view text) {
  HANDLE handle = GetStdHandle(stream);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  while (!text.empty()) {
    DWORD written = 0;
    if (!WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written == 0) return;
    text.remove_prefix(written);
  }
}

}  // namespace

void WriteStandardOutput(std::string_view text) { WriteAll(STD_OUTPUT_HANDLE, text); }
void WriteStandardError(std::string_view text) { WriteAll(STD_ERROR_HANDLE, text); }

void LetReportBeRead() {
  DWORD processes[2];
  if (GetConsoleProcessList(processes, 2) != 1) return;
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(input, &mode)) return;
  // Keys typed before the report would close the window before it is read.
  FlushConsoleInputBuffer(input);
  SetConsoleMode(input, 0);
  HANDLE handles[2] = {input, SignalWakeUpEvent()};
  const DWORD count = handles[1] != nullptr ? 2 : 1;
  // A Ctrl-Break or a close of the window ends the wait too.
  while (WaitForMultipleObjects(count, handles, FALSE, INFINITE) == WAIT_OBJECT_0) {
    INPUT_RECORD record{};
    DWORD taken = 0;
    if (!ReadConsoleInputW(input, &record, 1, &taken)) break;
    if (taken == 1 && record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) break;
  }
  SetConsoleMode(input, mode);
}
