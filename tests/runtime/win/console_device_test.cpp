// The Windows console device with redirected input and output: keys from a
// pipe through the key decoder, the screen as the renderer's bytes in a
// file, between the alternate screen's enter and leave.
#include "runtime/win/console_device.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <initializer_list>
#include <string>

#include "runtime/screen.h"
#include "tests/support/scratch_directory_test.h"

namespace {

class WindowsConsoleRedirected : public ScratchDirectoryTest {
 protected:
  void SetUp() override {
    ScratchDirectoryTest::SetUp();
    ASSERT_TRUE(CreatePipe(&keysIn_, &keysOut_, nullptr, 0));
    screenFile_ = CreateFileA("screen", GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(screenFile_, INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    for (HANDLE handle : {keysIn_, keysOut_, screenFile_}) {
      if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
    ScratchDirectoryTest::TearDown();
  }

  void Type(const std::string& bytes) const {
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(keysOut_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
  }
  void EndKeys() {
    CloseHandle(keysOut_);
    keysOut_ = nullptr;
  }

  HANDLE keysIn_ = nullptr;
  HANDLE keysOut_ = nullptr;
  HANDLE screenFile_ = INVALID_HANDLE_VALUE;
};

TEST_F(WindowsConsoleRedirected, KeysComeThroughTheDecoderAndTheScreenAsBytes) {
  Screen screen;
  screen.MoveCursor(3, 2);
  screen.Write("HELLO");
  {
    WindowsConsole console(keysIn_, screenFile_);
    EXPECT_FALSE(console.KeyWaiting());
    Type("a\xc3\xa9\x1b[A\r");  // a, e acute, an arrow, Enter
    EXPECT_TRUE(console.KeyWaiting());
    for (const int code : {int{'a'}, 0x82, 13}) {
      const KeyEvent event = console.ReadKey(screen);
      ASSERT_EQ(event.kind, KeyEvent::Kind::kKey);
      EXPECT_EQ(event.code, code);
    }
    EndKeys();
    EXPECT_EQ(console.ReadKey(screen).kind, KeyEvent::Kind::kEndOfInput);
    EXPECT_EQ(console.AwaitKey(screen).kind, KeyEvent::Kind::kEndOfInput);
    console.Restore();
  }
  const std::string shown = dir_.ReadFile("screen").value_or("");
  EXPECT_EQ(shown.rfind("\x1b[?1049h", 0), 0U) << shown;
  EXPECT_NE(shown.find("HELLO"), std::string::npos) << shown;
  EXPECT_EQ(shown.substr(shown.size() - 11), "\x1b[m\x1b[?1049l") << shown;
}

// Waiting for a key does not take it: it is still there to be read.
TEST_F(WindowsConsoleRedirected, AwaitKeyLeavesTheKey) {
  Screen screen;
  WindowsConsole console(keysIn_, screenFile_);
  Type("q");
  EXPECT_EQ(console.AwaitKey(screen).kind, KeyEvent::Kind::kKey);
  EXPECT_TRUE(console.KeyWaiting());
  const KeyEvent event = console.ReadKey(screen);
  EXPECT_EQ(event.kind, KeyEvent::Kind::kKey);
  EXPECT_EQ(event.code, 'q');
  console.DiscardWaitingKeys();
  EXPECT_FALSE(console.KeyWaiting());
}

}  // namespace
