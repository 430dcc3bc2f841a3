// console_probe REPORT PROGRAM.exe [ARGUMENT]: runs the program in this
// console, as a shell would, and writes to the file REPORT what the console
// holds after it: whether its input and output modes and its output code
// page are as before, and the characters of the key presses left in its
// input queue. Exits with the program's status.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

constexpr int kCannotRun = 99;

struct ConsoleState {
  DWORD inputMode = 0;
  DWORD outputMode = 0;
  UINT outputCodePage = 0;
};

ConsoleState Look(HANDLE input, HANDLE output) {
  ConsoleState state;
  GetConsoleMode(input, &state.inputMode);
  GetConsoleMode(output, &state.outputMode);
  state.outputCodePage = GetConsoleOutputCP();
  return state;
}

// The characters of the key presses waiting, as UTF-8; nothing is taken.
std::string WaitingKeys(HANDLE input) {
  INPUT_RECORD records[64];
  DWORD count = 0;
  std::string keys;
  if (!PeekConsoleInputW(input, records, 64, &count)) return keys;
  for (DWORD i = 0; i < count; ++i) {
    const KEY_EVENT_RECORD& key = records[i].Event.KeyEvent;
    if (records[i].EventType != KEY_EVENT || !key.bKeyDown || key.uChar.UnicodeChar == 0) continue;
    char utf8[8];
    const int n = WideCharToMultiByte(CP_UTF8, 0, &key.uChar.UnicodeChar, 1, utf8, sizeof utf8, nullptr, nullptr);
    keys.append(utf8, static_cast<std::size_t>(n > 0 ? n : 0));
  }
  return keys;
}

const char* Same(DWORD before, DWORD after) { return before == after ? "kept" : "changed"; }

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fputs("usage: console_probe REPORT PROGRAM.exe [ARGUMENT]\n", stderr);
    return kCannotRun;
  }
  HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  HANDLE output = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (input == INVALID_HANDLE_VALUE || output == INVALID_HANDLE_VALUE) return kCannotRun;
  std::wstring command = L"\"" + std::wstring(argv[2]) + L"\"";
  if (argc > 3) command += L" " + std::wstring(argv[3]);
  // A crash ends the program at once, with no debugger started for it.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);

  const ConsoleState before = Look(input, output);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
    std::fprintf(stderr, "CreateProcess: error %lu\n", GetLastError());
    return kCannotRun;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  const ConsoleState after = Look(input, output);

  FILE* report = _wfopen(argv[1], L"wb");
  if (report == nullptr) return kCannotRun;
  std::fprintf(report, "status %lu; input mode %s; output mode %s; output code page %s; keys waiting \"%s\"\n", status,
               Same(before.inputMode, after.inputMode), Same(before.outputMode, after.outputMode),
               Same(before.outputCodePage, after.outputCodePage), WaitingKeys(input).c_str());
  std::fclose(report);
  return static_cast<int>(status);
}
