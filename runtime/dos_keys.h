// The DOS key codes that line input acts on, as the key decoder gives them
// and the console reads them. Any other code below 32 is taken and ignored.
#pragma once

#include <cstdint>

inline constexpr std::uint8_t kEnterKey = 13;     // ends the line
inline constexpr std::uint8_t kBackspaceKey = 8;  // takes the last character off
inline constexpr std::uint8_t kCtrlS = 19;        // as Backspace
inline constexpr std::uint8_t kEscapeKey = 27;    // clears the line
inline constexpr std::uint8_t kCtrlA = 1;         // as Escape
inline constexpr std::uint8_t kCtrlD = 4;         // copies one character of the previous line
inline constexpr std::uint8_t kCtrlF = 6;         // copies the rest of the previous line
