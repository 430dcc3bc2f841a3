// console_event PROGRAM.exe break|resize: sends an event to the console of
// the running program of that name: a Ctrl-Break, as pressing Ctrl-Break in
// its window would, or a window resize event in its input queue.
// Exit status: 0 sent; 2 no such program runs; 77 its console could not be
// reached or the event not sent, with the Windows error on stderr.
#include <windows.h>
// Needs the types of windows.h.
#include <tlhelp32.h>

#include <cstdio>
#include <cwchar>

namespace {

constexpr int kSent = 0;
constexpr int kNoProgram = 2;
constexpr int kCannotSend = 77;

DWORD FindProcess(const wchar_t* name) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  DWORD found = 0;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (_wcsicmp(entry.szExeFile, name) == 0) found = entry.th32ProcessID;
  }
  CloseHandle(snapshot);
  return found;
}

// This helper is in the console too once attached, and must outlive the event.
BOOL WINAPI IgnoreBreak(DWORD /*event*/) { return TRUE; }

int Fail(const char* call) {
  std::fprintf(stderr, "%s: error %lu\n", call, GetLastError());
  return kCannotSend;
}

int SendBreak() {
  SetConsoleCtrlHandler(IgnoreBreak, TRUE);
  if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0)) return Fail("GenerateConsoleCtrlEvent");
  Sleep(500);
  return kSent;
}

// The console's size as it is: the program redraws for the event alone.
int SendResize() {
  HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  HANDLE output = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (input == INVALID_HANDLE_VALUE || output == INVALID_HANDLE_VALUE) return Fail("CreateFile(console)");
  CONSOLE_SCREEN_BUFFER_INFO information{};
  if (!GetConsoleScreenBufferInfo(output, &information)) return Fail("GetConsoleScreenBufferInfo");
  INPUT_RECORD record{};
  record.EventType = WINDOW_BUFFER_SIZE_EVENT;
  record.Event.WindowBufferSizeEvent.dwSize = information.dwSize;
  DWORD written = 0;
  if (!WriteConsoleInputW(input, &record, 1, &written) || written != 1) return Fail("WriteConsoleInput");
  return kSent;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3 || (std::wcscmp(argv[2], L"break") != 0 && std::wcscmp(argv[2], L"resize") != 0)) {
    std::fputs("usage: console_event PROGRAM.exe break|resize\n", stderr);
    return kCannotSend;
  }
  const DWORD pid = FindProcess(argv[1]);
  if (pid == 0) return kNoProgram;
  FreeConsole();
  if (!AttachConsole(pid)) return Fail("AttachConsole");
  return std::wcscmp(argv[2], L"break") == 0 ? SendBreak() : SendResize();
}
