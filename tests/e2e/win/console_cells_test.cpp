// The programs in a console of their own, read back cell by cell: each
// cell's glyph and attribute byte (ReadConsoleOutputW) of the screen
// buffer the console shows, as the PC's text screen held them. The console
// is Wine's, without a window (CREATE_NO_WINDOW), kept open by a helper
// (console_host.cpp) as a shell would keep it; the test attaches to it,
// writes the user's own text and colours into its buffer, starts the
// program in it and types through its input queue.
#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "runtime/cp437.h"
#include "runtime/screen.h"
#include "tests/support/expected_screen.h"
#include "tests/support/scratch_directory_test.h"
#include "tests/support/screen_texts.h"

namespace {

// The user's colours, white on green: neither program's own.
constexpr WORD kUserAttribute = 0x2F;
constexpr WORD kYellowOnBlue = 0x1E;
constexpr std::string_view kUserText = "C:\\KIT>the user's own text, which stays";
constexpr auto kWait = std::chrono::seconds{20};

// CP437 glyphs above 127 as typed and shown, and the codes they are
// stored as.
const std::array<std::string, 4> kTyped = {"Ané ░▒▓█", "Gruß 7 ½", "Göteborg £ ¥", "± 5550100 ÷"};
const std::string kStored =
    "An\x82 \xB0\xB1\xB2\xDB\r\nGru\xE1 7 \xAB\r\nG\x94teborg \x9C \x9D\r\n\xF1 5550100 \xF6\r\n";

std::wstring Wide(std::string_view utf8) {
  std::wstring wide(utf8.size(), L'\0');
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                                    static_cast<int>(wide.size()));
  wide.resize(static_cast<std::size_t>(n > 0 ? n : 0));
  return wide;
}

// A path of the build as Windows names it: Z: is the root under Wine.
std::wstring WindowsPath(std::string path) {
  for (char& c : path) c = c == '/' ? '\\' : c;
  return Wide(path.rfind('\\', 0) == 0 ? "Z:" + path : path);
}

// A screen buffer as read back.
struct Cells {
  int columns = 0;
  int rows = 0;
  std::vector<CHAR_INFO> cells;
  COORD cursor{};
  bool cursorVisible = false;
  bool read = false;

  [[nodiscard]] const CHAR_INFO& At(int column, int row) const {
    return cells[static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(columns) +
                 static_cast<std::size_t>(column - 1)];
  }
  // Row `row` of the screen's 80 columns as UTF-8, trailing blanks cut.
  [[nodiscard]] std::string Row(int row) const {
    std::string text;
    for (int column = 1; column <= std::min(columns, kColumns); ++column) {
      AppendUtf8(text, At(column, row).Char.UnicodeChar);
    }
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }
  // The cells whose attribute is not `attribute`, from (1, 1) to (columns,
  // rows): empty when all have it.
  [[nodiscard]] std::string AttributeProblems(WORD attribute, int toColumn, int toRow) const {
    std::string out;
    int found = 0;
    for (int row = 1; row <= toRow; ++row) {
      for (int column = 1; column <= toColumn; ++column) {
        const WORD has = At(column, row).Attributes;
        if (has == attribute || ++found > 5) continue;
        out += "(" + std::to_string(column) + ", " + std::to_string(row) + ") has " + std::to_string(has) + "; ";
      }
    }
    if (found > 5) out += std::to_string(found) + " cells in all";
    return out;
  }
  [[nodiscard]] std::string Shown() const {
    std::string out;
    for (int row = 1; row <= std::min(rows, 30); ++row)
      out += (row < 10 ? " " : "") + std::to_string(row) + "|" + Row(row) + "\n";
    return out + "cursor at (" + std::to_string(cursor.X + 1) + ", " + std::to_string(cursor.Y + 1) + ")\n";
  }
  friend bool operator==(const Cells& a, const Cells& b) {
    if (a.columns != b.columns || a.rows != b.rows || a.cursor.X != b.cursor.X || a.cursor.Y != b.cursor.Y) {
      return false;
    }
    for (std::size_t i = 0; i < a.cells.size(); ++i) {
      if (a.cells[i].Char.UnicodeChar != b.cells[i].Char.UnicodeChar ||
          a.cells[i].Attributes != b.cells[i].Attributes) {
        return false;
      }
    }
    return true;
  }
};

