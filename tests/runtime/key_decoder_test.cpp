// The key decoder, as one table of byte strings and the keys they give.
// Every case is fed whole, one byte at a time, and split in two at every
// point, so that a decoder that forgets its state between Feed calls fails.
#include "runtime/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Keys = std::vector<std::uint8_t>;

struct KeyCase {
  const char* name;
  std::string bytes;
  Keys keys;
  bool expire = false;  // Expire() after the bytes, as when no more come in time
};

// Test names and failures show the case by its name.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

Keys Drain(KeyDecoder& decoder) {
  Keys keys;
  while (auto key = decoder.Next()) keys.push_back(*key);
  return keys;
}

const std::vector<KeyCase>& Cases() {
  static const std::vector<KeyCase> cases = {
      {"Ascii", "aZ 9~", {'a', 'Z', ' ', '9', '~'}},
      {"EnterIsCr", "\r", {13}},
      {"EnterIsLf", "\n", {13}},
      {"CrLfIsOneEnter", "a\r\nb", {'a', 13, 'b'}},
      {"TwoCrAreTwoEnters", "\r\r", {13, 13}},
      {"TwoLfAreTwoEnters", "\n\n", {13, 13}},
      {"LfCrAreTwoEnters", "\n\r", {13, 13}},
      {"CrLfLfAreTwoEnters", "\r\n\n", {13, 13}},
      {"CrLfCrLfAreTwoEnters", "\r\n\r\n", {13, 13}},
      {"BackspaceIsDel", "\x7f", {8}},
      {"BackspaceIsBs", "\b", {8}},
      {"ControlBytesPass", std::string("\x01\x03\x07\x09\x0b\x11\x13\x1a\x1f"), {1, 3, 7, 9, 11, 17, 19, 26, 31}},
      {"Utf8ToCp437",
       "\u00e9\u00fc\u00c7\u2591\u2588\u00df\u03c0\u2302",
       {0x82, 0x81, 0x80, 0xB0, 0xDB, 0xE1, 0xE3, 0x7F}},
      {"FourByteBetweenAscii", "a\U0001F600b", {'a', 'b'}},
      {"CharacterWithoutCp437CodeIsIgnored", "a\u20acb\u4e2dc", {'a', 'b', 'c'}},
      // A control code's glyph (the arrow of 27, the note of 13) is typed
      // text, not the key: it gives no key, starts no escape sequence, and
      // what follows is read as plain keys.
      {"ControlGlyphsGiveNoKey", "\u2190\u266a\u263ax", {'x'}},
      {"ArrowGlyphStartsNoSequence", "\u2190[A", {'[', 'A'}},
      {"CsiArrows", "\x1b[A\x1b[B\x1b[C\x1b[Dx", {'x'}},
      {"Ss3Arrows", "\x1bOA\x1bOB\x1bOC\x1bODx", {'x'}},
      {"Ss3FunctionKeys", "\x1bOP\x1bOQ\x1bOR\x1bOSx", {'x'}},
      {"Ss3WithModifier", "\x1bO2P\x1bO5Ax", {'x'}},
      {"LinuxConsoleFunctionKeys", "\x1b[[A\x1b[[Ex", {'x'}},
      {"CsiWithParameters", "\x1b[1;5C\x1b[15~\x1b[24;2~x", {'x'}},
      {"HomeAndEnd", "\x1b[H\x1b[F\x1b[1~\x1b[4~\x1bOH\x1bOFx", {'x'}},
      {"AltWithAscii", "\x1bxy", {'y'}},
      {"AltWithUtf8", "\x1b\u00e9\u00e9", {0x82}},
      {"AltWithThreeByteUtf8", "\x1b\u2591a", {'a'}},
      {"LoneEscapeAfterExpire", "\x1b", {27}, true},
      {"TwoEscapesAfterExpire", "\x1b\x1b", {27, 27}, true},
      {"ThreeEscapesAfterExpire", "\x1b\x1b\x1b", {27, 27, 27}, true},
      // Alt with a key that sends a sequence: a second Escape before it.
      {"AltArrowAfterTwoEscapes", "\x1b\x1b[Ax\x1b\x1b[5~y", {'x', 'y'}},
      {"AltSs3AfterTwoEscapes", "\x1b\x1bOPx\x1b\x1bOqy", {'x', 'y'}},
      {"EscapeThenAltArrow", "\x1b\x1b\x1b[Ax", {27, 'x'}},
      {"EscapeThenAltLetter", "\x1b\x1bxy", {27, 'y'}},
      // rxvt's Shift, Ctrl and Ctrl-Shift forms of the editing keys.
      {"RxvtModifiedKeys", "\x1b[2$a\x1b[3^b\x1b[7@c\x1b[8$d", {'a', 'b', 'c', 'd'}},
      {"ModeReportsWithDollarAreWhole", "\x1b[?1;2$ya\x1b[4;2$yb", {'a', 'b'}},
      // The keypad in application mode types what is printed on it.
      {"KeypadDigits",
       "\x1bOp\x1bOq\x1bOr\x1bOs\x1bOt\x1bOu\x1bOv\x1bOw\x1bOx\x1bOy",
       {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}},
      {"KeypadOperators", "\x1bOk\x1bOm\x1bOj\x1bOo\x1bOn\x1bOl", {'+', '-', '*', '/', '.', ','}},
      {"KeypadEnter", "5\x1bOM6", {'5', 13, '6'}},
      {"KeypadWithModifierTypesNothing", "\x1bO2p\x1bO5kx", {'x'}},
      // Reports that an earlier program may have left switched on.
      {"MouseX10",
       "\x1b[M !!a\x1b[M#\xff\xc3"
       "b\x1b[M`\x1b\x1b"
       "c",
       {'a', 'b', 'c'}},
      {"MouseSgr", "\x1b[<0;12;5Ma\x1b[<0;12;5mb\x1b[<64;300;200Mc", {'a', 'b', 'c'}},
      {"MouseUrxvt", "\x1b[32;12;5Ma\x1b[35;300;200Mb", {'a', 'b'}},
      {"FocusReports", "\x1b[Ia\x1b[Ob", {'a', 'b'}},
      {"BracketedPasteMarkers", "\x1b[200~ab\x1b[201~c", {'a', 'b', 'c'}},
      {"DeviceAttributesAnswers", "\x1b[>83;40900;0ca\x1b[?62;22cb\x1b[>0;100;0c\x1b[?1;2cc", {'a', 'b', 'c'}},
      {"UnfinishedX10MouseIsDroppedOnExpire", "\x1b[M !", {}, true},
      {"UnfinishedCsiIsDroppedOnExpire", "\x1b[1;", {}, true},
      {"UnfinishedSs3IsDroppedOnExpire", "\x1bO", {}, true},
      {"TruncatedUtf8IsDroppedOnExpire", "\xc3", {}, true},
      {"Ss3BrokenByEscape", "\x1bO\x1b[Ax", {'x'}},
      {"CsiBrokenByEscape", "\x1b[1\x1b[Ax", {'x'}},
      {"CsiBrokenByEnter", "\x1b[1\rx", {13, 'x'}},
      {"TruncatedTwoByte", "\xc3(", {'('}},
      {"TruncatedThreeByte", "\xe2\x96z", {'z'}},
      {"TruncatedThenEnter", "\xe2\x96\r", {13}},
      {"TruncatedThenUtf8", "\xe2\x96\u00e9", {0x82}},
      {"TruncatedThenEscapeSequence", "\xc3\x1b[Aa", {'a'}},
      {"OverlongTwoByte", "\xc0\257a", {'a'}},
      {"OverlongThreeByte", "\xe0\x80\257a", {'a'}},
      {"OverlongFourByte", "\xf0\x80\x80\257a", {'a'}},
      {"Surrogate", "\xed\xa0\200a", {'a'}},
      {"BeyondUnicode", "\xf4\x90\x80\200a", {'a'}},
      {"StrayContinuation", "\x80\277a", {'a'}},
      {"ByteFF", "\xff\376a", {'a'}},
  };
  return cases;
}

