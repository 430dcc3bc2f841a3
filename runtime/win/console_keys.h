// The DOS key code of a console key event: the character in CP437, or 8,
// 13 and 27 for Backspace, Enter and Escape, control codes as typed.
// Keys without a character (arrows, function keys, Shift) and Alt
// combinations give none, as DOS gave them only as extended codes; so do
// characters that code page 437 lacks and typed glyphs of control codes
// (a ♪ typed, or made with Alt and the numeric keypad, is not Enter).
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>

std::optional<std::uint8_t> DosKeyCode(const KEY_EVENT_RECORD& key);
