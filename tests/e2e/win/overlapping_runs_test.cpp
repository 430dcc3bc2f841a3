// The Windows programs run at once in one directory, each with its input
// from a pipe: a CREDITME confirming while an INTRONOTICE waits for its key
// with SPONSOR open, ten INTRONOTICEs writing back at once, and many of
// both together. Whatever the order, SPONSOR ends as one whole record that
// a run wrote, and every run that confirmed ends with 0.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/scratch_directory_test.h"

namespace {

// A path as this system names it: under Wine, the build's Unix path turned
// into a DOS one (Wine's kernel32 has the call).
std::wstring SystemPath(const char* path) {
  using ToDos = LPWSTR(CDECL*)(LPCSTR);
  const auto toDos = reinterpret_cast<ToDos>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
  if (path[0] == '/' && toDos != nullptr) {
    LPWSTR dos = toDos(path);
    if (dos != nullptr) {
      std::wstring converted = dos;
      HeapFree(GetProcessHeap(), 0, dos);
      return converted;
    }
  }
  return std::wstring(path, path + std::char_traits<char>::length(path));
}

// One program run in the current directory, its input a pipe the test
// writes and its output one the test reads.
class PipedRun {
 public:
  explicit PipedRun(const char* program) {
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE input = nullptr;
    HANDLE output = nullptr;
    if (!CreatePipe(&input, &keys_, &inherited, 0) || !CreatePipe(&screen_, &output, &inherited, 1 << 20)) return;
    SetHandleInformation(keys_, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(screen_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = input;
    start.hStdOutput = output;
    start.hStdError = output;
    PROCESS_INFORMATION process{};
    const std::wstring path = SystemPath(program);
    std::wstring command = L"\"" + path + L"\"";
    if (CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &process)) {
      process_ = process.hProcess;
      CloseHandle(process.hThread);
    }
    CloseHandle(input);
    CloseHandle(output);
  }
  PipedRun(const PipedRun&) = delete;
  PipedRun& operator=(const PipedRun&) = delete;
  ~PipedRun() {
    if (process_ != nullptr && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 1);
    for (HANDLE handle : {process_, keys_, screen_}) {
      if (handle != nullptr) CloseHandle(handle);
    }
  }

  [[nodiscard]] bool Started() const { return process_ != nullptr; }

  void Type(std::string_view keys) {
    DWORD written = 0;
    WriteFile(keys_, keys.data(), static_cast<DWORD>(keys.size()), &written, nullptr);
  }

  // Whether the program has drawn `text` within a minute.
  bool Shows(std::string_view text) {
    for (int i = 0; i < 6000; ++i) {
      const bool ended = WaitForSingleObject(process_, 0) == WAIT_OBJECT_0;
      Drain();
      if (drawn_.find(text) != std::string::npos) return true;
      if (ended) return false;
      Sleep(10);
    }
    return false;
  }

  // The exit status, within a minute; -1 past that.
  int Status() {
    for (int i = 0; i < 6000 && WaitForSingleObject(process_, 10) == WAIT_TIMEOUT; ++i) Drain();
    DWORD status = 0;
    if (!GetExitCodeProcess(process_, &status) || status == STILL_ACTIVE) return -1;
    return static_cast<int>(status);
  }

  [[nodiscard]] const std::string& Drawn() const { return drawn_; }

 private:
  void Drain() {
    DWORD available = 0;
    while (PeekNamedPipe(screen_, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
      std::string chunk(available, '\0');
      DWORD got = 0;
      if (!ReadFile(screen_, chunk.data(), available, &got, nullptr) || got == 0) return;
      drawn_.append(chunk, 0, got);
    }
  }

  HANDLE process_ = nullptr;
  HANDLE keys_ = nullptr;
  HANDLE screen_ = nullptr;
  std::string drawn_;
};

constexpr std::string_view kWaiting = "< press any key to continue >";
const std::string kOld = "OLD NAME\r\nOLD STREET\r\nOLD CITY\r\nOLD PHONE\r\n";
const std::string kFourEmptyLines = "\r\n\r\n\r\n\r\n";

// The keys that enter a record and confirm it, and the record they give.
std::string KeysFor(const std::vector<std::string>& fields) {
  std::string keys;
  for (const std::string& field : fields) keys += field + "\r";
  return keys + "Y\r";
}
std::string RecordOf(const std::vector<std::string>& fields) {
  std::string record;
  for (const std::string& field : fields) record += field + "\r\n";
  return record;
}

using WindowsOverlappingRuns = ScratchDirectoryTest;

// INTRONOTICE holds SPONSOR open while it waits; a CREDITME confirmed
// meanwhile writes its record all the same, and INTRONOTICE, which would
// write back the record it showed over the newer one, leaves it with 32.
TEST_F(WindowsOverlappingRuns, CreditMeConfirmsWhileIntroNoticeWaits) {
  WriteFile("SPONSOR", kOld);
  PipedRun notice(INTRONOTICE_PATH);
  ASSERT_TRUE(notice.Started());
  ASSERT_TRUE(notice.Shows(kWaiting)) << notice.Drawn();
  const std::vector<std::string> fields = {"Al", "Street", "City", "Phone"};
  PipedRun entry(CREDITME_PATH);
  ASSERT_TRUE(entry.Started());
  entry.Type(KeysFor(fields));
  EXPECT_EQ(entry.Status(), 0) << entry.Drawn();
  EXPECT_EQ(ReadFile("SPONSOR"), RecordOf(fields));
  notice.Type("x");
  EXPECT_EQ(notice.Status(), 32) << notice.Drawn();
  EXPECT_EQ(ReadFile("SPONSOR"), RecordOf(fields));
  EXPECT_EQ(Entries(), std::vector<std::string>{"SPONSOR"});
}

// Ten INTRONOTICEs, each holding SPONSOR open, write back at once: each
// writes the same bytes, so each ends with 0, whoever came first.
TEST_F(WindowsOverlappingRuns, TenIntroNoticesWritingBackAtOnceAllEndWithZero) {
  WriteFile("SPONSOR", kOld);
  std::vector<std::unique_ptr<PipedRun>> notices;
  for (int i = 0; i < 10; ++i) {
    notices.push_back(std::make_unique<PipedRun>(INTRONOTICE_PATH));
    ASSERT_TRUE(notices.back()->Started());
  }
  for (auto& notice : notices) ASSERT_TRUE(notice->Shows(kWaiting)) << notice->Drawn();
  for (auto& notice : notices) notice->Type("x");
  for (auto& notice : notices) EXPECT_EQ(notice->Status(), 0) << notice->Drawn();
  EXPECT_EQ(ReadFile("SPONSOR"), kOld + kFourEmptyLines);
  EXPECT_EQ(Entries(), std::vector<std::string>{"SPONSOR"});
}

// Five CREDITMEs and three INTRONOTICEs started together, over rounds:
// every CREDITME ends with 0, every INTRONOTICE with 0 or, where SPONSOR
// changed after it read it, 32; SPONSOR is one record whole, as a run
// wrote it, never a mix, a cut or nothing.
TEST_F(WindowsOverlappingRuns, ManyCreditMesAndIntroNoticesAtOnceLeaveOneWholeRecord) {
  const std::vector<std::vector<std::string>> records = {
      {"Alexandra Longname", "1234 Very Long Street Name", "Springfield, ST 12345", "(555) 555-1234"},
      {"Al", "St", "Ci", "Ph"},
      {"Bea", "2 Road", "Town", "555-0002"},
      {"Cyrus Middlelength", "33 Lane", "Village, ST 3", "555-0003"},
      {"D", "", "", ""}};
  std::vector<std::string> whole = {kOld, kOld + kFourEmptyLines};
  for (const auto& fields : records) {
    whole.push_back(RecordOf(fields));
    whole.push_back(RecordOf(fields) + kFourEmptyLines);
  }
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    WriteFile("SPONSOR", kOld);
    std::vector<std::unique_ptr<PipedRun>> entries;
    std::vector<std::unique_ptr<PipedRun>> notices;
    for (std::size_t i = 0; i < records.size(); ++i) {
      entries.push_back(std::make_unique<PipedRun>(CREDITME_PATH));
      entries.back()->Type(KeysFor(records[i]));
      if (i < 3) {
        notices.push_back(std::make_unique<PipedRun>(INTRONOTICE_PATH));
        notices.back()->Type("x");
      }
    }
    for (auto& entry : entries) EXPECT_EQ(entry->Status(), 0) << entry->Drawn();
    for (auto& notice : notices) {
      const int status = notice->Status();
      EXPECT_TRUE(status == 0 || status == 32) << status << notice->Drawn();
    }
    const std::string left = ReadFile("SPONSOR");
    EXPECT_NE(std::find(whole.begin(), whole.end(), left), whole.end()) << left;
    EXPECT_EQ(Entries(), std::vector<std::string>{"SPONSOR"});
  }
}

}  // namespace
