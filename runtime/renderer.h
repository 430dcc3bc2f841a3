// Turns the screen model into the bytes that bring an ECMA-48 terminal up
// to date with it. It keeps what the terminal was last sent and sends only
// the cells that changed, by the cheapest moves it knows: a clear when most
// of the screen is new, erase to end of line, short cursor moves, and the
// glyph of each CP437 code in UTF-8, so no code reaches the terminal as a
// control character. Pure: the caller writes the bytes.
//
// Every control sequence it sends (ESC is 0x1B; n, r, c, f, b are decimal):
//
//   ESC [ 2 J        ED   erase the whole screen, in the colours then set
//   ESC [ K          EL   erase from the cursor to the end of the line
//   ESC [ r ; c H    CUP  cursor to row r, column c
//   ESC [ r H             ... to column 1 of row r
//   ESC [ H               ... to the top left
//   ESC [ n C        CUF  cursor n columns right
//   ESC [ C               ... one column
//   ESC [ f ; b m    SGR  foreground f and background b
//   ESC [ f m             foreground only, or
//   ESC [ b m             background only, the other one unchanged
//   ESC [ m               the terminal's own colours (a reset)
//   ESC [ 22 ; f m        normal intensity with foreground f (and b), on
//   ESC [ 22 ; f ; b m    the Linux console only, where f 30-37 or 39
//                         keeps the intensity that 90-97 gave
//   BEL (0x07)            the bell, once for any number rung since the last
//
// with f 30-37 for PC colours 0-7, 90-97 for 8-15 and 39 for the
// terminal's own; b 40-47 for PC colours 0-7 and 49 for the terminal's
// own. Nothing else is sent: the glyphs are printable UTF-8, never C0 or
// C1 controls. The console devices add the alternate screen around this
// (alternate_screen.h).
//
// Erases (ED, EL) fill in the current background colour on xterm and most
// terminals since; GNU screen's default fills in the terminal's own, so
// there every blank of another colour is written out. The Linux console's
// fill in the current colours without the foreground's intensity, which
// its cursor and its cells' attribute bytes show, so there every blank of
// a bright foreground is written out. Until told, the renderer draws as on
// the first; the caller tells it from what the system says of the terminal.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "runtime/screen.h"

class Renderer {
 public:
  // The terminal's size; the model is drawn onto its top-left cells, as
  // many of them as it has.
  void SetSize(int columns, int rows);
  // What the terminal shows is unknown (start, resize, resume): the next
  // render draws everything.
  void Invalidate() { valid_ = false; }
  // Appends to `out` what brings the terminal to show `screen`.
  void Render(const Screen& screen, std::string& out);
  // What the terminal's erases (ED, EL) fill with.
  enum class Erases {
    kInColour,           // the current colours
    kInOwnColours,       // the terminal's own (GNU screen)
    kDroppingIntensity,  // the current colours, the foreground without intensity (Linux console)
  };
  void SetErases(Erases erases);
  // The colours a full redraw clears with: those of the screen's most
  // common blank. What a terminal shows beyond the 80x25 cells has them.
  static Attribute MostCommonBlank(const Screen& screen);

 private:
  // The terminal's current colours and cursor: a few bytes, kept apart from
  // the cells so that a trial redraw can start from them without a copy of
  // the whole screen.
  struct Pen {
    Attribute attribute;
    bool attributeKnown = false;
    int column = 0;  // 0 when unknown
    int row = 0;
  };
  // Blank cells, copied in one block where a state is made: defined in
  // renderer.cpp, out of the compiler's sight, which would otherwise build
  // the cells one by one.
  static const std::array<Cell, kColumns * kRows> kBlankFront;
  struct State {
    // Not a default member initialiser: one would not yet be known where
    // std::optional<State> below asks whether a State can be made.
    State() : front(kBlankFront) {}
    std::array<Cell, kColumns * kRows> front;  // what the terminal shows, in the rows it has
    Pen pen;
  };

  void Draw(const Screen& screen, State& state, std::string& out) const;
  void Clear(Attribute attribute, State& state, std::string& out) const;
  void MoveTo(int column, int row, State& state, std::string& out) const;
  int PutRun(int column, int limit, int row, const Cell* wanted, const Cell* shown, State& state,
             std::string& out) const;
  void SetAttribute(Attribute attribute, State& state, std::string& out) const;
  [[nodiscard]] Cell Erased(Attribute attribute) const;

  State state_;
  // Where a redraw from a clear is tried when much has changed; kept, so a
  // render allocates and copies nothing it does not send, and made at the
  // first try, so that a first frame does not pay for its blank cells.
  std::optional<State> trial_;
  std::string redrawn_;
  bool valid_ = false;
  Erases erases_ = Erases::kInColour;
  unsigned bells_ = 0;
  int columns_ = kColumns;
  int rows_ = kRows;
};
