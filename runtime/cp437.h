// The PC's code page 437: every code has a glyph, the control codes
// included, so any byte can be shown without reaching the terminal as a
// control character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// The glyph of a code; code 0 shows as a blank, as on the PC screen.
char32_t Cp437ToUnicode(std::uint8_t code);

// The code whose glyph is this character, if code page 437 has one.
std::optional<std::uint8_t> UnicodeToCp437(char32_t character);

// The key code a typed character gives: its code, but none for a character
// code page 437 lacks, nor for the glyph of a control code: a typed ♪ or ←
// is text, not the key Enter or Escape, and line input has no use for it.
std::optional<std::uint8_t> TypedCharacterCode(char32_t character);

// The longest UTF-8 encoding of a character.
inline constexpr std::size_t kLongestUtf8 = 4;
// Writes the UTF-8 encoding of a character at `out`; returns its end.
char* EncodeUtf8(char32_t character, char* out);
// Appends the UTF-8 encoding of a character.
void AppendUtf8(std::string& out, char32_t character);
