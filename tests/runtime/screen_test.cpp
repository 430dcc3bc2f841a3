// The screen model's writing rules, as one table: each case acts on a fresh
// screen and states the cursor, the bells and the cells that must result.
#include "runtime/screen.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Runs a table of screen cases through one parameterised test. Cases() builds the table on its
// first call and keeps it; the instantiation at the end makes a test of each entry. The test hands
// a newly built Screen to the entry's act, then compares the cursor, the bell count and the listed
// cells, and last runs also where one is set. Columns and rows count from 1. The current colours
// are state of the screen, so the order of steps in act matters: a colour set after FillRows shows
// in what the next steps write or blank, while letters already there keep theirs.
constexpr Attribute kTerminal{};
constexpr Attribute kYellowOnBlue{14, 1};
constexpr Attribute kWhiteOnRed{15, 4};

// The code is an unsigned byte so that codes from 128 up compare by value, also where char is
// signed.
struct CellIs {
  int column;
  int row;
  std::uint8_t code;
  Attribute attribute;
};

struct ScreenCase {
  const char* name;
  std::function<void(Screen&)> act;
  int column;  // the cursor afterwards
  int row;
  unsigned bells;
  // Cells that are not listed go unchecked, so the cases also name neighbours just outside the
  // change, such as (69, 3) beside a clear that starts at (70, 3).
  std::vector<CellIs> cells;
  // Anything the list of cells cannot say, such as a whole row.
  std::function<void(const Screen&)> also = {};
};

// Test names and failures show the case by its name.
void PrintTo(const ScreenCase& c, std::ostream* os) { *os << c.name; }

void ExpectRow(const Screen& screen, int row, std::uint8_t code, Attribute attribute) {
  for (int column = 1; column <= kColumns; ++column) {
    EXPECT_EQ(screen.At(column, row), (Cell{code, attribute})) << "at (" << column << ", " << row << ")";
  }
}

void ExpectAll(const Screen& screen, std::uint8_t code, Attribute attribute) {
  for (int row = 1; row <= kRows; ++row) ExpectRow(screen, row, code, attribute);
}

// Row r holds the letter 'A' + r - 1 in every column, white on red.
void FillRows(Screen& screen) {
  // White on red stays the current colour after the return, and the cursor stays at (80, 25).
  // Cases that write or clear straight afterwards depend on both.
  screen.SetForeground(15);
  screen.SetBackground(4);
  for (int row = 1; row <= kRows; ++row) {
    screen.MoveCursor(1, row);
    // Row 25 gets 79 letters, since an 80th would wrap past the bottom and scroll the 'A' row
    // away. Its letter is 'A' + 24, which is 'Y'.
    screen.Write(std::string(row == kRows ? kColumns - 1 : kColumns, static_cast<char>('A' + row - 1)));
  }
  // The last cell by hand, so that filling does not scroll.
  screen.MoveCursor(kColumns, kRows);
}

// Gives 31 codes: the 32 control codes less bell, backspace, line feed and carriage return, which
// act instead of drawing, and then three from 127 up.
std::string ControlAndHighCodes() {
  std::string codes;
  for (int code = 0; code < 32; ++code) {
    if (code != 7 && code != 8 && code != 10 && code != 13) codes += static_cast<char>(code);
  }
  codes += '\x7f';
  codes += '\x80';
  codes += '\xff';
  return codes;
}

