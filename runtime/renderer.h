// Turns the screen model into the bytes that bring an ECMA-48 terminal up
// to date with it. It keeps what the terminal was last sent and sends only
// the cells that changed, by the cheapest moves it knows: a clear when most
// of the screen is new, erase to end of line, short cursor moves, and the
// glyph of each CP437 code in UTF-8, so no code reaches the terminal as a
// control character. Pure: the caller writes the bytes.
//
// Erases (the clear, erase to end of line) fill in the current background
// colour on xterm and most terminals since; GNU screen's default fills in
// the terminal's own, so there every blank of another colour is written
// out. Until told, it draws as on the former; the query that tells them
// apart is made here too, and the caller sends it where the answer will be
// read.
#pragma once

#include <array>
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
  // Appends, once, the query for the terminal's type while how its erases
  // fill is unknown and `screen` has blanks whose colour an erase may not
  // give: secondary device attributes (ESC [ > c), answered ESC [ > type ;
  // version ; ... c on the keyboard's side, then primary ones (ESC [ c),
  // answered ESC [ ? ... c.
  void AskTerminalType(const Screen& screen, std::string& out);
  // The query went out and its last answer has not been passed on yet.
  [[nodiscard]] bool AwaitingTerminalType() const { return asked_ && !primaryAnswered_; }
  // The type from the answer to the secondary query.
  void SetTerminalType(int type);
  // The answer to the primary query came. Nearly every terminal gives it,
  // also those that ignore the secondary query, and answers come in order,
  // so no answer to that is still to come.
  void PrimaryAttributesAnswered();
  // Whether the terminal's erases fill in the current background colour,
  // for a caller that knows; no query is made then.
  void SetErasesInColour(bool erasesInColour);

 private:
  struct State {
    std::array<Cell, kColumns * kRows> front{};  // what the terminal shows
    Attribute attribute;                         // the terminal's current colours
    bool attributeKnown = false;
    int column = 0;  // the terminal's cursor; 0 when unknown
    int row = 0;
  };

  void Draw(const Screen& screen, State& state, std::string& out) const;
  void Clear(Attribute attribute, State& state, std::string& out) const;
  void MoveTo(int column, int row, State& state, std::string& out) const;
  void PutCell(int column, int row, const Cell& cell, State& state, std::string& out) const;
  static void SetAttribute(Attribute attribute, State& state, std::string& out);
  [[nodiscard]] Cell Erased(Attribute attribute) const;
  static Attribute MostCommonBlank(const Screen& screen);
  static bool HasColouredBlank(const Screen& screen);

  State state_;
  bool valid_ = false;
  bool erasesInColour_ = true;
  bool eraseKnown_ = false;
  bool asked_ = false;
  bool primaryAnswered_ = false;
  unsigned bells_ = 0;
  int columns_ = kColumns;
  int rows_ = kRows;
};
