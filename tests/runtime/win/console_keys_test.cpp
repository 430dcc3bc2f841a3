// Console key events and the DOS key codes they give.
#include "runtime/win/console_keys.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// Console key events are built by hand, so no console is needed, and each is passed to DosKeyCode
// on its own, with no state carried between rows. The result depends on the virtual key, the
// character, the modifier state and whether the key went down or up, so the rows vary these
// against each other.
KEY_EVENT_RECORD Key(WORD virtualKey, wchar_t character, DWORD state = 0, BOOL down = TRUE) {
  // Zeroed first, so that the scan code, which is not set here, has a definite value.
  KEY_EVENT_RECORD key{};
  key.bKeyDown = down;
  key.wRepeatCount = 1;
  key.wVirtualKeyCode = virtualKey;
  key.uChar.UnicodeChar = character;
  key.dwControlKeyState = state;
  return key;
}

TEST(ConsoleKeys, Codes) {
  struct Row {
    const char* what;
    KEY_EVENT_RECORD key;
    // Empty where the event gives no code at all, which is not the same as code 0.
    std::optional<std::uint8_t> code;
  };
  // Rows that look alike differ in one input. A release gives nothing for 'A' but 0x84 for
  // VK_MENU, whose release carries the character composed on the keypad. AltGr arrives as right
  // Alt with left Ctrl, so '@' passes with both held, while 'x' with left Alt gives none.
  // Character 127 gives 8 from VK_BACK, yet the house glyph gives 0x7F.
  const Row rows[] = {
      {"letter", Key('A', L'a'), 'a'},
      {"shifted letter", Key('A', L'A', SHIFT_PRESSED), 'A'},
      {"digit", Key('1', L'1'), '1'},
      {"Enter", Key(VK_RETURN, L'\r'), 13},
      {"Enter on the keypad", Key(VK_RETURN, L'\r', ENHANCED_KEY), 13},
      {"Backspace", Key(VK_BACK, L'\b'), 8},
      {"Escape", Key(VK_ESCAPE, 0x1b), 27},
      {"Tab", Key(VK_TAB, L'\t'), 9},
      {"Ctrl-A", Key('A', 1, LEFT_CTRL_PRESSED), 1},
      {"Ctrl-C is a key", Key('C', 3, LEFT_CTRL_PRESSED), 3},
      {"Ctrl-S", Key('S', 19, RIGHT_CTRL_PRESSED), 19},
      {"Ctrl-Backspace", Key(VK_BACK, 127, LEFT_CTRL_PRESSED), 8},
      {"e acute", Key('E', L'\u00e9'), 0x82},
      {"box drawing", Key(0, L'\u2592'), 0xB1},
      {"Greek beta as sharp s", Key(0, L'\u03b2'), 0xE1},
      {"AltGr character", Key('Q', L'@', RIGHT_ALT_PRESSED | LEFT_CTRL_PRESSED), '@'},
      {"Alt and keypad code, on releasing Alt", Key(VK_MENU, L'\u00e4', 0, FALSE), 0x84},
      {"euro sign: not in CP437", Key('E', L'\u20ac', RIGHT_ALT_PRESSED | LEFT_CTRL_PRESSED), std::nullopt},
      {"CJK character", Key(0, L'\u4e2d'), std::nullopt},
      {"half of a surrogate pair", Key(0, 0xD83D), std::nullopt},
      // A glyph of a control code, typed or made with Alt and the keypad,
      // is text, not the control key: ab☺cd Enter must not be Ctrl-A.
      {"typed smiling face, not Ctrl-A", Key(0, L'\u263a'), std::nullopt},
      {"typed left arrow, not Escape", Key(0, L'\u2190'), std::nullopt},
      {"typed inverse bullet, not Backspace", Key(0, L'\u25d8'), std::nullopt},
      {"typed note, not Enter", Key(0, L'\u266a'), std::nullopt},
      {"note with a letter's key, not Enter", Key('M', L'\u266a', SHIFT_PRESSED), std::nullopt},
      {"Alt and keypad note, not Enter", Key(VK_MENU, L'\u266a', 0, FALSE), std::nullopt},
      {"Alt and keypad left arrow, not Escape", Key(VK_MENU, L'\u2190', 0, FALSE), std::nullopt},
      {"typed house: the character 127", Key(0, L'\u2302'), 0x7F},
      {"Alt-letter", Key('X', L'x', LEFT_ALT_PRESSED), std::nullopt},
      {"arrow", Key(VK_LEFT, 0, ENHANCED_KEY), std::nullopt},
      {"F1", Key(VK_F1, 0), std::nullopt},
      {"Shift alone", Key(VK_SHIFT, 0, SHIFT_PRESSED), std::nullopt},
      {"key released", Key('A', L'a', 0, FALSE), std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(DosKeyCode(row.key), row.code) << row.what;
}

}  // namespace
