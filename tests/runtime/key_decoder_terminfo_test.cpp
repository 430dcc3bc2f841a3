// Every key that the common terminal emulators send, as their terminfo
// entries list them, typed between letters in one burst through the key
// decoder into line input: the keys with a meaning act, every other key
// adds nothing to the line and breaks nothing after it.
//
// The entries are read with infocmp when the test runs; a missing infocmp
// or entry fails the test (scripts/install-test-deps installs ncurses-term).
#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/console.h"
#include "runtime/console_device.h"
#include "runtime/key_decoder.h"
#include "tests/support/terminfo_keys.h"

namespace {

using test_support::DecodeTerminfoString;
using test_support::EmulatorEntries;
using test_support::FindKey;
using test_support::KeypadCharacter;
using test_support::ReadTerminfoKeys;
using test_support::TerminfoKey;

constexpr std::size_t kLineLimit = 255;

// A keyboard that has sent all of `bytes` at once; the escape timeout runs
// out only after the last of them. When it has no more keys it gives Enter
// and says so, so that a lost Enter fails the test instead of ending it.
class BurstDevice final : public ConsoleDevice {
 public:
  explicit BurstDevice(std::string_view bytes) {
    decoder_.Feed(bytes);
    decoder_.Expire();
  }
  int Show(const Screen& /*screen*/) override { return 0; }
  KeyEvent ReadKey(const Screen& /*screen*/) override {
    if (const auto key = decoder_.Next()) return {KeyEvent::Kind::kKey, *key};
    ranOut_ = true;
    return {KeyEvent::Kind::kKey, 13};
  }
  bool KeyWaiting() override { return decoder_.HasKey(); }
  KeyEvent AwaitKey(const Screen& /*screen*/) override { return {KeyEvent::Kind::kKey}; }
  void DiscardWaitingKeys() override {}
  void Restore() override {}

  [[nodiscard]] bool RanOut() const { return ranOut_; }
  [[nodiscard]] bool KeysLeft() const { return decoder_.HasKey(); }

 private:
  KeyDecoder decoder_;
  bool ranOut_ = false;
};

// The lines that line input reads from `bytes`, as many as `count`.
std::vector<std::string> ReadLines(std::string_view bytes, std::size_t count, bool& ranOut, bool& keysLeft) {
  BurstDevice device(bytes);
  StartConsole(device);
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < count; ++i) lines.emplace_back(ReadLine(kLineLimit).View());
  ranOut = device.RanOut();
  keysLeft = device.KeysLeft();
  return lines;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\r', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  lines.push_back(text.substr(start));
  return lines;
}

std::string Printable(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 0x1b) {
      out += "\\E";
    } else if (byte < 0x20 || byte >= 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", byte);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

TEST(TerminfoStrings, EscapesAreDecoded) {
  const struct {
    const char* value;
    std::string bytes;
  } cases[] = {
      {R"(\E[1;2A)", "\x1b[1;2A"},
      {R"(\e\EOP)", "\x1b\x1bOP"},
      {"^?^H^[", "\x7f\b\x1b"},
      {R"(\177\0331\200)", std::string("\x7f\x1b"
                                       "1\x80")},
      {R"(\s\,\^\\\:)", " ,^\\:"},
      {R"(\r\n\t\b\f\l)", "\r\n\t\b\f\n"},
      {R"(\E[8\^)", "\x1b[8^"},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeTerminfoString(c.value), c.bytes) << c.value;
}

class EmulatorKeys : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    const auto keys = ReadTerminfoKeys(GetParam());
    ASSERT_TRUE(keys.has_value()) << "infocmp -1 -x " << GetParam()
                                  << " failed: scripts/install-test-deps installs ncurses-term";
    keys_ = *keys;
    // The smallest of these entries (screen) lists 25 keys.
    ASSERT_GE(keys_.size(), 20u) << "too few keys read from " << GetParam();
    ASSERT_NE(FindKey(keys_, "kbs"), nullptr);
    ASSERT_NE(FindKey(keys_, "kcuu1"), nullptr);
  }
  std::vector<TerminfoKey> keys_;
};

// Every key between two letters, lines of 40 keys, all in one burst. A
// keypad key in application mode types its character (Enter ends a line);
// every other key gives nothing, so the lines hold only the letters.
TEST_P(EmulatorKeys, EveryKeyBetweenLettersLeavesOnlyTheLetters) {
  std::string burst;
  std::string expected;
  std::vector<std::string> typedKeys;  // for the failure message, by line
  std::size_t inLine = 0;
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    const TerminfoKey& key = keys_[i];
    if (key.name == "kbs") continue;
    const char letter = static_cast<char>('a' + i % 26);
    burst += key.bytes;
    // The start of a mouse report: typed with the rest of a whole report.
    if (key.name == "kmous") burst += key.bytes == "\x1b[M" ? " !!" : "0;12;5M";
    burst += letter;
    if (const auto keypad = KeypadCharacter(key.bytes)) expected += *keypad;
    expected += letter;
    if (typedKeys.empty() || inLine == 0) typedKeys.emplace_back();
    typedKeys.back() += key.name + "=" + Printable(key.bytes) + " ";
    if (++inLine == 40) {
      burst += '\r';
      expected += '\r';
      inLine = 0;
    }
  }
  burst += '\r';
  const std::vector<std::string> expectedLines = SplitLines(expected);
  bool ranOut = false;
  bool keysLeft = false;
  const std::vector<std::string> lines = ReadLines(burst, expectedLines.size(), ranOut, keysLeft);
  EXPECT_FALSE(ranOut) << "fewer Enters than typed";
  EXPECT_FALSE(keysLeft) << "more Enters than typed";
  for (std::size_t i = 0; i < expectedLines.size(); ++i) {
    EXPECT_EQ(Printable(lines[i]), Printable(expectedLines[i]))
        << "line " << i << "; among the keys: " << (i < typedKeys.size() ? typedKeys[i] : "");
  }
}

// Backspace as the entry sends it erases the last character, also after a
// key that gives nothing.
TEST_P(EmulatorKeys, BackspaceErases) {
  const std::string& backspace = FindKey(keys_, "kbs")->bytes;
  const std::string& up = FindKey(keys_, "kcuu1")->bytes;
  bool ranOut = false;
  bool keysLeft = false;
  const auto lines = ReadLines("abc" + backspace + "d" + up + backspace + backspace + "e\r", 1, ranOut, keysLeft);
  EXPECT_EQ(lines.at(0), "ae") << "kbs=" << Printable(backspace);
  EXPECT_FALSE(ranOut);
  EXPECT_FALSE(keysLeft);
}

INSTANTIATE_TEST_SUITE_P(Terminfo, EmulatorKeys, ::testing::ValuesIn(EmulatorEntries()),
                         [](const ::testing::TestParamInfo<std::string>& parameter) {
                           std::string name;
                           for (const char c : parameter.param) name += std::isalnum(c) != 0 ? c : '_';
                           return name;
                         });

}  // namespace