Cells Read(HANDLE buffer) {
  Cells read;
  CONSOLE_SCREEN_BUFFER_INFO information{};
  if (!GetConsoleScreenBufferInfo(buffer, &information)) return read;
  read.columns = information.dwSize.X;
  read.rows = information.dwSize.Y;
  read.cursor = information.dwCursorPosition;
  read.cells.resize(static_cast<std::size_t>(read.columns) * static_cast<std::size_t>(read.rows));
  // A few rows at a time: the console's buffer for one call is limited.
  for (int top = 0; top < read.rows; top += 20) {
    const int rows = std::min(20, read.rows - top);
    SMALL_RECT region{0, static_cast<SHORT>(top), static_cast<SHORT>(read.columns - 1),
                      static_cast<SHORT>(top + rows - 1)};
    if (!ReadConsoleOutputW(buffer, &read.cells[static_cast<std::size_t>(top) * static_cast<std::size_t>(read.columns)],
                            {static_cast<SHORT>(read.columns), static_cast<SHORT>(rows)}, {0, 0}, &region)) {
      return read;
    }
  }
  CONSOLE_CURSOR_INFO cursor{};
  read.cursorVisible = GetConsoleCursorInfo(buffer, &cursor) && cursor.bVisible;
  read.read = true;
  return read;
}

HANDLE OpenConsole(const wchar_t* name, bool inheritable) {
  SECURITY_ATTRIBUTES security{sizeof security, nullptr, inheritable ? TRUE : FALSE};
  return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &security, OPEN_EXISTING,
                     0, nullptr);
}

// What the console shows now: its active screen buffer, which a handle
// opened afresh refers to.
Cells Active() {
  HANDLE active = OpenConsole(L"CONOUT$", false);
  if (active == INVALID_HANDLE_VALUE) return {};
  Cells cells = Read(active);
  CloseHandle(active);
  return cells;
}

PROCESS_INFORMATION Start(const std::wstring& command, DWORD flags, const STARTUPINFOW& startup, bool inherit,
                          const std::wstring& directory) {
  PROCESS_INFORMATION process{};
  std::wstring line = command;
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, inherit ? TRUE : FALSE, flags, nullptr, directory.c_str(),
                      const_cast<STARTUPINFOW*>(&startup), &process)) {
    ADD_FAILURE() << "CreateProcess: error " << GetLastError();
  }
  return process;
}

void EndProcess(PROCESS_INFORMATION& process) {
  if (process.hProcess == nullptr) return;
  if (WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(process.hProcess, 1);
  WaitForSingleObject(process.hProcess, 5000);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  process = {};
}

// The exit status once it has ended within the wait, else -1.
long ExitStatus(const PROCESS_INFORMATION& process) {
  if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(kWait / std::chrono::milliseconds{1})) !=
      WAIT_OBJECT_0) {
    return -1;
  }
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  return static_cast<long>(status);
}

