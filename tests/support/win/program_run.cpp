// RunProgram on Windows, which cannot fork: the test binary is started
// again, running only the current test, and told through its environment
// which RunProgram call of that test is the one to run as the program.
// The test's earlier calls run as usual there; the chosen one enters the
// first process's directory, runs the routine on a ScriptedDevice and
// ends, and its frames, standard output and error go to files that the
// first process reads back. A program that a termination ended (status
// STATUS_CONTROL_C_EXIT) is reported as ended by SIGTERM, as on Linux.
#include "tests/support/program_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "runtime/console.h"

namespace test_support {

namespace {

constexpr const char* kIndexVariable = "KIT_RUN_INDEX";
constexpr const char* kDirectoryVariable = "KIT_RUN_DIRECTORY";
constexpr const char* kFilesVariable = "KIT_RUN_FILES";

std::string Variable(const char* name) {
  char value[32768];
  const DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
  return length > 0 && length < sizeof value ? std::string(value, length) : std::string();
}

// What this process was started for, read before any call changes it.
struct ChildOrder {
  int index = -1;  // the call to run as the program; -1 in the first process
  std::string directory;
  std::string files;
};

const ChildOrder& Order() {
  static const ChildOrder order = [] {
    ChildOrder o;
    const std::string index = Variable(kIndexVariable);
    if (!index.empty()) o.index = std::stoi(index);
    o.directory = Variable(kDirectoryVariable);
    o.files = Variable(kFilesVariable);
    return o;
  }();
  return order;
}

std::string CurrentTest() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (info == nullptr) throw std::runtime_error("RunProgram outside a test");
  return std::string(info->test_suite_name()) + "." + info->name();
}

// The number of this RunProgram call within the current test.
int CallIndex() {
  static std::string test;
  static int calls = 0;
  const std::string now = CurrentTest();
  if (now != test) {
    test = now;
    calls = 0;
  }
  return calls++;
}

void Redirect(const std::string& path, DWORD stream, int fd) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) _exit(kChildSetUpFailed);
  SetStdHandle(stream, file);
  const int crt = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
  if (crt < 0 || _dup2(crt, fd) != 0) _exit(kChildSetUpFailed);
}

[[noreturn]] void RunChild(const KeyScript& script, const std::function<void()>& routine) {
  const ChildOrder& order = Order();
  std::fflush(nullptr);
  Redirect(order.files + "\\out", STD_OUTPUT_HANDLE, 1);
  Redirect(order.files + "\\err", STD_ERROR_HANDLE, 2);
  if (!SetCurrentDirectoryA(order.directory.c_str())) _exit(kChildSetUpFailed);
  const std::string frames = order.files + "\\frames";
  const int frameFd = _open(frames.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0600);
  if (frameFd < 0) _exit(kChildSetUpFailed);
  ScriptedDevice device(script, frameFd);
  StartConsole(device);
  routine();
  ShutDownConsole();
  _exit(kRoutineReturned);
}

std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::filesystem::path FreshFolder() {
  static unsigned counter = 0;
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path folder =
        base / ("kit-run-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++));
    if (std::filesystem::create_directory(folder)) return folder;
  }
  throw std::runtime_error("no folder for a program run");
}

}  // namespace

RunResult RunProgram(const std::filesystem::path& directory, const KeyScript& script,
                     const std::function<void()>& routine, const RunOptions& options) {
  const int index = CallIndex();
  if (Order().index == index) RunChild(script, routine);

  const std::filesystem::path files = FreshFolder();
  char self[MAX_PATH];
  if (GetModuleFileNameA(nullptr, self, sizeof self) == 0) throw std::runtime_error("GetModuleFileName failed");
  std::string command = "\"";
  command.append(self).append("\" --gtest_filter=").append(CurrentTest());

  SetEnvironmentVariableA(kIndexVariable, std::to_string(index).c_str());
  SetEnvironmentVariableA(kDirectoryVariable, directory.string().c_str());
  SetEnvironmentVariableA(kFilesVariable, files.string().c_str());
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE nothing = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = startup.hStdOutput = startup.hStdError = nothing;
  PROCESS_INFORMATION process{};
  const BOOL started =
      CreateProcessA(self, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
  const DWORD startError = GetLastError();
  CloseHandle(nothing);
  // Back to this process's own order, for the calls that follow.
  const ChildOrder& order = Order();
  SetEnvironmentVariableA(kIndexVariable, order.index >= 0 ? std::to_string(order.index).c_str() : nullptr);
  SetEnvironmentVariableA(kDirectoryVariable, order.index >= 0 ? order.directory.c_str() : nullptr);
  SetEnvironmentVariableA(kFilesVariable, order.index >= 0 ? order.files.c_str() : nullptr);
  if (!started) throw std::runtime_error("CreateProcess failed: " + std::to_string(startError));

  RunResult result;
  const auto timeout = static_cast<DWORD>(options.timeout.count());
  if (WaitForSingleObject(process.hProcess, timeout) != WAIT_OBJECT_0) {
    result.timedOut = true;
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  if (!result.timedOut) {
    if (code == static_cast<DWORD>(STATUS_CONTROL_C_EXIT)) {
      result.signal = SIGTERM;
    } else {
      result.exited = true;
      result.status = static_cast<int>(code);
    }
  }
  result.out = Slurp(files / "out");
  result.err = Slurp(files / "err");
  result.frames = DecodeFrames(Slurp(files / "frames"));
  std::error_code ignored;
  std::filesystem::remove_all(files, ignored);
  return result;
}

}  // namespace test_support
