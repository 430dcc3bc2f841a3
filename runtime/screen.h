// The DOS text screen as a pure model: 80x25 cells of a CP437 code and a
// colour attribute, a cursor and the current colours, with the console's
// writing rules. It does no I/O; a back end shows it, tests read it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

inline constexpr int kColumns = 80;
inline constexpr int kRows = 25;

// Stands for the terminal's own default colour, which the programs start
// with instead of a PC colour of their own.
inline constexpr std::uint8_t kTerminalColour = 16;

// Compared as bytes, as their members are: a load or two rather than a
// test and a branch for each member.
struct Attribute {
  std::uint8_t foreground = kTerminalColour;  // 0-15 or kTerminalColour
  std::uint8_t background = kTerminalColour;  // 0-7 or kTerminalColour
  friend bool operator==(const Attribute& a, const Attribute& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
};

struct Cell {
  std::uint8_t code = ' ';
  Attribute attribute;
  friend bool operator==(const Cell& a, const Cell& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
};
// Rows of cells are compared and copied as bytes.
static_assert(std::has_unique_object_representations_v<Cell>);

// Sets `count` cells from `first` to `cell`, by a few block copies of the
// part already set rather than a store for each cell.
void FillCells(Cell* first, int count, Cell cell);

class Screen {
 public:
  // Positions count from (1, 1) at the top left.
  void Clear();
  // A position off the screen is ignored, as the DOS console did.
  void MoveCursor(int column, int row);
  void ClearToEndOfLine();
  // Codes 7, 8, 10 and 13 ring, step back, go down and go to column 1;
  // every other code is a glyph. Writing wraps after column 80 and
  // scrolls below row 25.
  void Write(std::string_view codes);
  void Write(char code);
  // As Write, but every code is a glyph, 7, 8, 10 and 13 too: text that
  // came from a file then stays in the cells it is written to and cannot
  // move the cursor back over the screen's other texts.
  void WriteGlyphs(std::string_view codes);
  void SetForeground(int colour);
  void SetBackground(int colour);

  [[nodiscard]] int CursorColumn() const { return column_; }
  [[nodiscard]] int CursorRow() const { return row_; }
  [[nodiscard]] Attribute CurrentAttribute() const { return current_; }
  [[nodiscard]] const Cell& At(int column, int row) const { return cells_[Index(column, row)]; }
  // How often the bell has rung since the start.
  [[nodiscard]] unsigned Bells() const { return bells_; }

  // The glyphs of `length` cells from (column, row), as UTF-8.
  [[nodiscard]] std::string Text(int column, int row, int length) const;
  // The whole screen as 25 lines of glyphs, trailing blanks cut.
  [[nodiscard]] std::string ToString() const;

 private:
  static int Index(int column, int row) { return (row - 1) * kColumns + (column - 1); }
  void LineFeed();
  void PutGlyph(std::uint8_t code);

  std::array<Cell, kColumns * kRows> cells_{};
  Attribute current_;
  int column_ = 1;
  int row_ = 1;
  unsigned bells_ = 0;
};