class ConsoleCells : public ScratchDirectoryTest {
 protected:
  void SetUp() override {
    ScratchDirectoryTest::SetUp();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    host_ = Start(WindowsPath(CONSOLE_HOST_PATH), CREATE_NO_WINDOW, startup, false, Wide(dir_.Path()));
    ASSERT_NE(host_.hProcess, nullptr);
    FreeConsole();
    const auto until = std::chrono::steady_clock::now() + kWait;
    while (!AttachConsole(host_.dwProcessId)) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "AttachConsole: error " << GetLastError();
      std::this_thread::sleep_for(std::chrono::milliseconds{20});
    }
    userIn_ = OpenConsole(L"CONIN$", true);
    user_ = OpenConsole(L"CONOUT$", true);
    ASSERT_NE(userIn_, INVALID_HANDLE_VALUE);
    ASSERT_NE(user_, INVALID_HANDLE_VALUE);
    // The user's buffer: their colours, three lines of their text, the
    // cursor below them.
    CONSOLE_SCREEN_BUFFER_INFO information{};
    ASSERT_TRUE(GetConsoleScreenBufferInfo(user_, &information));
    const DWORD all = static_cast<DWORD>(information.dwSize.X) * static_cast<DWORD>(information.dwSize.Y);
    DWORD done = 0;
    ASSERT_TRUE(FillConsoleOutputAttribute(user_, kUserAttribute, all, {0, 0}, &done));
    ASSERT_TRUE(FillConsoleOutputCharacterW(user_, L' ', all, {0, 0}, &done));
    const std::wstring text = Wide(kUserText);
    for (SHORT row = 0; row < 3; ++row) {
      ASSERT_TRUE(WriteConsoleOutputCharacterW(user_, text.data(), static_cast<DWORD>(text.size()), {0, row}, &done));
    }
    ASSERT_TRUE(SetConsoleTextAttribute(user_, kUserAttribute));
    ASSERT_TRUE(SetConsoleCursorPosition(user_, {0, 3}));
    before_ = Read(user_);
    ASSERT_TRUE(before_.read);
  }

  void TearDown() override {
    EndProcess(program_);
    EndProcess(host_);
    for (HANDLE handle : {userIn_, user_}) {
      if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
    FreeConsole();
    ScratchDirectoryTest::TearDown();
  }

  // The program in the console, with its standard handles on it, as from a
  // shell, in a process group of its own so that a break can be sent to it.
  void Run(const char* program, std::string_view arguments = "") {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = userIn_;
    startup.hStdOutput = user_;
    startup.hStdError = user_;
    program_ =
        Start(WindowsPath(program) + Wide(arguments), CREATE_NEW_PROCESS_GROUP, startup, true, Wide(dir_.Path()));
  }

  // Key presses and releases in the console's input queue; CR is Enter.
  void Type(std::string_view utf8) const {
    std::vector<INPUT_RECORD> records;
    for (const wchar_t character : Wide(utf8)) {
      for (const BOOL down : {TRUE, FALSE}) {
        INPUT_RECORD record{};
        record.EventType = KEY_EVENT;
        record.Event.KeyEvent.bKeyDown = down;
        record.Event.KeyEvent.wRepeatCount = 1;
        record.Event.KeyEvent.wVirtualKeyCode = character == L'\r' ? VK_RETURN : 0;
        record.Event.KeyEvent.uChar.UnicodeChar = character;
        records.push_back(record);
      }
    }
    DWORD written = 0;
    ASSERT_TRUE(WriteConsoleInputW(userIn_, records.data(), static_cast<DWORD>(records.size()), &written));
  }

  // Until the console shows what `shows` accepts; false after the wait.
  static bool WaitUntil(const std::function<bool(const Cells&)>& shows, Cells& last) {
    const auto until = std::chrono::steady_clock::now() + kWait;
    for (;;) {
      last = Active();
      if (last.read && shows(last)) return true;
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds{20});
    }
  }

  // The screen `expected`, row by row, with the cursor at (column, row).
  static std::function<bool(const Cells&)> Showing(const test_support::ExpectedScreen& expected, int column, int row) {
    return [rows = expected.Rows(), column, row](const Cells& cells) {
      if (cells.rows < kRows || cells.columns < kColumns) return false;
      for (int r = 1; r <= kRows; ++r) {
        if (cells.Row(r) != rows[static_cast<std::size_t>(r - 1)]) return false;
      }
      return cells.cursor.X + 1 == column && cells.cursor.Y + 1 == row && cells.cursorVisible;
    };
  }

  // The user's buffer as it was, with `report` written from their cursor.
  [[nodiscard]] std::string UsersBufferProblems(const Cells& now, std::string_view report = "") const {
    Cells expected = before_;
    const std::wstring wide = Wide(report);
    for (std::size_t i = 0; i < wide.size(); ++i) {
      CHAR_INFO& cell = expected.cells[static_cast<std::size_t>(before_.cursor.Y * before_.columns) + i];
      cell.Char.UnicodeChar = wide[i];
    }
    if (!report.empty()) expected.cursor = {0, static_cast<SHORT>(before_.cursor.Y + 1)};
    if (now == expected) return "";
    return "the console shows\n" + now.Shown() + "where the user's buffer was\n" + expected.Shown();
  }

  PROCESS_INFORMATION host_{};
  PROCESS_INFORMATION program_{};
  HANDLE userIn_ = INVALID_HANDLE_VALUE;
  HANDLE user_ = INVALID_HANDLE_VALUE;
  Cells before_;
};

