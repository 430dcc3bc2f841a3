// The renderer, checked two ways: the exact bytes of a few renders, and a
// small terminal that interprets every output (CUP, CUF, SGR, ED 2, EL,
// BEL, the terminal type query and UTF-8 text, nothing else) and must end
// up showing the model, after long random runs of screen operations, with
// erases in the current colours and, as GNU screen's, in its own.
#include "runtime/renderer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "runtime/cp437.h"
#include "runtime/screen.h"

namespace {

// The ANSI colour numbers of the PC colours 0-7.
constexpr int kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

int ExpectedForeground(std::uint8_t pc) {
  if (pc == kTerminalColour) return 39;
  return pc < 8 ? 30 + kAnsiOfPc[pc] : 90 + kAnsiOfPc[pc - 8];
}

int ExpectedBackground(std::uint8_t pc) { return pc == kTerminalColour ? 49 : 40 + kAnsiOfPc[pc]; }

// A terminal of the given size that knows only what the renderer may send.
// Anything else, a move or a cell off its edge, or text that would depend
// on automatic wrapping, is a failure.
class TestTerminal {
 public:
  struct Shown {
    char32_t glyph = ' ';
    int foreground = 39;
    int background = 49;
  };

  // It starts out showing something else, as a terminal that was in use does.
  TestTerminal(int columns, int rows, bool erasesInColour = true)
      : columns_(columns),
        rows_(rows),
        erasesInColour_(erasesInColour),
        cells_(columns * rows, Shown{U'\u00bf', 31, 42}) {}

  void Interpret(const std::string& bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
      const auto byte = static_cast<unsigned char>(bytes[i]);
      if (byte == 0x1b) {
        i = Sequence(bytes, i);
      } else if (byte == 0x07) {
        ++bells_;
        ++i;
      } else if (byte < 0x20 || byte == 0x7f) {
        ADD_FAILURE() << "control byte " << static_cast<int>(byte) << " at " << i;
        ++i;
      } else {
        i = Text(bytes, i);
      }
    }
  }

  [[nodiscard]] const Shown& At(int column, int row) const { return cells_[(row - 1) * columns_ + column - 1]; }
  [[nodiscard]] int Column() const { return column_; }
  [[nodiscard]] int Row() const { return row_; }
  [[nodiscard]] unsigned Bells() const { return bells_; }
  [[nodiscard]] unsigned TypeQueries() const { return typeQueries_; }
  [[nodiscard]] unsigned PrimaryQueries() const { return primaryQueries_; }

 private:
  std::size_t Sequence(const std::string& bytes, std::size_t i) {
    if (i + 1 >= bytes.size() || bytes[i + 1] != '[') {
      ADD_FAILURE() << "ESC that starts no CSI sequence at " << i;
      return i + 1;
    }
    if (bytes.compare(i, 4, "\x1b[>c") == 0) {
      ++typeQueries_;
      return i + 4;
    }
    std::size_t j = i + 2;
    std::vector<int> parameters;
    std::string number;
    bool any = false;
    for (; j < bytes.size() && ((bytes[j] >= '0' && bytes[j] <= '9') || bytes[j] == ';'); ++j) {
      any = true;
      if (bytes[j] == ';') {
        parameters.push_back(number.empty() ? 0 : std::stoi(number));
        number.clear();
      } else {
        number += bytes[j];
      }
    }
    if (any) parameters.push_back(number.empty() ? 0 : std::stoi(number));
    if (j >= bytes.size()) {
      ADD_FAILURE() << "unfinished CSI sequence at " << i;
      return j;
    }
    const auto parameter = [&](std::size_t k, int otherwise) {
      return k < parameters.size() && parameters[k] != 0 ? parameters[k] : otherwise;
    };
    const char final = bytes[j];
    const std::string sequence = bytes.substr(i + 1, j - i);
    switch (final) {
      case 'H': {
        const int row = parameter(0, 1);
        const int column = parameter(1, 1);
        EXPECT_LE(parameters.size(), 2u) << sequence;
        EXPECT_TRUE(row <= rows_ && column <= columns_) << "cursor sent off the terminal: " << sequence;
        row_ = std::min(row, rows_);
        column_ = std::min(column, columns_);
        wrapPending_ = false;
        break;
      }
      case 'C': {
        EXPECT_LE(parameters.size(), 1u) << sequence;
        const int to = column_ + parameter(0, 1);
        EXPECT_LE(to, columns_) << "cursor sent past the right edge: " << sequence;
        column_ = std::min(to, columns_);
        wrapPending_ = false;
        break;
      }
      case 'm':
        if (parameters.empty()) parameters.push_back(0);
        for (int p : parameters) {
          if (p == 0) {
            foreground_ = 39;
            background_ = 49;
          } else if ((p >= 30 && p <= 37) || p == 39 || (p >= 90 && p <= 97)) {
            foreground_ = p;
          } else if ((p >= 40 && p <= 47) || p == 49) {
            background_ = p;
          } else {
            ADD_FAILURE() << "unknown SGR " << p;
          }
        }
        break;
      case 'c':
        EXPECT_TRUE(parameters.empty()) << sequence;
        ++primaryQueries_;
        break;
      case 'J':
        EXPECT_EQ(parameters, std::vector<int>{2}) << sequence;
        for (Shown& cell : cells_) cell = Erased();
        break;
      case 'K':
        EXPECT_TRUE(parameters.empty() || parameters == std::vector<int>{0}) << sequence;
        for (int c = column_; c <= columns_; ++c) Cell(c, row_) = Erased();
        break;
      default:
        ADD_FAILURE() << "unknown sequence " << sequence;
    }
    return j + 1;
  }

