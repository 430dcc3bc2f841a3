// Feeds arbitrary keyboard bytes to the key decoder in chunks, with the
// escape timeout running out between some of them, as the terminal's reads
// and polls would.
//
// Input: byte 0 gives the number of pattern bytes that follow (its low
// three bits, plus one). Each pattern byte is one chunk: bits 0-4 its
// length, bit 6 take the keys decoded so far, bit 7 let the timeout run out
// after it. The pattern repeats over the rest of the input.
//
// Checked: after Expire nothing is pending; the keys do not depend on how
// the bytes were split into chunks or when they were taken; at most one
// key per byte and timeout; and every key has a source in the input, so no
// raw byte of a UTF-8 or escape sequence passes through as a key (the
// keypad's ESC O p is the source of a 0).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/cp437.h"
#include "runtime/dos_keys.h"
#include "runtime/key_decoder.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

void TakeKeys(KeyDecoder& decoder, std::vector<std::uint8_t>& keys) {
  while (const std::optional<std::uint8_t> key = decoder.Next()) keys.push_back(*key);
  FUZZ_CHECK(!decoder.HasKey());
}

// Whether the input holds something that this key is decoded from.
bool HasSource(std::string_view input, std::uint8_t key) {
  const auto holds = [input](std::string_view part) { return input.find(part) != std::string_view::npos; };
  const auto holdsByte = [&holds](int byte) { return holds(std::string(1, static_cast<char>(byte))); };
  switch (key) {
    case kBackspaceKey:
      if (holdsByte(0x7F)) return true;
      break;
    case kEnterKey:
      if (holdsByte('\n')) return true;
      break;
    default:
      break;
  }
  if (key < 0x7F && holdsByte(key)) return true;
  // The keypad in application mode: ESC O and a letter type digits, signs and Enter.
  constexpr std::string_view kKeypadFinals = "pqrstuvwxyMkmjonl";
  constexpr std::string_view kKeypadKeys = "0123456789\r+-*/.,";
  for (std::size_t i = 0; i < kKeypadFinals.size(); ++i) {
    if (static_cast<std::uint8_t>(kKeypadKeys[i]) == key && holds(std::string("\x1bO") + kKeypadFinals[i])) return true;
  }
  std::string glyph;
  AppendUtf8(glyph, Cp437ToUnicode(key));
  if (holds(glyph)) return true;
  // Characters that keyboards give for the same glyph under another name.
  constexpr std::array<std::pair<char32_t, std::uint8_t>, 3> kAlternates = {{
      {0x03B2, 0xE1},
      {0x03BC, 0xE6},
      {0x2126, 0xEA},
  }};
  for (const auto& [character, code] : kAlternates) {
    if (code != key) continue;
    std::string alternate;
    AppendUtf8(alternate, character);
    if (holds(alternate)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t patternSize = std::min<std::size_t>((data[0] & 7) + 1, size - 1);
  const std::uint8_t* pattern = data + 1;
  const std::string_view input(reinterpret_cast<const char*>(data + 1 + patternSize), size - 1 - patternSize);
  if (patternSize == 0) return 0;
  bool anyLength = false;
  for (std::size_t i = 0; i < patternSize; ++i) anyLength = anyLength || (pattern[i] & 0x1F) != 0;

  KeyDecoder chunked;
  std::vector<std::uint8_t> keys;
  std::vector<std::size_t> expiredAt;  // offsets into the input
  std::size_t position = 0;
  for (std::size_t step = 0; position < input.size(); ++step) {
    const std::uint8_t chunk = pattern[step % patternSize];
    const std::size_t length = anyLength ? chunk & 0x1F : 1;
    chunked.Feed(input.substr(position, length));
    position = std::min(position + length, input.size());
    if ((chunk & 0x40) != 0) TakeKeys(chunked, keys);
    if ((chunk & 0x80) != 0) {
      chunked.Expire();
      FUZZ_CHECK(!chunked.Incomplete());
      expiredAt.push_back(position);
    }
  }
  chunked.Expire();
  FUZZ_CHECK(!chunked.Incomplete());
  expiredAt.push_back(input.size());
  TakeKeys(chunked, keys);

  // The same bytes one at a time, each key taken at once, the timeouts at
  // the same places.
  KeyDecoder single;
  std::vector<std::uint8_t> reference;
  std::size_t nextExpiry = 0;
  for (std::size_t i = 0; i <= input.size(); ++i) {
    while (nextExpiry < expiredAt.size() && expiredAt[nextExpiry] == i) {
      single.Expire();
      ++nextExpiry;
      TakeKeys(single, reference);
    }
    if (i == input.size()) break;
    single.Feed(input.substr(i, 1));
    TakeKeys(single, reference);
  }
  FUZZ_CHECK(keys == reference);

  FUZZ_CHECK(keys.size() <= input.size() + expiredAt.size());
  std::array<bool, 256> checked{};
  for (const std::uint8_t key : keys) {
    if (checked[key]) continue;
    checked[key] = true;
    FUZZ_CHECK(HasSource(input, key));
  }
  return 0;
}