// CREDITME's entry, each value typed in CP437 glyphs, the review with its
// question: every cell yellow on blue, the window's cells beyond the 80x25
// too; then the user's buffer, active again as it was.
TEST_F(ConsoleCells, CreditMeIsYellowOnBlueInEveryCellAndGivesTheUsersBufferBack) {
  Run(CREDITME_PATH);
  using screen_texts::kPrompts;
  Cells shown;
  test_support::ExpectedScreen entry = test_support::ExpectedEntry();
  for (std::size_t field = 0; field < kTyped.size(); ++field) {
    entry.Put(kPrompts[field]);
    ASSERT_TRUE(WaitUntil(Showing(entry, screen_texts::kValueColumn, kPrompts[field].row), shown))
        << "prompt " << field << "\n"
        << shown.Shown();
    EXPECT_EQ(shown.AttributeProblems(kYellowOnBlue, shown.columns, shown.rows), "") << "prompt " << field;
    Type(kTyped[field]);
    entry.Put(screen_texts::kValueColumn, kPrompts[field].row, kTyped[field]);
    const int after = screen_texts::kValueColumn + static_cast<int>(Wide(kTyped[field]).size());
    ASSERT_TRUE(WaitUntil(Showing(entry, after, kPrompts[field].row), shown)) << kTyped[field] << "\n" << shown.Shown();
    EXPECT_EQ(shown.AttributeProblems(kYellowOnBlue, shown.columns, shown.rows), "") << kTyped[field];
    Type("\r");
  }
  const int questionEnd = screen_texts::kQuestion.column + static_cast<int>(screen_texts::kQuestion.text.size());
  ASSERT_TRUE(WaitUntil(Showing(test_support::ExpectedReview(kTyped), questionEnd, screen_texts::kQuestion.row), shown))
      << shown.Shown();
  EXPECT_EQ(shown.AttributeProblems(kYellowOnBlue, shown.columns, shown.rows), "") << "the review";
  Type("Y\r");
  ASSERT_EQ(ExitStatus(program_), 0);
  EXPECT_EQ(dir_.ReadFile("SPONSOR").value_or(""), kStored);
  EXPECT_EQ(UsersBufferProblems(Active()), "");
}

