#include "runtime/win/console_keys.h"

#include "runtime/cp437.h"
#include "runtime/dos_keys.h"

namespace {

constexpr wchar_t kDelete = 127;

}  // namespace

std::optional<std::uint8_t> DosKeyCode(const KEY_EVENT_RECORD& key) {
  const wchar_t character = key.uChar.UnicodeChar;
  if (!key.bKeyDown) {
    // A character typed as Alt and its code on the numeric keypad comes
    // with the release of Alt.
    if (key.wVirtualKeyCode == VK_MENU && character != 0) return TypedCharacterCode(character);
    return std::nullopt;
  }
  switch (key.wVirtualKeyCode) {
    case VK_BACK:
      return kBackspaceKey;
    case VK_RETURN:
      return kEnterKey;
    case VK_ESCAPE:
      return kEscapeKey;
    default:
      break;
  }
  if (character == 0) return std::nullopt;
  const DWORD state = key.dwControlKeyState;
  const bool alt = (state & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0;
  const bool ctrl = (state & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) != 0;
  // AltGr arrives as Ctrl and Alt together and types characters.
  if (alt && !ctrl) return std::nullopt;
  if (character < 32 || character == kDelete) return static_cast<std::uint8_t>(character);
  // Half of a character beyond the 16-bit range: none of them is in CP437.
  if (character >= 0xD800 && character <= 0xDFFF) return std::nullopt;
  return TypedCharacterCode(character);
}
