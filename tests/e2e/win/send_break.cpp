// send_break PROGRAM.exe: sends a Ctrl-Break to the console of the running
// program of that name, as pressing Ctrl-Break in its window would.
// Exit status: 0 sent; 2 no such program runs; 77 its console could not be
// reached or the event not generated, with the Windows error on stderr.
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

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: send_break PROGRAM.exe\n", stderr);
    return kCannotSend;
  }
  const DWORD pid = FindProcess(argv[1]);
  if (pid == 0) return kNoProgram;
  FreeConsole();
  if (!AttachConsole(pid)) {
    std::fprintf(stderr, "AttachConsole: error %lu\n", GetLastError());
    return kCannotSend;
  }
  SetConsoleCtrlHandler(IgnoreBreak, TRUE);
  if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0)) {
    std::fprintf(stderr, "GenerateConsoleCtrlEvent: error %lu\n", GetLastError());
    return kCannotSend;
  }
  Sleep(500);
  return kSent;
}