class KeyDecoding : public ::testing::TestWithParam<KeyCase> {};

// The pieces a case is fed in: whole, byte by byte, and each two-way split.
std::vector<std::vector<std::string>> Feedings(const std::string& bytes) {
  std::vector<std::vector<std::string>> feedings = {{bytes}};
  std::vector<std::string> single;
  for (char byte : bytes) single.emplace_back(1, byte);
  feedings.push_back(single);
  for (std::size_t at = 1; at < bytes.size(); ++at) feedings.push_back({bytes.substr(0, at), bytes.substr(at)});
  return feedings;
}

TEST_P(KeyDecoding, GivesTheKeys) {
  const KeyCase& c = GetParam();
  for (const auto& pieces : Feedings(c.bytes)) {
    SCOPED_TRACE(::testing::Message() << pieces.size() << " pieces");
    KeyDecoder decoder;
    Keys keys;
    for (const std::string& piece : pieces) {
      decoder.Feed(piece);
      Keys got = Drain(decoder);
      keys.insert(keys.end(), got.begin(), got.end());
    }
    EXPECT_EQ(decoder.Incomplete(), c.expire) << "held bytes at the end";
    if (c.expire) {
      decoder.Expire();
      EXPECT_FALSE(decoder.Incomplete());
      Keys got = Drain(decoder);
      keys.insert(keys.end(), got.begin(), got.end());
    }
    EXPECT_EQ(keys, c.keys);
    EXPECT_FALSE(decoder.HasKey());
  }
}

