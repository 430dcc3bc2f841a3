// The key strings of a terminal emulator as its terminfo entry lists them,
// read at run time with `infocmp -1 -x`, so that tests of the key decoder
// use data that nobody here wrote.
//
// Linux only; defined in tests/support/unix/terminfo_keys.cpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

struct TerminfoKey {
  std::string name;   // the capability: kcuu1, kf12, kDC5 ...
  std::string bytes;  // what the terminal sends
};

// The emulators whose keys the tests check, by their entries' names in
// ncurses (ncurses-base and ncurses-term).
inline const std::vector<std::string>& EmulatorEntries() {
  static const std::vector<std::string> entries = {
      "xterm",       "xterm-256color", "vte-256color", "konsole", "kitty", "alacritty", "rxvt-unicode-256color",
      "st-256color", "mlterm",         "screen",       "tmux",    "linux", "putty",     "iTerm2.app",
      "nsterm",      "ms-terminal",
  };
  return entries;
}

// Every string capability whose name starts with k, the extended ones
// included; nullopt when infocmp fails or does not know the entry.
std::optional<std::vector<TerminfoKey>> ReadTerminfoKeys(const std::string& entry);

// A string capability's value as infocmp prints it (\E, ^X, \177, \s, \, ...)
// turned into its bytes.
std::string DecodeTerminfoString(std::string_view value);

// What a key of DEC's keypad in application mode types, by the bytes it
// sends (ESC O p is 0, ESC O M is Enter as CR), or nullopt for any other.
std::optional<char> KeypadCharacter(std::string_view bytes);

// The capability `name` among `keys`, or null.
const TerminfoKey* FindKey(const std::vector<TerminfoKey>& keys, std::string_view name);

}  // namespace test_support