  std::size_t Text(const std::string& bytes, std::size_t i) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    int length = lead < 0x80 ? 1 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 0;
    if (length == 0 || i + length > bytes.size()) {
      ADD_FAILURE() << "broken UTF-8 at " << i;
      return i + 1;
    }
    char32_t glyph = length == 1 ? lead : lead & (0x7f >> length);
    for (int k = 1; k < length; ++k) glyph = (glyph << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3f);
    EXPECT_FALSE(wrapPending_) << "text relies on the terminal's automatic wrap at " << i;
    Cell(column_, row_) = Shown{glyph, foreground_, background_};
    if (column_ < columns_) {
      ++column_;
    } else {
      wrapPending_ = true;
    }
    return i + length;
  }

  Shown& Cell(int column, int row) { return cells_[(row - 1) * columns_ + column - 1]; }
  [[nodiscard]] Shown Erased() const {
    return erasesInColour_ ? Shown{' ', foreground_, background_} : Shown{' ', 39, 49};
  }

  int columns_;
  int rows_;
  bool erasesInColour_;
  std::vector<Shown> cells_;
  int column_ = 1;
  int row_ = 1;
  bool wrapPending_ = false;
  int foreground_ = 39;
  int background_ = 49;
  unsigned bells_ = 0;
  unsigned typeQueries_ = 0;
  unsigned primaryQueries_ = 0;
};

