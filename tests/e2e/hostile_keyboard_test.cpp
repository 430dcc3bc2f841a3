// The keyboard is outside input too: a paste of any length, or bytes that
// no key sends, must leave CREDITME's screen as it draws it, keep at most
// 126 characters, and leave line input working.
#include <sys/types.h>

#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "creditme_screens.h"
#include "pty_harness.h"

namespace {

using creditme::EnterValue;
using creditme::kPrompts;
using creditme::kQuestion;
using creditme::kReviewColumn;
using creditme::kValueColumn;
using creditme::Options;
using creditme::RecordBytes;
using creditme::Values;
using creditme::WaitForEntryScreen;
using creditme::YellowOnBlue;
using e2e::PtySession;
using test_support::ScratchDirectory;

constexpr std::size_t kKept = 126;
constexpr int kPromptRow = kPrompts[0].row;
// Of the kept characters, those on the prompt's row (columns 35-80).
constexpr std::size_t kOnPromptRow = 80 - kValueColumn + 1;
constexpr long kMemoryBoundKib = 16 * 1024;

// Sends `bytes` in pieces, reading the program's output after each, so that
// neither direction of the pty fills up while the program works through
// them.
testing::AssertionResult SendInPieces(PtySession& term, std::string_view bytes, std::size_t piece) {
  while (!bytes.empty()) {
    const std::string_view next = bytes.substr(0, piece);
    if (auto sent = term.Send(next); !sent) return sent;
    bytes.remove_prefix(next.size());
    term.Pump();
  }
  return testing::AssertionSuccess();
}

testing::AssertionResult AtFirstPrompt(PtySession& term) {
  if (auto shown = WaitForEntryScreen(term); !shown) return shown;
  return term.WaitUntil(
      [&] {
        return term.Cursor() == std::pair{kValueColumn, kPromptRow};
      },
      "the cursor at the first prompt");
}

// Rows 1 to 10 up to the value, and rows 12 to 25, as the entry draws
// them: nothing typed may have moved, covered or recoloured them.
testing::AssertionResult EntryIntact(const PtySession& term) {
  const test_support::ExpectedScreen entry = test_support::ExpectedEntry();
  for (int row = 1; row < kPromptRow; ++row) {
    if (term.Row(row) != entry.Row(row)) {
      return testing::AssertionFailure() << "row " << row << " changed\n" << term.Describe();
    }
  }
  const std::string prompt = " " + std::string(kPrompts[0].text);
  if (term.Text(1, kPromptRow, kValueColumn - 1) != prompt) {
    return testing::AssertionFailure() << "the prompt changed\n" << term.Describe();
  }
  for (int row = kPromptRow + 2; row <= 25; ++row) {
    if (!term.Row(row).empty())
      return testing::AssertionFailure() << "row " << row << " is written\n" << term.Describe();
  }
  if (testing::AssertionResult colours = YellowOnBlue(term); !colours) return colours;
  if (!term.Title().empty()) return testing::AssertionFailure() << "the title became \"" << term.Title() << "\"";
  if (!term.OnAlternateScreen()) return testing::AssertionFailure() << "the alternate screen was left";
  return testing::AssertionSuccess();
}

// The cell just before the cursor, on the row above when it wrapped.
std::string BeforeCursor(const PtySession& term) {
  const auto [column, row] = term.Cursor();
  return column > 1 ? term.Text(column - 1, row, 1) : term.Text(80, row - 1, 1);
}

testing::AssertionResult FinishAndConfirm(PtySession& term, std::size_t fromField, const Values& values) {
  for (std::size_t field = fromField; field < values.size(); ++field) {
    if (auto entered = EnterValue(term, field, values[field]); !entered) return entered;
  }
  if (auto asked = term.WaitForText(kQuestion.text, kQuestion.column, kQuestion.row); !asked) return asked;
  if (auto sent = term.Send("Y\r"); !sent) return sent;
  return term.WaitForExit();
}

// --- Pastes ---

// Characters typed as UTF-8, each with the CP437 code it is kept as. The
// screen shows each as typed.
struct Typed {
  std::string_view utf8;
  char code;
};

struct PasteCase {
  const char* name;
  std::vector<Typed> alphabet;
};

void PrintTo(const PasteCase& c, std::ostream* out) { *out << c.name; }

std::vector<Typed> PrintableAscii() {
  static const std::string kChars = [] {
    std::string chars;
    for (char c = '!'; c <= '~'; ++c) chars += c;
    return chars;
  }();
  std::vector<Typed> out;
  for (std::size_t i = 0; i < kChars.size(); ++i) out.push_back({std::string_view{kChars}.substr(i, 1), kChars[i]});
  return out;
}

// One, two and three bytes long, so that pieces of the paste end inside a
// character; ⌂ is kept as 0x7F, which is a character here and no Backspace.
const std::vector<Typed> kCp437Mix = {
    {"\xC3\xA9", '\x82'},
    {"\xE2\x96\x91", '\xB0'},
    {"x", 'x'},
    {"\xC3\xBC", '\x81'},
    {"\xE2\x94\x82", '\xB3'},
    {"\xCE\xB1", '\xE0'},
    {"7", '7'},
    {"\xC2\xA3", '\x9C'},
    {"\xE2\x95\x90", '\xCD'},
    {"\xC3\x87", '\x80'},
    {"\xE2\x8C\x82", '\x7F'},
    {"\xC3\x9F", '\xE1'},
    {"\xE2\x89\x88", '\xF7'},
    {"\xC2\xBD", '\xAB'},
    {" ", ' '},
};

const PasteCase kPasteCases[] = {
    {"MegabyteOfPrintableAscii", PrintableAscii()},
    {"MegabyteOfCp437Characters", kCp437Mix},
};

class HostilePaste : public testing::TestWithParam<PasteCase> {};

// More than a megabyte without a line end, pasted into the first prompt:
// the first 126 characters are kept, 46 on the prompt's row and 80 on the
// next, the rest goes, and the line is still edited and ended as usual.
TEST_P(HostilePaste, KeepsThe126FirstCharactersAndTheLineStillWorks) {
  const std::vector<Typed>& alphabet = GetParam().alphabet;
  std::string paste;
  std::vector<Typed> first;  // the characters that are kept
  for (std::size_t i = 0; paste.size() < (1U << 20); ++i) {
    const Typed& typed = alphabet[i % alphabet.size()];
    paste += typed.utf8;
    if (first.size() < kKept) first.push_back(typed);
  }
  std::string onPromptRow, onNextRow, reviewFirst, reviewSecond, stored;
  for (std::size_t i = 0; i < kKept; ++i) {
    (i < kOnPromptRow ? onPromptRow : onNextRow) += first[i].utf8;
    (i < 71 ? reviewFirst : reviewSecond) += first[i].utf8;  // the review starts at column 10
    stored += first[i].code;
  }

  ScratchDirectory dir;
  PtySession term;
  ASSERT_TRUE(term.Start(Options(dir)));
  ASSERT_TRUE(AtFirstPrompt(term));
  ASSERT_TRUE(SendInPieces(term, paste, 4093));  // a prime: pieces end at every offset of a character

  auto keptShown = [&](std::pair<int, int> cursor) {
    return term.Text(kValueColumn, kPromptRow, static_cast<int>(kOnPromptRow)) == onPromptRow &&
           term.Text(1, kPromptRow + 1, 80) == onNextRow && term.Cursor() == cursor;
  };
  ASSERT_TRUE(term.WaitUntil([&] { return keptShown({1, kPromptRow + 2}); }, "the 126 kept characters"));
  EXPECT_TRUE(EntryIntact(term));
  EXPECT_TRUE(e2e::OnlyTextAndEscapes(term.Raw()));
  const long peakKib = term.PeakMemoryKib();
  EXPECT_GT(peakKib, 0);
  EXPECT_LT(peakKib, kMemoryBoundKib) << "peak resident memory, KiB";

  // Still responsive: Backspace takes the last one off, and it comes back.
  ASSERT_TRUE(term.Send("\x7F"));
  ASSERT_TRUE(term.WaitUntil(
      [&] {
        return term.Text(80, kPromptRow + 1, 1) == " " && term.Cursor() == std::pair{80, kPromptRow + 1};
      },
      "the last character erased"));
  ASSERT_TRUE(term.Send(first.back().utf8));
  ASSERT_TRUE(term.WaitUntil([&] { return keptShown({1, kPromptRow + 2}); }, "the last character typed again"));
  ASSERT_TRUE(term.Send("\r"));

  const Values rest = {"", "1 Paste Lane", "Clipboard City", "555-0126"};
  ASSERT_TRUE(EnterValue(term, 1, rest[1]));
  ASSERT_TRUE(EnterValue(term, 2, rest[2]));
  ASSERT_TRUE(EnterValue(term, 3, rest[3]));
  ASSERT_TRUE(term.WaitForText(kQuestion.text, kQuestion.column, kQuestion.row));
  EXPECT_EQ(term.Text(kReviewColumn, kPromptRow, 71), reviewFirst) << "the review shows the whole value";
  EXPECT_EQ(term.Text(1, kPromptRow + 1, 55), reviewSecond);
  ASSERT_TRUE(term.Send("Y\r"));
  ASSERT_TRUE(term.WaitForExit());
  EXPECT_TRUE(term.ExitedWith(0));

  const std::string written = e2e::ReadFileBytes(dir / "SPONSOR");
  EXPECT_EQ(written.substr(0, written.find("\r\n")), stored) << "the first line is the 126 first characters";
  EXPECT_EQ(written, RecordBytes({stored, rest[1], rest[2], rest[3]}));
  EXPECT_TRUE(term.TerminalRestored());
}

INSTANTIATE_TEST_SUITE_P(hostile, HostilePaste, testing::ValuesIn(kPasteCases),
                         [](const testing::TestParamInfo<PasteCase>& param) { return param.param.name; });

// --- Noise ---

// A mark that nothing in the noise can type: ▓, code 0xB2.
constexpr std::string_view kMark = "\xE2\x96\x93";

// Bytes from a fixed seed, without the keys the terminal turns into signals
// (Ctrl-C, Ctrl-Z, Ctrl-\), without CR and LF, so that no line ends, and
// without the mark. The glyph of code 13 (♪) may stay: it gives no key.
std::string RandomBytes(std::size_t count) {
  std::mt19937 generator(0x5EED1E55);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string out;
  while (out.size() < count) {
    const char c = static_cast<char>(byte(generator));
    if (c == '\x03' || c == '\x1A' || c == '\x1C' || c == '\r' || c == '\n') continue;
    out += c;
    if (out.ends_with(kMark)) out.pop_back();
  }
  return out;
}

// Each piece after a printable character or two, over and over.
std::string Repeated(const std::vector<std::string>& pieces, int times) {
  std::string out;
  for (int round = 0; round < times; ++round) {
    for (std::size_t i = 0; i < pieces.size(); ++i)
      out += std::string(1 + (round + i) % 2, static_cast<char>('a' + i % 26)) + pieces[i];
  }
  return out;
}

std::string BrokenEscapeSequences() {
  return Repeated(
      {
          "\x1b[",
          "\x1b[1;5",
          "\x1b[" + std::string(40, '9') + "~",  // longer than any key's
          "\x1b[[",
          "\x1b[[A",
          "\x1bO",
          "\x1bO2",
          "\x1bO\x7F",
          "\x1b\x01",
          "\x1b\x1b",
          "\x1b\x1b[",
          "\x1b[\x80",
          "\x1b[1\xC3\xA9",
          "\x1b\xC3\xA9",  // Alt with a character
          "\x1b]0;pwned\x07",
          "\x1b]2;pwned\x1b\\",
          "\x1bP1$qm\x1b\\",
          "\x1b_apc\x1b\\",
          "\x1b[?1049l",
          "\x1b[2J",
          "\x1b[31m",
          "\x1b[6n",
          "\033c",
          "\23331m",
      },
      40);
}

std::string BrokenUtf8() {
  return Repeated(
      {
          "\xC0\xAF", "\xC1\xBF", "\xE0\x80\xAF", "\xF0\x80\x80\xAF",  // overlong
          "\x80", "\xBF", "\x80\x80\x80",                              // lone continuations
          "\xFF", "\xFE", "\xF8\x88\x80\x80\x80",                      // never in UTF-8
          "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80",      // surrogate, beyond U+10FFFF
          "\xE2\x96", "\xF0\x9F\x98", "\xC3",                          // cut short
          "\xF0\x9F\x98\x80", "\xE2\x82\xAC",                          // whole, but not in CP437
      },
      60);
}

struct NoiseCase {
  const char* name;
  std::string bytes;
};

void PrintTo(const NoiseCase& c, std::ostream* out) { *out << c.name; }

const NoiseCase kNoiseCases[] = {
    {"RandomBytes", RandomBytes(48 * 1024)},
    {"BrokenEscapeSequences", BrokenEscapeSequences()},
    {"BrokenUtf8", BrokenUtf8()},
};

class HostileNoise : public testing::TestWithParam<NoiseCase> {};

TEST_P(HostileNoise, LeavesTheScreenIntactAndLineInputWorking) {
  const std::string& noise = GetParam().bytes;
  ASSERT_EQ(noise.find(kMark), std::string::npos);
  ASSERT_EQ(noise.find_first_of("\r\n\x03\x1A\x1C"), std::string::npos);

  ScratchDirectory dir;
  PtySession term;
  ASSERT_TRUE(term.Start(Options(dir)));
  ASSERT_TRUE(AtFirstPrompt(term));
  ASSERT_TRUE(SendInPieces(term, noise, 1021));
  // A whole sequence ends whatever the noise left half done, Ctrl-S makes
  // room on a full line, and the mark shows once all before it is taken.
  ASSERT_TRUE(term.Send("\x1b[0m\x13" + std::string(kMark)));
  ASSERT_TRUE(term.WaitUntil([&] { return BeforeCursor(term) == kMark; }, "the mark after the noise"));
  ASSERT_FALSE(term.Ended()) << term.Describe();

  EXPECT_TRUE(EntryIntact(term));
  const auto [column, row] = term.Cursor();
  EXPECT_LE((row - kPromptRow) * 80 + column - kValueColumn, static_cast<int>(kKept)) << "at most 126 are kept";
  EXPECT_TRUE(e2e::OnlyTextAndEscapes(term.Raw()));

  // Escape alone, taken as the key once nothing follows it for a while,
  // clears the line: nothing else is left to clear it.
  ASSERT_TRUE(term.Send("\x1b"));
  ASSERT_TRUE(term.WaitUntil(
      [&] {
        return term.Text(kValueColumn, kPromptRow, static_cast<int>(kOnPromptRow)) == std::string(kOnPromptRow, ' ') &&
               term.Row(kPromptRow + 1).empty() && term.Cursor() == std::pair{kValueColumn, kPromptRow};
      },
      "the line cleared by Escape"));

  const Values values = {"Nora Noise", "12 Static Road", "Hiss, NV 89001", "555-0199"};
  ASSERT_TRUE(FinishAndConfirm(term, 0, values));
  EXPECT_TRUE(term.ExitedWith(0));
  EXPECT_EQ(e2e::ReadFileBytes(dir / "SPONSOR"), RecordBytes(values));
  EXPECT_EQ(e2e::SnapshotDirectory(dir.Path()).size(), 1U) << "nothing but SPONSOR is left";
  EXPECT_EQ(term.Title(), "");
  EXPECT_TRUE(term.TerminalRestored());
}

INSTANTIATE_TEST_SUITE_P(hostile, HostileNoise, testing::ValuesIn(kNoiseCases),
                         [](const testing::TestParamInfo<NoiseCase>& param) { return param.param.name; });

}  // namespace
