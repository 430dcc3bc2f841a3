// Code page 437: every code has its own glyph, and the glyph leads back to
// the code, so what is typed, stored and shown stays the same code.
#include "runtime/cp437.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace {

TEST(Cp437, KnownGlyphs) {
  struct Known {
    std::uint8_t code;
    const char* utf8;
  };
  for (const Known& k : {Known{0x00, " "}, Known{0x01, "\u263a"}, Known{0x07, "\u2022"}, Known{0x0a, "\u25d9"},
                         Known{0x0d, "\u266a"}, Known{0x1b, "\u2190"}, Known{0x1f, "\u25bc"}, Known{'A', "A"},
                         Known{0x7f, "\u2302"}, Known{0x82, "\u00e9"}, Known{0x9e, "\u20a7"}, Known{0xb0, "\u2591"},
                         Known{0xdb, "\u2588"}, Known{0xe1, "\u00df"}, Known{0xfe, "\u25a0"}, Known{0xff, "\u00a0"}}) {
    std::string glyph;
    AppendUtf8(glyph, Cp437ToUnicode(k.code));
    EXPECT_EQ(glyph, k.utf8) << "code " << static_cast<int>(k.code);
  }
}

// The glyphs of the control codes 1 to 31, which converters map to the
// controls themselves; code 0 shows as a blank.
constexpr std::u32string_view kControlGlyphs = U" ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼";
constexpr char32_t kDeleteGlyph = U'⌂';

// Code page 437 as the C library's converter has it: code -> character.
std::optional<std::array<char32_t, 256>> LibraryTable(std::string& problem) {
  iconv_t converter = iconv_open("UTF-32LE", "IBM437");
  if (reinterpret_cast<std::intptr_t>(converter) == -1) {
    problem = std::string("iconv_open(UTF-32LE, IBM437): ") + std::strerror(errno);
    return std::nullopt;
  }
  std::array<char, 256> codes{};
  for (std::size_t i = 0; i < codes.size(); ++i) codes[i] = static_cast<char>(i);
  std::array<char, 256 * 4> utf32{};
  char* in = codes.data();
  char* out = utf32.data();
  std::size_t inLeft = codes.size();
  std::size_t outLeft = utf32.size();
  const std::size_t converted = iconv(converter, &in, &inLeft, &out, &outLeft);
  iconv_close(converter);
  if (converted == static_cast<std::size_t>(-1) || inLeft != 0 || outLeft != 0) {
    problem = "the converter did not give one character per code";
    return std::nullopt;
  }
  std::array<char32_t, 256> table{};
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto byte = [&](std::size_t k) {
      return static_cast<char32_t>(static_cast<unsigned char>(utf32[4 * i + k]));
    };
    table[i] = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
  }
  return table;
}

// Every code against a table made elsewhere, both ways, so that a glyph
// that is wrong or stands at another code shows.
TEST(Cp437, EveryCodeMatchesTheLibraryConverter) {
  ASSERT_EQ(kControlGlyphs.size(), 32U);
  std::string problem;
  const std::optional<std::array<char32_t, 256>> library = LibraryTable(problem);
  ASSERT_TRUE(library) << problem;
  for (int code = 0; code < 256; ++code) {
    const bool control = code < 0x20 || code == 0x7f;
    char32_t want = (*library)[code];
    if (control) {
      ASSERT_EQ(want, static_cast<char32_t>(code)) << "the converter gives code " << code << " a glyph";
      want = code == 0x7f ? kDeleteGlyph : kControlGlyphs[code];
    }
    const auto byte = static_cast<std::uint8_t>(code);
    EXPECT_EQ(static_cast<unsigned>(Cp437ToUnicode(byte)), static_cast<unsigned>(want)) << "code " << std::hex << code;
    // Code 0 has the blank's glyph, which leads to code 32.
    EXPECT_EQ(UnicodeToCp437(want), std::optional<std::uint8_t>(code == 0 ? ' ' : byte)) << "code " << std::hex << code;
  }
}

TEST(Cp437, EveryCodeButZeroHasItsOwnGlyphAndComesBack) {
  std::set<char32_t> glyphs;
  for (int code = 1; code < 256; ++code) {
    const char32_t glyph = Cp437ToUnicode(static_cast<std::uint8_t>(code));
    EXPECT_TRUE(glyph >= 0x20 && glyph != 0x7f && (glyph < 0x80 || glyph >= 0xa0)) << "code " << code;
    EXPECT_TRUE(glyphs.insert(glyph).second) << "code " << code << " shares its glyph";
    EXPECT_EQ(UnicodeToCp437(glyph), std::optional<std::uint8_t>(code)) << "code " << code;
  }
  // Code 0 looks like a blank, and a typed blank is code 32.
  EXPECT_EQ(UnicodeToCp437(Cp437ToUnicode(0)), std::optional<std::uint8_t>(' '));
}

// What a typed glyph gives as a key, on every console: its code, except
// that the glyph of a control code (☺, ◘, ♪, ←) is text and gives none.
TEST(Cp437, TypedGlyphsOfControlCodesGiveNoKey) {
  for (int code = 0; code < 256; ++code) {
    const auto typed = TypedCharacterCode(Cp437ToUnicode(static_cast<std::uint8_t>(code)));
    const auto want = code == 0     ? std::optional<std::uint8_t>(' ')
                      : code < 0x20 ? std::nullopt
                                    : std::optional<std::uint8_t>(code);
    EXPECT_EQ(typed, want) << "code " << code;
  }
  EXPECT_EQ(TypedCharacterCode(U'\u20ac'), std::nullopt);
  EXPECT_EQ(TypedCharacterCode(U'\x0d'), std::nullopt);
}

TEST(Cp437, CharactersWithoutACode) {
  for (char32_t c : {char32_t{0x00}, char32_t{0x0a}, char32_t{0x1b}, char32_t{0x7f}, char32_t{0x80}, char32_t{0x20ac},
                     char32_t{0x4e2d}, char32_t{0x1f600}}) {
    EXPECT_EQ(UnicodeToCp437(c), std::nullopt) << std::hex << static_cast<unsigned>(c);
  }
}

TEST(Cp437, Utf8Lengths) {
  std::string out;
  AppendUtf8(out, 0x7f);
  AppendUtf8(out, 0x80);
  AppendUtf8(out, 0x7ff);
  AppendUtf8(out, 0x800);
  AppendUtf8(out, 0xffff);
  AppendUtf8(out, 0x10000);
  AppendUtf8(out, 0x10ffff);
  EXPECT_EQ(out, "\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf");
}

}  // namespace