// The terminal shows the model on its top-left cells. Blanks are compared
// by their background only, the one colour a blank shows.
void ExpectShows(const TestTerminal& terminal, const Screen& screen, int columns, int rows) {
  int mismatches = 0;
  for (int row = 1; row <= std::min(rows, kRows); ++row) {
    for (int column = 1; column <= std::min(columns, kColumns); ++column) {
      const Cell& cell = screen.At(column, row);
      const TestTerminal::Shown& shown = terminal.At(column, row);
      const char32_t glyph = Cp437ToUnicode(cell.code);
      const bool same = shown.glyph == glyph && shown.background == ExpectedBackground(cell.attribute.background) &&
                        (glyph == ' ' || shown.foreground == ExpectedForeground(cell.attribute.foreground));
      if (!same && ++mismatches <= 5) {
        ADD_FAILURE() << "cell (" << column << ", " << row << ") shows U+" << std::hex
                      << static_cast<unsigned>(shown.glyph) << std::dec << " " << shown.foreground << "/"
                      << shown.background << ", the model holds code " << static_cast<int>(cell.code) << " "
                      << static_cast<int>(cell.attribute.foreground) << "/"
                      << static_cast<int>(cell.attribute.background);
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
  if (screen.CursorColumn() <= columns && screen.CursorRow() <= rows) {
    EXPECT_EQ(terminal.Column(), screen.CursorColumn());
    EXPECT_EQ(terminal.Row(), screen.CursorRow());
  }
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

Screen YellowOnBlue() {
  Screen screen;
  screen.SetForeground(14);
  screen.SetBackground(1);
  screen.Clear();
  return screen;
}

TEST(Renderer, FirstRenderOfYellowOnBlue) {
  Screen screen = YellowOnBlue();
  screen.MoveCursor(3, 2);
  screen.Write("HELLO");
  screen.MoveCursor(10, 20);
  screen.Write("WORLD");
  Renderer renderer;
  std::string out;
  renderer.Render(screen, out);
  EXPECT_EQ(out.rfind("\x1b[93;44m", 0), 0u) << out;
  EXPECT_EQ(Count(out, "\x1b[2J"), 1u);
  EXPECT_NE(out.find("HELLO"), std::string::npos);
  EXPECT_NE(out.find("WORLD"), std::string::npos);
  TestTerminal terminal(80, 25);
  terminal.Interpret(out);
  ExpectShows(terminal, screen, 80, 25);
}

TEST(Renderer, UnchangedScreenSendsNothing) {
  Screen screen = YellowOnBlue();
  screen.Write("text");
  Renderer renderer;
  std::string out;
  renderer.Render(screen, out);
  std::string again;
  renderer.Render(screen, again);
  EXPECT_EQ(again, "");
}

TEST(Renderer, OneCharacterAtTheCursorIsOneByte) {
  Screen screen = YellowOnBlue();
  screen.MoveCursor(5, 5);
  Renderer renderer;
  std::string out;
  renderer.Render(screen, out);
  for (char c : std::string("xy z")) {
    screen.Write(c);
    std::string next;
    renderer.Render(screen, next);
    EXPECT_EQ(next, std::string(1, c));
  }
}

TEST(Renderer, BellIsOneBel) {
  Screen screen = YellowOnBlue();
  Renderer renderer;
  std::string out;
  renderer.Render(screen, out);
  screen.Write('\a');
  std::string next;
  renderer.Render(screen, next);
  EXPECT_EQ(next, "\a");
}

TEST(Renderer, CodesAreSentAsGlyphs) {
  Screen screen = YellowOnBlue();
  std::string codes;
  for (int code = 0; code < 256; ++code) {
    if (code != 7 && code != 8 && code != 10 && code != 13) codes += static_cast<char>(code);
  }
  screen.Write(codes);
  screen.MoveCursor(1, 10);
  screen.Write("\x82\x1b\x7f\x01");
  Renderer renderer;
  std::string out;
  renderer.Render(screen, out);
  EXPECT_NE(out.find("\u00e9\u2190\u2302\u263a"), std::string::npos);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto byte = static_cast<unsigned char>(out[i]);
    if (byte == 0x1b) {
      EXPECT_TRUE(i + 1 < out.size() && out[i + 1] == '[') << "ESC at " << i << " starts no CSI";
    } else {
      EXPECT_TRUE(byte >= 0x20 && byte != 0x7f) << "control byte " << static_cast<int>(byte) << " at " << i;
    }
  }
  TestTerminal terminal(80, 25);
  terminal.Interpret(out);
  ExpectShows(terminal, screen, 80, 25);
}

TEST(Renderer, TerminalColoursUseDefaultOrReset) {
  Screen screen;
  screen.Write("plain");
  Renderer renderer;
  std::string out;
  renderer.Render(screen, out);
  for (std::size_t at = out.find("\x1b["); at != std::string::npos; at = out.find("\x1b[", at + 1)) {
    const std::size_t end = out.find_first_of("HCmJK", at + 2);
    ASSERT_NE(end, std::string::npos);
    if (out[end] != 'm') continue;
    const std::string sgr = out.substr(at, end - at + 1);
    EXPECT_TRUE(sgr == "\x1b[m" || sgr == "\x1b[0m" || sgr == "\x1b[39;49m" || sgr == "\x1b[49;39m")
        << "SGR " << sgr.substr(1);
  }
  TestTerminal terminal(80, 25);
  terminal.Interpret(out);
  ExpectShows(terminal, screen, 80, 25);
  EXPECT_EQ(terminal.At(1, 1).foreground, 39);
  EXPECT_EQ(terminal.At(1, 1).background, 49);
}

constexpr const char* kTypeQuery = "\x1b[>c\x1b[c";
constexpr int kGnuScreenType = 83;

// The terminal is asked once who it is, as soon as a frame has blanks of a
// colour that an erase may not give; never when the caller knows.
TEST(Renderer, AsksTheTerminalTypeOnceForColouredBlanks) {
  Renderer renderer;
  Screen screen;
  screen.Write("plain");
  std::string out;
  renderer.AskTerminalType(screen, out);
  EXPECT_EQ(out, "") << "a screen in the terminal's colours needs no answer";
  EXPECT_FALSE(renderer.AwaitingTerminalType());
  screen = YellowOnBlue();
  renderer.AskTerminalType(screen, out);
  EXPECT_EQ(out, kTypeQuery);
  EXPECT_TRUE(renderer.AwaitingTerminalType());
  out.clear();
  renderer.AskTerminalType(screen, out);
  EXPECT_EQ(out, "") << "asked again";
  renderer.SetTerminalType(41);
  EXPECT_TRUE(renderer.AwaitingTerminalType()) << "the primary answer is still to come";
  renderer.PrimaryAttributesAnswered();
  EXPECT_FALSE(renderer.AwaitingTerminalType());

  Renderer told;
  told.SetErasesInColour(true);
  told.AskTerminalType(YellowOnBlue(), out);
  EXPECT_EQ(out, "");
  EXPECT_FALSE(told.AwaitingTerminalType());
}

// The first frame assumes erases in colour; GNU screen's answer repaints
// the blanks that its erases left in the terminal's own colours, and any
// other answer changes nothing.
TEST(Renderer, AnswerOfGnuScreenRepaintsTheBlanks) {
  Screen screen = YellowOnBlue();
  screen.MoveCursor(3, 2);
  screen.Write("HELLO");
  screen.MoveCursor(40, 12);
  Renderer renderer;
  TestTerminal terminal(80, 25, false);
  std::string out;
  renderer.AskTerminalType(screen, out);
  renderer.Render(screen, out);
  terminal.Interpret(out);
  EXPECT_EQ(terminal.TypeQueries(), 1u);
  EXPECT_EQ(terminal.PrimaryQueries(), 1u);
  EXPECT_EQ(terminal.At(1, 1).background, 49) << "the fault this is about";
  renderer.SetTerminalType(kGnuScreenType);
  out.clear();
  renderer.Render(screen, out);
  terminal.Interpret(out);
  ExpectShows(terminal, screen, 80, 25);
  // Blanks in the terminal's colours may still be erased; blue ones are
  // written out.
  const auto twoKinds = [](bool withText) {
    Screen mixed;
    mixed.MoveCursor(1, 20);
    if (withText) mixed.Write("in the terminal's colours");
    mixed.SetForeground(14);
    mixed.SetBackground(1);
    mixed.MoveCursor(1, 2);
    mixed.ClearToEndOfLine();
    if (withText) mixed.Write("blue");
    return mixed;
  };
  for (const bool withText : {true, false}) {
    screen = twoKinds(withText);
    out.clear();
    renderer.Render(screen, out);
    terminal.Interpret(out);
    ExpectShows(terminal, screen, 80, 25);
  }
  EXPECT_NE(out.find("\x1b[K"), std::string::npos) << out;

  // Another type, or only the primary answer, as from a terminal that
  // ignores the secondary query: erases in colour, nothing to repaint.
  for (const int type : {-1, 0, 1, 41, 65, 84}) {
    Renderer other;
    out.clear();
    other.AskTerminalType(screen, out);
    other.Render(screen, out);
    if (type >= 0) other.SetTerminalType(type);
    other.PrimaryAttributesAnswered();
    out.clear();
    other.Render(screen, out);
    EXPECT_EQ(out, "") << "type " << type;
    EXPECT_FALSE(other.AwaitingTerminalType());
  }
}

// Every cell differs from its neighbours in code or colour, so that any
// cell the renderer draws in the wrong place shows.
void FillDistinct(Screen& screen) {
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      if (column == kColumns && row == kRows) continue;  // no scroll
      screen.MoveCursor(column, row);
      screen.SetForeground((column + row) % 16);
      screen.SetBackground(row % 8);
      screen.Write(static_cast<char>(33 + (column * 7 + row * 3) % 200));
    }
  }
}

TEST(Renderer, SmallerTerminalGetsOnlyItsCells) {
  Screen screen;
  FillDistinct(screen);
  screen.MoveCursor(70, 22);
  Renderer renderer;
  renderer.SetSize(60, 20);
  TestTerminal terminal(60, 20);
  std::string out;
  renderer.Render(screen, out);
  terminal.Interpret(out);
  ExpectShows(terminal, screen, 60, 20);
  // The cursor inside the terminal again, and a change on its last column.
  screen.MoveCursor(60, 20);
  screen.Write('#');
  screen.MoveCursor(59, 20);
  out.clear();
  renderer.Render(screen, out);
  terminal.Interpret(out);
  ExpectShows(terminal, screen, 60, 20);
}

TEST(Renderer, InvalidateRedrawsEverything) {
  Screen screen;
  FillDistinct(screen);
  Renderer renderer;
  std::string out;
  renderer.Render(screen, out);
  renderer.Invalidate();
  // A terminal that forgot everything must show the model after one render.
  TestTerminal terminal(80, 25);
  out.clear();
  renderer.Render(screen, out);
  terminal.Interpret(out);
  ExpectShows(terminal, screen, 80, 25);
}

// Random screen operations, rendered now and then onto one terminal.
void RunRandomOperations(unsigned seed, int columns, int rows, bool erasesInColour = true) {
  std::mt19937 random(seed);
  const auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  Screen screen;
  Renderer renderer;
  renderer.SetSize(columns, rows);
  if (!erasesInColour) renderer.SetTerminalType(kGnuScreenType);
  TestTerminal terminal(columns, rows, erasesInColour);
  unsigned bells = 0;
  unsigned bellsBefore = 0;
  for (int round = 0; round < 400; ++round) {
    const int operations = 1 + below(6);
    for (int k = 0; k < operations; ++k) {
      switch (below(20)) {
        case 0:
          screen.Clear();
          break;
        case 1:
        case 2:
          screen.MoveCursor(below(84) - 1, below(28) - 1);
          break;
        case 3:
          screen.ClearToEndOfLine();
          break;
        case 4:
          screen.SetForeground(below(16));
          break;
        case 5:
          screen.SetBackground(below(8));
          break;
        case 6: {
          // Long runs of one character, blanks included, for the erases.
          screen.Write(std::string(static_cast<std::size_t>(below(100)),
                                   below(3) == 0 ? ' ' : static_cast<char>('a' + below(3))));
          break;
        }
        default: {
          std::string text;
          const int length = below(12);
          for (int n = 0; n < length; ++n) {
            const int kind = below(10);
            text += static_cast<char>(kind == 0   ? below(32)
                                      : kind == 1 ? 128 + below(128)
                                      : kind == 2 ? ' '
                                                  : 'A' + below(4));
          }
          screen.Write(text);
        }
      }
    }
    std::string out;
    renderer.Render(screen, out);
    terminal.Interpret(out);
    SCOPED_TRACE(::testing::Message() << "seed " << seed << ", round " << round);
    ExpectShows(terminal, screen, columns, rows);
    // Bells since the last render ring once.
    EXPECT_EQ(terminal.Bells(), bells + (screen.Bells() != bellsBefore ? 1u : 0u));
    bells = terminal.Bells();
    bellsBefore = screen.Bells();
    // The renderer knows exactly what it sent: nothing is left to send.
    std::string again;
    renderer.Render(screen, again);
    EXPECT_EQ(again, "");
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(Renderer, RandomOperationsShowTheModel) {
  for (unsigned seed : {1u, 2u, 3u, 4u, 5u}) RunRandomOperations(seed, 80, 25);
}

TEST(Renderer, RandomOperationsOnASmallerTerminal) {
  for (unsigned seed : {11u, 12u}) RunRandomOperations(seed, 60, 20);
}

TEST(Renderer, RandomOperationsOnAWiderTerminal) { RunRandomOperations(21u, 100, 30); }

TEST(Renderer, RandomOperationsWithoutColouredErases) {
  for (unsigned seed : {31u, 32u}) RunRandomOperations(seed, 80, 25, false);
  RunRandomOperations(33u, 60, 20, false);
}

}  // namespace
