// The strict model terminal must refuse what the renderer may not send, or
// the renderer's tests and its fuzzer would pass whatever it sends.
#include "tests/support/model_terminal.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using test_support::ModelTerminal;
using test_support::Pen;
using test_support::StreamProblem;

TEST(ModelTerminal, InterpretsWhatTheRendererSends) {
  ModelTerminal terminal(80, 25);
  // A lands in column 5 and the two-column move after U+263A goes from 7 to 9 for B. That leaves
  // the cursor at 10, where ESC [ K erases without moving it.
  ASSERT_TRUE(terminal.Take("\x1b[93;44m\x1b[2J\x1b[3;5HA\xe2\x98\xba\x1b[2CB\x1b[K\a")) << terminal.Failure();
  EXPECT_EQ(terminal.At(5, 3).character, U'A');
  EXPECT_EQ(terminal.At(6, 3).character, U'\u263a');
  EXPECT_EQ(terminal.At(9, 3).character, U'B');
  // 93 is bright yellow, 3 + 8 = 11, and 44 is blue, 4.
  EXPECT_EQ(terminal.At(5, 3).pen, (Pen{11, 4}));
  EXPECT_EQ(terminal.At(1, 1).character, U' ');
  EXPECT_EQ(terminal.At(1, 1).pen, (Pen{11, 4}));
  EXPECT_EQ(terminal.Column(), 10);
  EXPECT_EQ(terminal.Row(), 3);
  EXPECT_EQ(terminal.Bells(), 1U);
}

// Each case breaks one rule of Take, Sequence or the lexers. In the first, A fills column 80 and
// is still allowed; only B fails, on the pending wrap.
TEST(ModelTerminal, RefusesWhatTheRendererMayNotSend) {
  const struct {
    const char* what;
    std::string_view bytes;
  } cases[] = {
      {"text while a wrap is pending", "\x1b[1;80HAB"},
      {"a cursor move off the terminal", "\x1b[26;1H"},
      {"a cursor forward past the edge", "\x1b[1;79H\x1b[5C"},
      {"an unknown rendition", "\x1b[1m"},
      {"an erase other than 2J", "\x1b[J"},
      {"a private mode", "\x1b[?25l"},
      {"an OSC", "\x1b]0;title\a"},
      {"a CR", "\r"},
      {"a C1 control", "\xc2\x9b"},
      {"a broken UTF-8 character", "\xe2\x82"},
      {"a truncated sequence", "\x1b["},
      {"a device attributes query with a parameter", "\x1b[>1c"},
  };
  for (const auto& c : cases) {
    // Needs a new terminal for each case, because a failure is permanent.
    ModelTerminal terminal(80, 25);
    EXPECT_FALSE(terminal.Take(c.bytes)) << c.what;
    EXPECT_FALSE(terminal.Failure().empty()) << c.what;
    // A single glyph would pass on a fresh terminal, so this refusal can only come from the
    // earlier failure.
    EXPECT_FALSE(terminal.Take("A")) << c.what << ": a failed terminal takes nothing more";
  }
}

// As GNU screen by default: the erases leave the terminal's own colours.
TEST(ModelTerminal, ErasesInItsOwnColoursAndCountsTypeQueries) {
  ModelTerminal terminal(80, 25, false);
  // The queries come first and must change neither pen nor cells. The pen is 11 on 4 when both
  // erases run, so the default pens expected below show that they ignore it.
  ASSERT_TRUE(terminal.Take("\x1b[>c\x1b[c\x1b[93;44m\x1b[2J\x1b[3;5HA\x1b[K")) << terminal.Failure();
  EXPECT_EQ(terminal.At(1, 1).pen, Pen{});
  EXPECT_EQ(terminal.At(6, 3).pen, Pen{});
  EXPECT_EQ(terminal.At(5, 3).pen, (Pen{11, 4}));
  EXPECT_EQ(terminal.TypeQueries(), 1U);
  EXPECT_EQ(terminal.PrimaryQueries(), 1U);
}

// As the Linux console: erases drop the intensity that 90-97 gave, 30-37
// and 39 keep it, ESC [ 22 m and a reset take it away; a blank's
// foreground counts.
TEST(ModelTerminal, AsTheLinuxConsoleKeepsIntensityApart) {
  ModelTerminal terminal(80, 25, ModelTerminal::Kind::kLinuxConsole);
  // 93 leaves the pen at 3 with the intensity on, so 2J fills with 3 on 4 while A shows 11. Then
  // 37 gives 7 + 8 = 15 for B and 39 the bright default, also 15, for C. After 22 D falls back to
  // -1, and F follows a full reset. The last erase, under 97, fills with 7 and not 15.
  ASSERT_TRUE(
      terminal.Take("\x1b[93;44m\x1b[2J\x1b[HA\x1b[37mB\x1b[39mC\x1b[22mD\x1b[93mE\x1b[mF\x1b[97m\x1b[2;1H\x1b[K"))
      << terminal.Failure();
  struct Expected {
    int column;
    int row;
    Pen pen;
  };
  for (const Expected e :
       {Expected{1, 1, Pen{11, 4}}, Expected{2, 1, Pen{15, 4}}, Expected{3, 1, Pen{15, 4}}, Expected{4, 1, Pen{-1, 4}},
        Expected{5, 1, Pen{11, 4}}, Expected{6, 1, Pen{}}, Expected{7, 1, Pen{3, 4}}, Expected{1, 2, Pen{7, -1}}}) {
    EXPECT_EQ(terminal.At(e.column, e.row).pen, e.pen) << "cell (" << e.column << ", " << e.row << ")";
  }
  Screen screen;
  screen.SetForeground(14);
  screen.SetBackground(1);
  screen.Clear();
  // The screen's blanks are PC 14 on 1, which is 11 on 4, but the erase leaves 3 on 4. Only the
  // foreground differs, so this fails if blanks are compared by background alone.
  ASSERT_TRUE(terminal.Take("\x1b[93;44m\x1b[2J\x1b[H"));
  EXPECT_NE(terminal.Differences(screen), "") << "brown blanks where the screen has yellow ones";
  ModelTerminal other(80, 25);
  EXPECT_FALSE(other.Take("\x1b[22m")) << "only the Linux console is sent ESC [ 22 m";
}