// Resized, the program's buffer shows what fits of the screen at its top
// left, and grown again, the whole screen with the cells beyond it in the
// clear's colours: each time drawn afresh, over whatever the buffer held.
TEST_F(ConsoleCells, AResizeDrawsTheScreenAfreshAtTheTopLeft) {
  Run(CREDITME_PATH);
  const test_support::ExpectedScreen entry = test_support::ExpectedEntry().Put(screen_texts::kPrompts[0]);
  const int column = screen_texts::kValueColumn;
  const int row = screen_texts::kPrompts[0].row;
  Cells shown;
  ASSERT_TRUE(WaitUntil(Showing(entry, column, row), shown)) << shown.Shown();
  HANDLE program = OpenConsole(L"CONOUT$", false);
  ASSERT_NE(program, INVALID_HANDLE_VALUE);
  struct Size {
    SHORT columns;
    SHORT rows;
  };
  for (const Size size : {Size{60, 20}, Size{100, 30}}) {
    SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows));
    // Scribbled over, so that only a new frame puts the screen back.
    DWORD done = 0;
    ASSERT_TRUE(FillConsoleOutputCharacterW(program, L'#', 2000, {0, 0}, &done));
    ASSERT_TRUE(FillConsoleOutputAttribute(program, 0x4F, 2000, {0, 0}, &done));
    const SMALL_RECT window{0, 0, static_cast<SHORT>(size.columns - 1), static_cast<SHORT>(size.rows - 1)};
    // A window and its buffer change in two calls, and the program may take
    // the first one's event between them and fit its buffer to the window
    // as it then stands; so the pair is made again until both hold.
    const auto resized = [&] {
      CONSOLE_SCREEN_BUFFER_INFO now{};
      return GetConsoleScreenBufferInfo(program, &now) && now.dwSize.X == size.columns && now.dwSize.Y == size.rows &&
             now.srWindow.Right - now.srWindow.Left + 1 == size.columns &&
             now.srWindow.Bottom - now.srWindow.Top + 1 == size.rows;
    };
    for (int attempt = 0; attempt < 50 && !resized(); ++attempt) {
      if (size.columns < 80) {
        SetConsoleWindowInfo(program, TRUE, &window);
        SetConsoleScreenBufferSize(program, {size.columns, size.rows});
      } else {
        SetConsoleScreenBufferSize(program, {size.columns, size.rows});
        SetConsoleWindowInfo(program, TRUE, &window);
      }
      if (!resized()) std::this_thread::sleep_for(std::chrono::milliseconds{20});
    }
    ASSERT_TRUE(resized()) << GetLastError();
    const int columns = std::min<int>(size.columns, kColumns);
    const int rows = std::min<int>(size.rows, kRows);
    const std::vector<std::string> expected = entry.Rows();
    ASSERT_TRUE(WaitUntil(
        [&](const Cells& cells) {
          if (cells.columns != size.columns || cells.rows != size.rows) return false;
          for (int r = 1; r <= rows; ++r) {
            const std::string& want = expected[static_cast<std::size_t>(r - 1)];
            std::string text;
            for (int c = 1; c <= columns; ++c) AppendUtf8(text, cells.At(c, r).Char.UnicodeChar);
            text.resize(text.find_last_not_of(' ') + 1);
            std::string cut;
            for (int c = 0, n = 0; c < static_cast<int>(want.size()) && n < columns; ++c) {
              cut += want[static_cast<std::size_t>(c)];
              n += (static_cast<unsigned char>(want[static_cast<std::size_t>(c)]) & 0xC0) != 0x80 ? 1 : 0;
            }
            cut.resize(cut.find_last_not_of(' ') + 1);
            if (text != cut) return false;
          }
          return cells.AttributeProblems(kYellowOnBlue, cells.columns, cells.rows).empty();
        },
        shown))
        << shown.Shown() << shown.AttributeProblems(kYellowOnBlue, shown.columns, shown.rows);
    EXPECT_EQ(shown.cursor.X + 1, column);
    EXPECT_EQ(shown.cursor.Y + 1, row);
  }
  CloseHandle(program);
  Type("V\rV\rV\rV\rY\r");
  EXPECT_EQ(ExitStatus(program_), 0);
  EXPECT_EQ(UsersBufferProblems(Active()), "");
}

// INTRONOTICE's notice with a record in CP437 codes, control codes among
// them, drawn as their glyphs, every cell in the colours the user's console had; its key is
// left in the input queue.
TEST_F(ConsoleCells, IntroNoticeShowsTheRecordAsGlyphsInTheUsersColours) {
  // Control codes too are glyphs, on their own cells.
  dir_.WriteFile("SPONSOR", kStored.substr(0, kStored.rfind('\xF1')) + "\x01\x07\x08\x1B\x7F 5550100\r\n");
  std::array<std::string, 4> values = kTyped;
  values[3] = "☺•◘←⌂ 5550100";
  Run(INTRONOTICE_PATH);
  Cells shown;
  ASSERT_TRUE(WaitUntil(
      Showing(test_support::ExpectedNotice(values), screen_texts::kNoticeCursorColumn, screen_texts::kNoticeCursorRow),
      shown))
      << shown.Shown();
  EXPECT_EQ(shown.AttributeProblems(kUserAttribute, shown.columns, shown.rows), "");
  Type("x");
  ASSERT_EQ(ExitStatus(program_), 0);
  EXPECT_EQ(UsersBufferProblems(Active()), "");
  INPUT_RECORD records[4];
  DWORD waiting = 0;
  ASSERT_TRUE(PeekConsoleInputW(userIn_, records, 4, &waiting));
  ASSERT_GE(waiting, 1U);
  EXPECT_EQ(records[0].Event.KeyEvent.uChar.UnicodeChar, L'x') << "the key is left for the next program";
}

