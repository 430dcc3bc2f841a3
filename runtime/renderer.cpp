#include "runtime/renderer.h"

#include <algorithm>
#include <cstring>

#include "runtime/cp437.h"

namespace {

// PC colour numbers run blue, green, cyan, red; ANSI ones red, green,
// yellow, blue.
constexpr int kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

int ForegroundCode(std::uint8_t colour) {
  if (colour == kTerminalColour) return 39;
  return colour < 8 ? 30 + kAnsiOfPc[colour] : 90 + kAnsiOfPc[colour - 8];
}

int BackgroundCode(std::uint8_t colour) {
  if (colour == kTerminalColour) return 49;
  return 40 + kAnsiOfPc[colour & 7];
}

bool Bright(std::uint8_t colour) { return colour != kTerminalColour && colour >= 8; }

void AppendNumber(std::string& out, int n) { out += std::to_string(n); }

int Index(int column, int row) { return (row - 1) * kColumns + (column - 1); }

}  // namespace

void Renderer::SetSize(int columns, int rows) {
  if (columns != columns_ || rows != rows_) valid_ = false;
  columns_ = std::max(columns, 1);
  rows_ = std::max(rows, 1);
}

void Renderer::SetErases(Erases erases) {
  if (erases != erases_) valid_ = false;
  erases_ = erases;
}

void Renderer::Render(const Screen& screen, std::string& out) {
  if (!valid_) {
    state_.pen = Pen{};
    Clear(MostCommonBlank(screen), state_, out);
    Draw(screen, state_, out);
    valid_ = true;
  } else {
    // Drawn in place: whichever way wins, the terminal's cells end up as the
    // screen's, and only the colours and cursor that a redraw would start
    // from are kept aside.
    const Pen before = state_.pen;
    const std::size_t start = out.size();
    Draw(screen, state_, out);
    // When much has changed, starting from a clear screen may be cheaper.
    if (out.size() - start > 64) {
      redrawn_.clear();
      trial_.pen = before;
      Clear(MostCommonBlank(screen), trial_, redrawn_);
      Draw(screen, trial_, redrawn_);
      if (redrawn_.size() < out.size() - start) {
        out.resize(start);
        out += redrawn_;
        state_ = trial_;
      }
    }
  }
  if (screen.Bells() != bells_) {
    bells_ = screen.Bells();
    out += '\a';
  }
  const int column = screen.CursorColumn();
  const int row = screen.CursorRow();
  if (column <= std::min(columns_, kColumns) && row <= std::min(rows_, kRows)) MoveTo(column, row, state_, out);
}

void Renderer::Draw(const Screen& screen, State& state, std::string& out) const {
  const int columns = std::min(columns_, kColumns);
  const int rows = std::min(rows_, kRows);
  for (int row = 1; row <= rows; ++row) {
    const Cell* wanted = &screen.At(1, row);
    const Cell* shown = &state.front[Index(1, row)];
    // Most rows of a fresh frame are the blank the clear left, and most of
    // an echo's are as they were.
    if (std::memcmp(shown, wanted, columns * sizeof(Cell)) == 0) continue;
    // Blanks to the end of the row in one colour are one erase: they start
    // at or after the row's last run of one cell.
    int lastRun = columns;
    while (lastRun > 1 && wanted[lastRun - 2] == wanted[columns - 1]) --lastRun;
    // An erase refused at one column is refused at each later one of the
    // run: the colour is the same and no more cells are left to change.
    bool eraseRefused = false;
    for (int column = 1; column <= columns; ++column) {
      const Cell& cell = wanted[column - 1];
      if (shown[column - 1] == cell) continue;
      if (cell.code == ' ' && column >= lastRun && !eraseRefused) {
        int changed = 0;
        for (int c = column; c <= columns; ++c) changed += shown[c - 1] == cell ? 0 : 1;
        if (changed > 3 && Erased(cell.attribute) == cell) {
          MoveTo(column, row, state, out);
          if (erases_ != Erases::kInOwnColours) SetAttribute(cell.attribute, state, out);
          out += "\x1b[K";
          std::fill(state.front.begin() + Index(column, row), state.front.begin() + Index(columns, row) + 1, cell);
          break;
        }
        eraseRefused = true;
      }
      MoveTo(column, row, state, out);
      PutCell(column, row, cell, state, out);
    }
  }
}

void Renderer::Clear(Attribute attribute, State& state, std::string& out) const {
  if (erases_ != Erases::kInOwnColours) SetAttribute(attribute, state, out);
  out += "\x1b[2J";
  // Rows below the terminal's last are never drawn or read, and a terminal
  // that grows is cleared again.
  std::fill_n(state.front.begin(), std::min(rows_, kRows) * kColumns, Erased(attribute));
}