// Wine's console draws a full row and then CR LF, an echo as the glyph, BS
// and a move on, with the cursor hidden meanwhile; nothing of that is taken
// from the renderer (above), nor a line feed that would scroll.
TEST(ModelTerminal, UnderWineConsoleTakesItsLineBreaksAndCursorShows) {
  // Three rows put the cursor on the last one later in the test, where the final line feed must
  // fail.
  ModelTerminal terminal(80, 3, ModelTerminal::Kind::kUnderWineConsole);
  ASSERT_TRUE(terminal.Take("\x1b[K\r\n")) << terminal.Failure();
  EXPECT_EQ(terminal.At(1, 1).pen, Pen{}) << "it starts at the top left in its own colours";
  const std::string row(80, 'x');
  // The 80th x leaves a wrap pending, which the CR clears before LF moves down. The second row's
  // wrap is cleared by ESC [ H instead.
  ASSERT_TRUE(terminal.Take("\x1b[?25l\x1b[93m\x1b[44m\x1b[H" + row + "\r\r\n" + row + "\x1b[H\x1b[?25h"))
      << terminal.Failure();
  EXPECT_EQ(terminal.At(80, 2).character, U'x');
  EXPECT_EQ(terminal.At(80, 2).pen, (Pen{11, 4}));
  EXPECT_TRUE(terminal.CursorVisible());
  // A moves the cursor to 6, BS takes it back to 5 and the forward move returns it to 6, without
  // touching the glyph.
  ASSERT_TRUE(terminal.Take("\x1b[?25l\x1b[3;5HA\b\x1b[1C")) << terminal.Failure();
  EXPECT_EQ(terminal.At(5, 3).character, U'A');
  EXPECT_EQ(terminal.Column(), 6);
  EXPECT_FALSE(terminal.CursorVisible());
  EXPECT_FALSE(terminal.Take("\n")) << "a line feed at the last row scrolls";
  EXPECT_FALSE(ModelTerminal(80, 3).Take("A\r\n")) << "the renderer sends no CR LF";
}

TEST(ModelTerminal, DifferencesNameTheCellAndTheCursor) {
  Screen screen;
  screen.SetForeground(14);
  screen.SetBackground(1);
  screen.Clear();
  screen.MoveCursor(3, 2);
  screen.Write("HI");
  ModelTerminal terminal(80, 25);
  // Writes HO where the screen has HI, so just (4, 2) differs; both cursors end at (5, 2), and no
  // cursor line may appear.
  ASSERT_TRUE(terminal.Take("\x1b[93;44m\x1b[2J\x1b[2;3HHO")) << terminal.Failure();
  const std::string differences = terminal.Differences(screen);
  EXPECT_NE(differences.find("cell (4, 2)"), std::string::npos) << differences;
  EXPECT_EQ(differences.find("cell (3, 2)"), std::string::npos) << differences;
  EXPECT_EQ(differences.find("cursor"), std::string::npos) << differences;
  // Corrects the wrong glyph first, so that the cursor is the one difference left.
  ASSERT_TRUE(terminal.Take("\x1b[2;4HI\x1b[1;1H"));
  EXPECT_NE(terminal.Differences(screen).find("cursor"), std::string::npos);
}

TEST(StreamProblem, TakesAProgramsWholeStreamAndNothingBroken) {
  // Holds a private mode and an OSC, which ModelTerminal refuses, and all four control bytes that
  // a program's stream may contain.
  EXPECT_EQ(StreamProblem("\x1b[?1049h\x1b]0;t\a\x1b[93;44m\x1b[2JTEXT \xe2\x86\x90\r\n\b\a\x1b[m\x1b[?1049l"), "");
  // In order: a CSI without its final byte, a stray C0 byte, a C1 control, a byte that starts no
  // character, an OSC without its end, and a UTF-8 encoded surrogate, U+D800.
  for (std::string_view broken : {"\x1b[", "\x01", "\xc2\x9b", "\xff", "\x1b]0;t", "\xed\xa0\x80"}) {
    EXPECT_NE(StreamProblem(broken), "") << testing::PrintToString(std::string(broken));
  }
}

}  // namespace