// A run-time stop shows its report in the user's buffer, at their cursor.
TEST_F(ConsoleCells, ARunTimeStopGivesTheUsersBufferBackWithTheReport) {
  dir_.WriteFile("SPONSOR", kStored);
  ASSERT_TRUE(SetFileAttributesW(Wide(dir_ / "SPONSOR").c_str(), FILE_ATTRIBUTE_READONLY));
  Run(CREDITME_PATH);
  ASSERT_EQ(ExitStatus(program_), 5);
  EXPECT_EQ(UsersBufferProblems(Active(), "Runtime error 005 at CreateText(SPONSOR)."), "");
  SetFileAttributesW(Wide(dir_ / "SPONSOR").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// A crash with the console taken, by an access violation or abort(): the
// crash handler makes the user's buffer active again.
TEST_F(ConsoleCells, ACrashGivesTheUsersBufferBack) {
  struct Crash {
    const char* argument;
    long status;
  };
  for (const Crash crash : {Crash{"", static_cast<long>(0xC0000005UL)}, Crash{" abort", 3}}) {
    SCOPED_TRACE(crash.argument);
    Run(CRASH_IN_CONSOLE_PATH, crash.argument);
    Cells shown;
    ASSERT_TRUE(WaitUntil([](const Cells& cells) { return cells.Row(1) == "CRASH ON A KEY"; }, shown)) << shown.Shown();
    Type("x");
    EXPECT_EQ(ExitStatus(program_), crash.status);
    // Wine's own crash report follows in the user's buffer, and may scroll
    // it: that the buffer shown is theirs is told by a mark written through
    // their handle, which the console then shows.
    const std::string mark = "THE USER'S BUFFER";
    const std::wstring wideMark = Wide(mark);
    DWORD done = 0;
    ASSERT_TRUE(
        WriteConsoleOutputCharacterW(user_, wideMark.data(), static_cast<DWORD>(wideMark.size()), {50, 0}, &done));
    const Cells now = Active();
    bool marked = false;
    for (int row = 1; row <= now.rows && !marked; ++row) marked = now.Row(row).find(mark) != std::string::npos;
    EXPECT_TRUE(marked) << now.Shown();
    EndProcess(program_);
    FlushConsoleInputBuffer(userIn_);
  }
}

TEST_F(ConsoleCells, CtrlBreakGivesTheUsersBufferBack) {
  Run(CREDITME_PATH);
  Cells shown;
  ASSERT_TRUE(WaitUntil(Showing(test_support::ExpectedEntry().Put(screen_texts::kPrompts[0]),
                                screen_texts::kValueColumn, screen_texts::kPrompts[0].row),
                        shown))
      << shown.Shown();
  Type("Half a name");
  SetConsoleCtrlHandler(nullptr, TRUE);  // this test ignores the break
  const BOOL sent = GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, program_.dwProcessId);
  const DWORD error = GetLastError();
  SetConsoleCtrlHandler(nullptr, FALSE);
  if (!sent) GTEST_SKIP() << "this Wine cannot deliver a Ctrl-Break to a console program (error " << error << ")";
  ASSERT_EQ(ExitStatus(program_), 255);
  EXPECT_EQ(UsersBufferProblems(Active(), "^C"), "");
}

// Alone in its console, as when started from Explorer, a program waits for
// a key after its report, which the console then shows; its window would
// close with it.
TEST_F(ConsoleCells, AloneInItsConsoleAProgramWaitsForAKeyAfterARunTimeReport) {
  dir_.WriteFile("SPONSOR", kStored);
  ASSERT_TRUE(SetFileAttributesW(Wide(dir_ / "SPONSOR").c_str(), FILE_ATTRIBUTE_READONLY));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  program_ = Start(WindowsPath(CREDITME_PATH), CREATE_NO_WINDOW, startup, false, Wide(dir_.Path()));
  ASSERT_EQ(WaitForSingleObject(program_.hProcess, 2000), static_cast<DWORD>(WAIT_TIMEOUT)) << "it did not wait";
  FreeConsole();
  ASSERT_TRUE(AttachConsole(program_.dwProcessId)) << GetLastError();
  CloseHandle(userIn_);
  userIn_ = OpenConsole(L"CONIN$", false);
  Cells shown;
  EXPECT_TRUE(WaitUntil(
      [](const Cells& cells) {
        for (int row = 1; row <= cells.rows; ++row) {
          if (cells.Row(row) == "Runtime error 005 at CreateText(SPONSOR).") return true;
        }
        return false;
      },
      shown))
      << shown.Shown();
  Type("x");
  EXPECT_EQ(ExitStatus(program_), 5);
  SetFileAttributesW(Wide(dir_ / "SPONSOR").c_str(), FILE_ATTRIBUTE_NORMAL);
}

}  // namespace
