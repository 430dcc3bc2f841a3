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
// out. Which kind the terminal is comes from the answer to a secondary
// device attributes query (ESC [ > c) that the first coloured frame sends.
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
  // Whether the terminal's erases fill in the current background colour,
  // for a caller that knows; no query is sent then.
  void SetErasesInColour(bool erasesInColour);
  // The first number of the terminal's answer to the query: its type.
  void SetTerminalType(int type);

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
  unsigned bells_ = 0;
  int columns_ = kColumns;
  int rows_ = kRows;
};