const std::vector<ScreenCase>& Cases() {
  // The rows keep their own layout: one case, its steps, then its checks.
  // clang-format off
  static const std::vector<ScreenCase> cases = {
      {"Start", [](Screen&) {}, 1, 1, 0, {},
       [](const Screen& s) {
         EXPECT_EQ(s.CurrentAttribute(), kTerminal);
         EXPECT_EQ(s.CurrentAttribute().foreground, kTerminalColour);
         ExpectAll(s, ' ', kTerminal);
       }},
      {"ClearFillsInCurrentColoursAndHomes",
       [](Screen& s) {
         FillRows(s);
         s.SetForeground(14);
         s.SetBackground(1);
         s.MoveCursor(40, 12);
         s.Clear();
       },
       1, 1, 0, {}, [](const Screen& s) { ExpectAll(s, ' ', kYellowOnBlue); }},
      {"ClearToEndOfLineBlanksFromCursorToColumn80",
       [](Screen& s) {
         FillRows(s);
         s.SetForeground(14);
         s.SetBackground(1);
         s.MoveCursor(70, 3);
         s.ClearToEndOfLine();
       },
       70, 3, 0,
       {{69, 3, 'C', kWhiteOnRed}, {70, 3, ' ', kYellowOnBlue}, {80, 3, ' ', kYellowOnBlue},
        {1, 4, 'D', kWhiteOnRed}, {80, 2, 'B', kWhiteOnRed}}},
      {"ClearToEndOfLineAtColumn80BlanksOneCell",
       [](Screen& s) {
         FillRows(s);
         // The colours are still those of FillRows, so the blank at (80, 5) must differ from its
         // neighbour in the letter alone.
         s.MoveCursor(80, 5);
         s.ClearToEndOfLine();
       },
       80, 5, 0, {{79, 5, 'E', kWhiteOnRed}, {80, 5, ' ', kWhiteOnRed}, {1, 6, 'F', kWhiteOnRed}}},
      {"MoveCursorOffTheScreenIsIgnored",
       [](Screen& s) {
         // Starting away from (1, 1) tells an ignored move from one that goes home. The next four
         // moves each put one coordinate just outside 1 to 80 or 1 to 25.
         s.MoveCursor(10, 10);
         s.MoveCursor(0, 5);
         s.MoveCursor(81, 5);
         s.MoveCursor(5, 0);
         s.MoveCursor(5, 26);
         s.MoveCursor(-1, -1);
       },
       10, 10, 0, {}},
      {"MoveCursorToTheCorners",
       [](Screen& s) {
         s.MoveCursor(80, 25);
         // The write at (80, 25) wraps below the last row and scrolls, so the 'x' is expected one
         // row higher, at (80, 24).
         s.Write("x");
         s.MoveCursor(1, 1);
       },
       1, 1, 0, {{80, 24, 'x', kTerminal}}},
      {"WriteAtCursorInCurrentColours",
       [](Screen& s) {
         s.MoveCursor(5, 2);
         s.SetForeground(15);
         s.SetBackground(4);
         s.Write("AB");
       },
       7, 2, 0, {{4, 2, ' ', kTerminal}, {5, 2, 'A', kWhiteOnRed}, {6, 2, 'B', kWhiteOnRed}, {7, 2, ' ', kTerminal}}},
      {"WriteWrapsAfterColumn80",
       [](Screen& s) {
         s.MoveCursor(79, 1);
         s.Write("XYZ");
       },
       2, 2, 0, {{79, 1, 'X', kTerminal}, {80, 1, 'Y', kTerminal}, {1, 2, 'Z', kTerminal}}},
      {"WriteAtColumn80MovesToNextRow",
       [](Screen& s) {
         s.MoveCursor(80, 3);
         s.Write('Q');
       },
       1, 4, 0, {{80, 3, 'Q', kTerminal}, {1, 4, ' ', kTerminal}}},
      {"WriteBelowRow25ScrollsUp",
       [](Screen& s) {
         FillRows(s);
         s.SetForeground(14);
         s.SetBackground(1);
         // The glyph is stored before the scroll: 'z' moves up to (80, 24) with the 'Y' row, and
         // the new row 25 is blank in the colours current at that moment.
         s.Write('z');  // at (80, 25): the screen scrolls once
       },
       1, 25, 0, {{1, 1, 'B', kWhiteOnRed}, {80, 23, 'X', kWhiteOnRed}, {1, 24, 'Y', kWhiteOnRed},
                  {80, 24, 'z', kYellowOnBlue}},
       [](const Screen& s) { ExpectRow(s, 25, ' ', kYellowOnBlue); }},
      {"BellIsCountedAndChangesNothing",
       [](Screen& s) {
         s.MoveCursor(5, 3);
         // Covers both forms of Write: two bells from the string and one from the single character
         // make the 3 expected.
         s.Write("\a\a");
         s.Write('\a');
       },
       5, 3, 3, {}, [](const Screen& s) { ExpectAll(s, ' ', kTerminal); }},
      {"BackspaceStepsBackWithoutErasing",
       [](Screen& s) {
         s.MoveCursor(5, 3);
         s.Write("ab\b\b");
       },
       5, 3, 0, {{5, 3, 'a', kTerminal}, {6, 3, 'b', kTerminal}}},
      {"BackspaceAtColumn1StaysOnTheRow",
       [](Screen& s) {
         s.MoveCursor(1, 3);
         s.Write("\b\b");
       },
       1, 3, 0, {}, [](const Screen& s) { ExpectAll(s, ' ', kTerminal); }},
      {"LineFeedGoesDownInTheSameColumn",
       [](Screen& s) {
         s.MoveCursor(7, 3);
         s.Write("\nx");
       },
       8, 4, 0, {{7, 4, 'x', kTerminal}, {7, 3, ' ', kTerminal}}},
      {"LineFeedAtRow25Scrolls",
       [](Screen& s) {
         FillRows(s);
         // Changes the background alone, so the row that scrolls in must combine the 15 left by
         // FillRows with this 2.
         s.SetBackground(2);
         s.MoveCursor(7, 25);
         s.Write('\n');
       },
       7, 25, 0, {{1, 1, 'B', kWhiteOnRed}, {1, 24, 'Y', kWhiteOnRed}},
       [](const Screen& s) { ExpectRow(s, 25, ' ', (Attribute{15, 2})); }},
      {"CarriageReturnGoesToColumn1",
       [](Screen& s) {
         s.MoveCursor(7, 3);
         s.Write("\rx");
       },
       2, 3, 0, {{1, 3, 'x', kTerminal}, {7, 3, ' ', kTerminal}}},
      {"CrLfStartsTheNextRow",
       [](Screen& s) {
         s.MoveCursor(40, 25);
         // "ab" lands at columns 40 and 41 of row 25, the carriage return goes to column 1, and
         // the line feed scrolls that text up to row 24 before "cd" is written.
         s.Write("ab\r\ncd");
       },
       3, 25, 0, {{40, 24, 'a', kTerminal}, {41, 24, 'b', kTerminal}, {1, 25, 'c', kTerminal}, {2, 25, 'd', kTerminal}}},
      {"OtherCodesAreGlyphs",
       [](Screen& s) {
         s.SetForeground(14);
         s.SetBackground(1);
         s.MoveCursor(1, 2);
         // The 31 glyphs fill columns 1 to 31 of row 2 without wrapping, which leaves the cursor
         // at column 32.
         s.Write(ControlAndHighCodes());
       },
       static_cast<int>(ControlAndHighCodes().size()) + 1, 2, 0, {},
       [](const Screen& s) {
         const std::string codes = ControlAndHighCodes();
         for (std::size_t i = 0; i < codes.size(); ++i) {
           EXPECT_EQ(s.At(static_cast<int>(i) + 1, 2), (Cell{static_cast<std::uint8_t>(codes[i]), kYellowOnBlue}))
               << "code " << static_cast<int>(static_cast<std::uint8_t>(codes[i]));
         }
       }},
      {"WriteGlyphsDrawsTheActingCodesToo",
       [](Screen& s) {
         s.MoveCursor(78, 3);
         // Four glyphs from column 78 take 78, 79 and 80 and then wrap, so the code 13 is at (1,
         // 4) and the cursor at (2, 4).
         s.WriteGlyphs("\a\b\n\r");
       },
       2, 4, 0, {{78, 3, 7, kTerminal}, {79, 3, 8, kTerminal}, {80, 3, 10, kTerminal}, {1, 4, 13, kTerminal}}},
      {"ColourRanges",
       [](Screen& s) {
         s.SetForeground(15);
         s.SetBackground(7);
         s.Write('a');
         // The 'a' already written must keep {15, 7}, as a colour change reaches later writes
         // only.
         s.SetForeground(0);
         s.SetBackground(0);
         s.Write('b');
       },
       3, 1, 0, {{1, 1, 'a', Attribute{15, 7}}, {2, 1, 'b', Attribute{0, 0}}},
       [](const Screen& s) { EXPECT_EQ(s.CurrentAttribute(), (Attribute{0, 0})); }},
  };
  // clang-format on
  return cases;
}

class ScreenRules : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(ScreenRules, Hold) {
  const ScreenCase& c = GetParam();
  Screen screen;
  c.act(screen);
  EXPECT_EQ(screen.CursorColumn(), c.column);
  EXPECT_EQ(screen.CursorRow(), c.row);
  EXPECT_EQ(screen.Bells(), c.bells);
  for (const CellIs& cell : c.cells) {
    EXPECT_EQ(screen.At(cell.column, cell.row), (Cell{cell.code, cell.attribute}))
        << "at (" << cell.column << ", " << cell.row << ")";
  }
  // An empty std::function throws when it is called, and many cases leave also out.
  if (c.also) c.also(screen);
}

INSTANTIATE_TEST_SUITE_P(Screen, ScreenRules, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<ScreenCase>& parameter) {
                           // GoogleTest needs these names to be unique within the suite and made
                           // of letters, digits and underscores, so a new case must keep to that.
                           return std::string(parameter.param.name);
                         });

}  // namespace
