// A strict model of the terminal the programs draw on, and the check of a
// whole stream sent to a terminal. No test framework: the unit tests, the
// fuzzer and the end-to-end harness share it.
//
// The model knows only what the renderer may send: UTF-8 glyphs, BEL,
// ESC [ ... H, C, K, 2J and m. The device attributes queries ESC [ > c and
// ESC [ c are counted rather than failed, so that a test can show that
// none is sent. Anything else fails, and so does a move off its edge, a
// byte or character in the C0 or C1 control ranges, or text that would
// depend on how a terminal wraps at its last column. Its erases fill in
// the current colours, or, as GNU screen's by default, in its own, or, as
// the Linux console's, in the current colours without the foreground's
// intensity. As the Linux console it also keeps the intensity that a
// bright foreground (90-97) gave through 30-37 and 39 until ESC [ 22 m or
// a reset, and it shows a blank's foreground too (its cursor takes it).
//
// As the terminal beneath Wine's console, which draws the Windows programs'
// cells on it, it also takes CR, LF (never at the last row, where it would
// scroll) and BS, the cursor shown and hidden (ESC [ ? 25 h and l), and
// text up to the last column followed by CR; it starts in its own colours
// with the cursor at the top left, as a fresh terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/screen.h"
#include "tests/support/pc_colours.h"

namespace test_support {

// Colours as a terminal knows them: -1 its own, else an ANSI palette number
// (0-15, 8-15 the bright ones).
struct Pen {
  int foreground = -1;
  int background = -1;
  bool operator==(const Pen&) const = default;
};

// How a terminal shows a PC attribute.
Pen PenOf(Attribute attribute);

class ModelTerminal {
 public:
  struct Glyph {
    char32_t character = 0;
    Pen pen;
  };
  // What the screen held before the first render.
  static constexpr char32_t kUnknown = 0xFFFD;

  enum class Kind { kErasesInColour, kErasesInOwnColours, kLinuxConsole, kUnderWineConsole };

  explicit ModelTerminal(int columns = kColumns, int rows = kRows, bool erasesInColour = true)
      : ModelTerminal(columns, rows, erasesInColour ? Kind::kErasesInColour : Kind::kErasesInOwnColours) {}
  ModelTerminal(int columns, int rows, Kind kind) : kind_(kind) { Reset(columns, rows); }

  // Content, cursor and colours become unknown, as on a start or a resize.
  // A terminal larger than 120x50 behaves as one of that size for a
  // renderer that draws at most 80x25 cells.
  void Reset(int columns, int rows);
  // Interprets what the renderer sent; false from the first thing it may
  // not send on, and Failure() says what and where.
  bool Take(std::string_view bytes);
  [[nodiscard]] const std::string& Failure() const { return failure_; }

  // Empty when the top-left cells show the screen's glyphs in its colours
  // (a blank by its background only, the one colour it shows), with the
  // cursor on the screen's cursor when that is in view; else the first
  // differences.
  [[nodiscard]] std::string Differences(const Screen& screen) const;

  [[nodiscard]] const Glyph& At(int column, int row) const { return cells_[Index(column, row)]; }
  [[nodiscard]] int Column() const { return column_; }
  [[nodiscard]] int Row() const { return row_; }
  [[nodiscard]] unsigned Bells() const { return bells_; }
  [[nodiscard]] bool CursorVisible() const { return cursorVisible_; }
  // How often it was asked for its type (ESC [ > c), and for its primary
  // attributes (ESC [ c).
  [[nodiscard]] unsigned TypeQueries() const { return typeQueries_; }
  [[nodiscard]] unsigned PrimaryQueries() const { return primaryQueries_; }

 private:
  bool Fail(std::string_view bytes, std::size_t at, const char* why);
  bool Sequence(std::string_view bytes, std::size_t start, std::size_t& i);
  bool Select(int n);
  bool Control(std::string_view bytes, std::size_t at);
  [[nodiscard]] std::size_t Index(int column, int row) const {
    return static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(column - 1);
  }

  [[nodiscard]] Glyph Erased() const;
  [[nodiscard]] Pen Shown() const;

  Kind kind_;
  bool bold_ = false;  // as the Linux console: the foreground shows bright
  std::vector<Glyph> cells_;
  int width_ = kColumns;
  int height_ = kRows;
  int column_ = 1;
  int row_ = 1;
  bool wrapPending_ = false;
  bool cursorVisible_ = true;
  Pen pen_;
  unsigned bells_ = 0;
  unsigned typeQueries_ = 0;
  unsigned primaryQueries_ = 0;
  std::string failure_;
};

// Checks a stream a program sent to its terminal: well-formed UTF-8 text,
// complete escape sequences (CSI, OSC and two-byte ones), and no control
// byte other than CR, LF, BS and BEL: no C1 control, no stray C0 one.
// Empty when it holds, else what is wrong, where, with the bytes around.
std::string StreamProblem(std::string_view raw);

}  // namespace test_support