// A blank shows only its background, so an erase that leaves the
// terminal's own is still right for a blank of any foreground on it. On
// the Linux console the cursor takes the foreground of the cell it is on.
Cell Renderer::Erased(Attribute attribute) const {
  if (erases_ == Erases::kInOwnColours) attribute.background = kTerminalColour;
  if (erases_ == Erases::kDroppingIntensity && Bright(attribute.foreground)) attribute.foreground -= 8;
  return Cell{' ', attribute};
}

void Renderer::PutCell(int column, int row, const Cell& cell, State& state, std::string& out) const {
  SetAttribute(cell.attribute, state, out);
  AppendUtf8(out, Cp437ToUnicode(cell.code));
  state.front[Index(column, row)] = cell;
  // At the terminal's last column the cursor waits to wrap: treat it as unknown.
  state.pen.column = column < columns_ ? column + 1 : 0;
}

void Renderer::MoveTo(int column, int row, State& state, std::string& out) const {
  if (state.pen.row == row && state.pen.column == column) return;
  if (state.pen.row == row && state.pen.column != 0 && state.pen.column < column) {
    const int gap = column - state.pen.column;
    // Rewriting a few cells that are already right is cheaper than a move.
    std::string through;
    bool canWriteThrough = state.pen.attributeKnown && gap <= 3;
    for (int c = state.pen.column; c < column && canWriteThrough; ++c) {
      const Cell& cell = state.front[Index(c, row)];
      canWriteThrough = cell.attribute == state.pen.attribute;
      AppendUtf8(through, Cp437ToUnicode(cell.code));
    }
    std::string forward = "\x1b[";
    if (gap > 1) AppendNumber(forward, gap);
    forward += 'C';
    out += canWriteThrough && through.size() <= forward.size() ? through : forward;
    state.pen.column = column;
    return;
  }
  out += "\x1b[";
  if (row != 1 || column != 1) AppendNumber(out, row);
  if (column != 1) {
    out += ';';
    AppendNumber(out, column);
  }
  out += 'H';
  state.pen.row = row;
  state.pen.column = column;
}

void Renderer::SetAttribute(Attribute attribute, State& state, std::string& out) const {
  if (state.pen.attributeKnown && state.pen.attribute == attribute) return;
  const bool sameForeground = state.pen.attributeKnown && state.pen.attribute.foreground == attribute.foreground;
  const bool sameBackground = state.pen.attributeKnown && state.pen.attribute.background == attribute.background;
  out += "\x1b[";
  // An unknown pen may be bright already.
  const bool dims = erases_ == Erases::kDroppingIntensity && attribute != Attribute{} &&
                    !Bright(attribute.foreground) &&
                    (!state.pen.attributeKnown || Bright(state.pen.attribute.foreground));
  if (dims) out += "22;";
  if (attribute == Attribute{}) {
    // The reset is the shortest way back to the terminal's own colours.
  } else if (sameForeground) {
    AppendNumber(out, BackgroundCode(attribute.background));
  } else if (sameBackground) {
    AppendNumber(out, ForegroundCode(attribute.foreground));
  } else {
    AppendNumber(out, ForegroundCode(attribute.foreground));
    out += ';';
    AppendNumber(out, BackgroundCode(attribute.background));
  }
  out += 'm';
  state.pen.attribute = attribute;
  state.pen.attributeKnown = true;
}

Attribute Renderer::MostCommonBlank(const Screen& screen) {
  constexpr int kColours = kTerminalColour + 1;
  std::array<int, kColours * kColours> counts{};
  Attribute best = screen.At(1, 1).attribute;
  int bestCount = 0;
  // A count that passes the best one makes its colour the best, so a run of
  // one blank is counted at once with the same outcome as cell by cell.
  const auto count = [&](const Cell& cell, int cells) {
    if (cell.code != ' ') return;
    int& counted = counts[cell.attribute.foreground * kColours + cell.attribute.background];
    counted += cells;
    if (counted > bestCount) {
      bestCount = counted;
      best = cell.attribute;
    }
  };
  for (int row = 1; row <= kRows; ++row) {
    const Cell* cells = &screen.At(1, row);
    // Most rows are one blank from end to end: each cell is its neighbour.
    if (std::memcmp(cells, cells + 1, (kColumns - 1) * sizeof(Cell)) == 0) {
      count(cells[0], kColumns);
      continue;
    }
    for (int column = 0; column < kColumns; ++column) count(cells[column], 1);
  }
  return best;
}