INSTANTIATE_TEST_SUITE_P(KeyDecoder, KeyDecoding, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<KeyCase>& parameter) {
                           return std::string(parameter.param.name);
                         });

TEST(KeyDecoder, LoneEscapeWaitsForExpire) {
  KeyDecoder decoder;
  decoder.Feed("\x1b");
  EXPECT_TRUE(decoder.Incomplete());
  EXPECT_FALSE(decoder.HasKey());
  EXPECT_EQ(decoder.Next(), std::nullopt);
  decoder.Expire();
  EXPECT_EQ(decoder.Next(), std::optional<std::uint8_t>(27));
  EXPECT_EQ(decoder.Next(), std::nullopt);
  // After the expiry the decoder is back at the start: 'A' is a plain key.
  decoder.Feed("[A");
  EXPECT_EQ(Drain(decoder), (Keys{'[', 'A'}));
}

// Answers to device attributes queries, which the kit never asks but
// something before it may have, are no keys, whole or fed in pieces.
TEST(KeyDecoder, DeviceAttributesAnswersAreNoKeys) {
  KeyDecoder decoder;
  decoder.Feed("a\x1b[>8");
  decoder.Feed("3;40900;0cb\x1b");
  EXPECT_TRUE(decoder.Incomplete());
  decoder.Feed("[?64;1;2;6;22c\x1b[?6cc");
  EXPECT_EQ(Drain(decoder), (Keys{'a', 'b', 'c'}));
}

// The keys between a paste's markers are typed keys; the decoder says
// whether it stands inside a paste, across pieces and a dropping of keys.
TEST(KeyDecoder, PasteMarkersTellWhereAPasteStands) {
  KeyDecoder decoder;
  EXPECT_FALSE(decoder.InPaste());
  decoder.Feed("\x1b[200~ab\r");
  EXPECT_TRUE(decoder.InPaste());
  EXPECT_EQ(Drain(decoder), (Keys{'a', 'b', 13}));
  decoder.Feed("c\x1b[20");
  decoder.DropKeys();
  EXPECT_TRUE(decoder.InPaste()) << "dropping keys leaves the paste begun";
  EXPECT_FALSE(decoder.HasKey());
  decoder.Feed("\x1b[201");
  EXPECT_TRUE(decoder.InPaste()) << "the end marker is not whole yet";
  decoder.Feed("~d");
  EXPECT_FALSE(decoder.InPaste());
  EXPECT_EQ(Drain(decoder), (Keys{'d'}));
  // Another key of the same form is no marker.
  decoder.Feed("\x1b[200;5~\x1b[2~");
  EXPECT_FALSE(decoder.InPaste());
}

TEST(KeyDecoder, ExpireWithNothingHeldGivesNothing) {
  KeyDecoder decoder;
  decoder.Expire();
  decoder.Feed("a");
  decoder.Expire();
  EXPECT_EQ(Drain(decoder), (Keys{'a'}));
}

TEST(KeyDecoder, KeysWaitUntilTaken) {
  KeyDecoder decoder;
  decoder.Feed("ab");
  EXPECT_EQ(decoder.Next(), std::optional<std::uint8_t>('a'));
  decoder.Feed("c");
  EXPECT_EQ(Drain(decoder), (Keys{'b', 'c'}));
}

}  // namespace
