/*
 * Gets a terminal's key strings by running infocmp and parsing its listing, one capability a line.
 * Each value passes through DecodeTerminfoString, which turns terminfo's escapes into the bytes
 * sent, and FindKey searches the resulting list by name. KeypadCharacter works apart from this,
 * from a fixed table.
 */
#include "tests/support/terminfo_keys.h"

#include <sys/wait.h>

#include <cstdio>
#include <map>

namespace test_support {

std::string DecodeTerminfoString(std::string_view value) {
  std::string bytes;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    // The low five bits make the control code: ^H is 0x48 & 0x1f = 0x08. ^? is DEL and needs its
    // own case, as the mask would give 0x1f.
    if (c == '^' && i + 1 < value.size()) {
      const char next = value[++i];
      bytes += next == '?' ? '\x7f' : static_cast<char>(next & 0x1f);
      continue;
    }
    // A ^ or backslash at the very end has nothing to combine with and stands for itself.
    if (c != '\\' || i + 1 >= value.size()) {
      bytes += c;
      continue;
    }
    const char escaped = value[++i];
    switch (escaped) {
      case 'E':
      case 'e':
        bytes += '\x1b';
        break;
      case 'n':
      case 'l':
        bytes += '\n';
        break;
      case 'r':
        bytes += '\r';
        break;
      case 't':
        bytes += '\t';
        break;
      case 'b':
        bytes += '\b';
        break;
      case 'f':
        bytes += '\f';
        break;
      case 's':
        bytes += ' ';
        break;
      default:
        if (escaped >= '0' && escaped <= '7') {
          int code = 0;
          std::size_t digits = 0;
          // Starts again at the digit already in escaped and takes three at most: \177 gives 1 *
          // 64 + 7 * 8 + 7 = 127. A fourth digit is ordinary text.
          for (; digits < 3 && i < value.size() && value[i] >= '0' && value[i] <= '7'; ++digits, ++i) {
            code = code * 8 + (value[i] - '0');
          }
          // The loop stopped one past the last digit, and the outer ++i would skip that character.
          --i;
          // terminfo keeps a NUL as \200.
          bytes += static_cast<char>(code == 0 ? 0x80 : code);
        } else {
          bytes += escaped;  // \^ \\ \, \: stand for themselves
        }
    }
  }
  return bytes;
}

std::optional<std::vector<TerminfoKey>> ReadTerminfoKeys(const std::string& entry) {
  const std::string command = "infocmp -1 -x '" + entry + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, got);
  const int status = pclose(pipe);
  // An unknown entry shows only in the exit status, as stderr is dropped. An entry that is known
  // but has no key strings gives an empty list, not nullopt.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;

  std::vector<TerminfoKey> keys;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    start = end + 1;
    // Capabilities are indented, one a line, each ended by a comma.
    if (line.empty() || (line[0] != '\t' && line[0] != ' ')) continue;
    line.remove_prefix(line.find_first_not_of(" \t"));
    // Just one comma goes, so a value that ends in an escaped comma keeps it.
    if (!line.empty() && line.back() == ',') line.remove_suffix(1);
    const std::size_t equals = line.find('=');
    // Only string capabilities have '='; this passes over booleans such as km, which also start
    // with k. The first '=' splits the line, so the value may contain more.
    if (line.empty() || line[0] != 'k' || equals == std::string_view::npos) continue;
    keys.push_back({std::string(line.substr(0, equals)), DecodeTerminfoString(line.substr(equals + 1))});
  }
  return keys;
}

std::optional<char> KeypadCharacter(std::string_view bytes) {
  static const std::map<std::string_view, char> keys = {
      {"\x1bOp", '0'}, {"\x1bOq", '1'}, {"\x1bOr", '2'}, {"\x1bOs", '3'}, {"\x1bOt", '4'},  {"\x1bOu", '5'},
      {"\x1bOv", '6'}, {"\x1bOw", '7'}, {"\x1bOx", '8'}, {"\x1bOy", '9'}, {"\x1bOk", '+'},  {"\x1bOm", '-'},
      {"\x1bOj", '*'}, {"\x1bOo", '/'}, {"\x1bOn", '.'}, {"\x1bOl", ','}, {"\x1bOM", '\r'},
  };
  const auto found = keys.find(bytes);
  if (found == keys.end()) return std::nullopt;
  return found->second;
}

// The result points into keys and is valid only while that vector is unchanged. The first match
// wins.
const TerminfoKey* FindKey(const std::vector<TerminfoKey>& keys, std::string_view name) {
  for (const TerminfoKey& key : keys) {
    if (key.name == name) return &key;
  }
  return nullptr;
}

}  // namespace test_support
