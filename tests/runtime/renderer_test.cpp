// The renderer, checked two ways: the exact bytes of a few renders, and the
// strict model terminal (tests/support/model_terminal.h), which interprets
// every output and must end up showing the model, after long random runs of
// screen operations, with erases in the current colours, as GNU screen's
// in its own, and as the Linux console's without the foreground's
// intensity.
#include "runtime/renderer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "runtime/screen.h"
#include "tests/support/model_terminal.h"

namespace {

using test_support::ModelTerminal;

// The strict model terminal takes the bytes and must end up showing the
// screen on its top-left cells.
void ExpectShows(ModelTerminal& terminal, const std::string& out, const Screen& screen) {
  ASSERT_TRUE(terminal.Take(out)) << terminal.Failure();
  EXPECT_EQ(terminal.Differences(screen), "");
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

// Text and blanks, with the cursor on a blank: what a terminal's answer
// about its erases may change.
Screen HelloWithTheCursorOnABlank() {
  Screen screen = YellowOnBlue();
  screen.MoveCursor(3, 2);
  screen.Write("HELLO");
  screen.MoveCursor(40, 12);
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
  ModelTerminal terminal(80, 25);
  ExpectShows(terminal, out, screen);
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

// Between two changed cells, the unchanged ones are written again where
// that is no longer than a move past them (ESC [ n C).
TEST(Renderer, WritesThroughAFewUnchangedCellsWhereNoLongerThanAMove) {
  const struct {
    std::string between;  // codes of the unchanged cells
    std::string sent;     // what goes out between the changed two
  } cases[] = {
      {" ", " "},
      {"xyz", "xyz"},
      {"wxyz", "\x1b[4C"},
      {"\xB0", "\xE2\x96\x91"},    // one glyph of three bytes
      {"\xB0\xB0", "\x1b[2C"},     // six bytes, against four
      {"x\xB0", "x\xE2\x96\x91"},  // four bytes, as the move
      {"\xB0x\xB0", "\x1b[3C"},
  };
  for (const auto& c : cases) {
    Screen screen = YellowOnBlue();
    screen.MoveCursor(10, 5);
    screen.Write("a" + c.between + "b");
    Renderer renderer;
    std::string out;
    renderer.Render(screen, out);
    screen.MoveCursor(10, 5);
    screen.Write('A');
    screen.MoveCursor(11 + static_cast<int>(c.between.size()), 5);
    screen.Write('B');
    screen.MoveCursor(1, 1);
    std::string next;
    renderer.Render(screen, next);
    EXPECT_EQ(next, "\x1b[5;10HA" + c.sent + "B\x1b[H") << c.between;
  }
}

// The clear takes the colours of the blank most cells have, counted in the
// rows of text too.
TEST(Renderer, ClearsInTheColoursOfTheMostCommonBlank) {
  const struct {
    const char* name;
    int blueRows;          // the first rows, blank from end to end; the rest are red
    bool redRowsHaveText;  // a glyph at the start of each red row
    int expected;          // background
  } cases[] = {
      {"more whole rows of blue", 13, false, 1},
      {"more whole rows of red", 12, false, 4},
      {"more red in rows of text", 10, true, 4},  // 15 x 79 red blanks against 800 blue
      {"more blue beside rows of text", 20, true, 1},
  };
  for (const auto& c : cases) {
    Screen screen;
    for (int row = 1; row <= kRows; ++row) {
      const bool blue = row <= c.blueRows;
      screen.SetBackground(blue ? 1 : 4);
      screen.MoveCursor(1, row);
      screen.ClearToEndOfLine();
      if (!blue && c.redRowsHaveText) screen.Write('x');
    }
    EXPECT_EQ(Renderer::MostCommonBlank(screen).background, c.expected) << c.name;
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
  ModelTerminal terminal(80, 25);
  ExpectShows(terminal, out, screen);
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
  ModelTerminal terminal(80, 25);
  ExpectShows(terminal, out, screen);
  EXPECT_EQ(terminal.At(1, 1).pen, test_support::Pen{});
}

using Erases = Renderer::Erases;

// Until told, erases are taken to fill in colour; told that they leave the
// terminal's own colours, as GNU screen's do, the renderer repaints the
// blanks they left, and being told the same again changes nothing.
TEST(Renderer, ErasesInOwnColoursRepaintTheBlanks) {
  Screen screen = HelloWithTheCursorOnABlank();
  Renderer renderer;
  ModelTerminal terminal(80, 25, false);
  std::string out;
  renderer.Render(screen, out);
  ASSERT_TRUE(terminal.Take(out)) << terminal.Failure();
  EXPECT_EQ(terminal.TypeQueries() + terminal.PrimaryQueries(), 0u) << "the terminal is asked nothing";
  EXPECT_EQ(terminal.At(1, 1).pen.background, -1) << "the fault this is about";
  renderer.SetErases(Erases::kInOwnColours);
  out.clear();
  renderer.Render(screen, out);
  ExpectShows(terminal, out, screen);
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
    ExpectShows(terminal, out, screen);
  }
  EXPECT_NE(out.find("\x1b[K"), std::string::npos) << out;

  renderer.SetErases(Erases::kInOwnColours);
  out.clear();
  renderer.Render(screen, out);
  EXPECT_EQ(out, "") << "told again, nothing to repaint";
}

// The Linux console's erases drop the foreground's intensity, so yellow
// blanks come out brown, and so does its cursor on them; told so, the
// renderer writes them out, still erases blanks of a foreground without
// intensity, and dims a bright foreground by ESC [ 22 m, which the
// console's ESC [ 3x m does not do.
TEST(Renderer, ErasesDroppingIntensityRepaintBrightBlanks) {
  Screen screen = HelloWithTheCursorOnABlank();
  Renderer renderer;
  ModelTerminal terminal(80, 25, ModelTerminal::Kind::kLinuxConsole);
  std::string out;
  renderer.Render(screen, out);
  ASSERT_TRUE(terminal.Take(out)) << terminal.Failure();
  EXPECT_EQ(terminal.At(40, 12).pen, (test_support::Pen{3, 4})) << "the fault this is about: brown on blue";
  EXPECT_NE(terminal.Differences(screen), "");
  renderer.SetErases(Erases::kDroppingIntensity);
  out.clear();
  renderer.Render(screen, out);
  ExpectShows(terminal, out, screen);
  EXPECT_EQ(terminal.At(40, 12).pen, (test_support::Pen{11, 4}));

  // Screens that go from bright foregrounds to others, each drawn over the
  // last and on a console that knows nothing yet.
  const auto write = [](Screen& on, int column, int row, int foreground, int background, const char* text) {
    on.MoveCursor(column, row);
    on.SetForeground(static_cast<std::uint8_t>(foreground));
    on.SetBackground(static_cast<std::uint8_t>(background));
    on.Write(text);
  };
  Screen dims = YellowOnBlue();
  write(dims, 1, 3, 15, 1, "bright white");
  write(dims, 20, 3, 7, 1, "white");
  write(dims, 1, 4, 7, 1, "");
  dims.ClearToEndOfLine();
  write(dims, 1, 5, kTerminalColour, kTerminalColour, "own colours");
  dims.ClearToEndOfLine();
  write(dims, 1, 6, 14, 1, "yellow ");
  write(dims, 8, 6, 6, 1, "brown");
  Screen own;
  write(own, 1, 1, 14, 1, "bright");
  write(own, 1, 2, kTerminalColour, kTerminalColour, "then the console's own");
  for (const Screen* next : {&dims, &own, &screen, &dims}) {
    out.clear();
    renderer.Render(*next, out);
    ExpectShows(terminal, out, *next);
    ModelTerminal fresh(80, 25, ModelTerminal::Kind::kLinuxConsole);
    Renderer told;
    told.SetErases(Erases::kDroppingIntensity);
    out.clear();
    told.Render(*next, out);
    ExpectShows(fresh, out, *next);
  }
  EXPECT_NE(out.find("\x1b[K"), std::string::npos) << "white blanks to the end of row 4 erased: " << out;
  EXPECT_NE(out.find("\x1b[22;37m"), std::string::npos) << out;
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
  ModelTerminal terminal(60, 20);
  std::string out;
  renderer.Render(screen, out);
  ExpectShows(terminal, out, screen);
  // The cursor inside the terminal again, and a change on its last column.
  screen.MoveCursor(60, 20);
  screen.Write('#');
  screen.MoveCursor(59, 20);
  out.clear();
  renderer.Render(screen, out);
  ExpectShows(terminal, out, screen);
}

TEST(Renderer, InvalidateRedrawsEverything) {
  Screen screen;
  FillDistinct(screen);
  Renderer renderer;
  std::string out;
  renderer.Render(screen, out);
  renderer.Invalidate();
  // A terminal that forgot everything must show the model after one render.
  ModelTerminal terminal(80, 25);
  out.clear();
  renderer.Render(screen, out);
  ExpectShows(terminal, out, screen);
}

// Random screen operations, rendered now and then onto one terminal.
void RunRandomOperations(unsigned seed, int columns, int rows,
                         ModelTerminal::Kind terminalKind = ModelTerminal::Kind::kErasesInColour) {
  std::mt19937 random(seed);
  const auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  Screen screen;
  Renderer renderer;
  renderer.SetSize(columns, rows);
  if (terminalKind == ModelTerminal::Kind::kErasesInOwnColours) renderer.SetErases(Erases::kInOwnColours);
  if (terminalKind == ModelTerminal::Kind::kLinuxConsole) renderer.SetErases(Erases::kDroppingIntensity);
  ModelTerminal terminal(columns, rows, terminalKind);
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
    SCOPED_TRACE(::testing::Message() << "seed " << seed << ", round " << round);
    ExpectShows(terminal, out, screen);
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
  for (unsigned seed : {31u, 32u}) RunRandomOperations(seed, 80, 25, ModelTerminal::Kind::kErasesInOwnColours);
  RunRandomOperations(33u, 60, 20, ModelTerminal::Kind::kErasesInOwnColours);
}

TEST(Renderer, RandomOperationsOnTheLinuxConsole) {
  for (unsigned seed : {41u, 42u}) RunRandomOperations(seed, 80, 25, ModelTerminal::Kind::kLinuxConsole);
  RunRandomOperations(43u, 60, 20, ModelTerminal::Kind::kLinuxConsole);
}

}  // namespace
