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

// Secondary device attributes, whose answer gives the type, then primary
// ones, whose answer says that the first has had its answer if any.
constexpr const char* kAskTerminalType = "\x1b[>c\x1b[c";
// The type GNU screen answers with.
constexpr int kGnuScreen = 83;

void AppendNumber(std::string& out, int n) { out += std::to_string(n); }

int Index(int column, int row) { return (row - 1) * kColumns + (column - 1); }

}  // namespace

void Renderer::SetSize(int columns, int rows) {
  if (columns != columns_ || rows != rows_) valid_ = false;
  columns_ = std::max(columns, 1);
  rows_ = std::max(rows, 1);
}

void Renderer::SetErasesInColour(bool erasesInColour) {
  if (erasesInColour != erasesInColour_) valid_ = false;
  erasesInColour_ = erasesInColour;
  eraseKnown_ = true;
}

void Renderer::SetTerminalType(int type) { SetErasesInColour(type != kGnuScreen); }

void Renderer::PrimaryAttributesAnswered() {
  primaryAnswered_ = true;
  if (!eraseKnown_) SetErasesInColour(true);
}

// Frames are drawn at once as if erases fill in colour, with the question
// asked beside them; only GNU screen answers that they do not, and its
// answer repaints the blanks. So a terminal of the usual kind pays seven
// bytes, and one that never answers costs no wait. Painting every blank
// always would cost about seven times the bytes of the entry screen;
// waiting for the answer first would hold the first frame back by a round
// trip, or by a timeout where nothing answers.
void Renderer::AskTerminalType(const Screen& screen, std::string& out) {
  if (eraseKnown_ || asked_ || !HasColouredBlank(screen)) return;
  out += kAskTerminalType;
  asked_ = true;
}

void Renderer::Render(const Screen& screen, std::string& out) {
  if (!valid_) {
    state_ = State{};
    Clear(MostCommonBlank(screen), state_, out);
    Draw(screen, state_, out);
    valid_ = true;
  } else {
    std::string changes;
    State updated = state_;
    Draw(screen, updated, changes);
    // When much has changed, starting from a clear screen may be cheaper.
    if (changes.size() > 64) {
      std::string redrawn;
      State cleared = state_;
      Clear(MostCommonBlank(screen), cleared, redrawn);
      Draw(screen, cleared, redrawn);
      if (redrawn.size() < changes.size()) {
        changes.swap(redrawn);
        updated = cleared;
      }
    }
    out += changes;
    state_ = updated;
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
    // Most rows of a fresh frame are the blank the clear left.
    if (std::memcmp(&state.front[Index(1, row)], &screen.At(1, row), columns * sizeof(Cell)) == 0) continue;
    for (int column = 1; column <= columns; ++column) {
      const Cell& cell = screen.At(column, row);
      if (state.front[Index(column, row)] == cell) continue;
      if (cell.code == ' ') {
        // Blanks to the end of the row in one colour are one erase.
        int changed = 0;
        bool blankToEnd = true;
        for (int c = column; c <= columns && blankToEnd; ++c) {
          blankToEnd = screen.At(c, row) == cell;
          changed += state.front[Index(c, row)] == cell ? 0 : 1;
        }
        if (blankToEnd && changed > 3 && Erased(cell.attribute) == cell) {
          MoveTo(column, row, state, out);
          if (erasesInColour_) SetAttribute(cell.attribute, state, out);
          out += "\x1b[K";
          std::fill(state.front.begin() + Index(column, row), state.front.begin() + Index(columns, row) + 1, cell);
          break;
        }
      }
      MoveTo(column, row, state, out);
      PutCell(column, row, cell, state, out);
    }
  }
}

void Renderer::Clear(Attribute attribute, State& state, std::string& out) const {
  if (erasesInColour_) SetAttribute(attribute, state, out);
  out += "\x1b[2J";
  state.front.fill(Erased(attribute));
}

// A blank shows only its background, so an erase that leaves the
// terminal's own is still right for a blank of any foreground on it.
Cell Renderer::Erased(Attribute attribute) const {
  if (!erasesInColour_) attribute.background = kTerminalColour;
  return Cell{' ', attribute};
}

void Renderer::PutCell(int column, int row, const Cell& cell, State& state, std::string& out) const {
  SetAttribute(cell.attribute, state, out);
  AppendUtf8(out, Cp437ToUnicode(cell.code));
  state.front[Index(column, row)] = cell;
  // At the terminal's last column the cursor waits to wrap: treat it as unknown.
  state.column = column < columns_ ? column + 1 : 0;
}

void Renderer::MoveTo(int column, int row, State& state, std::string& out) const {
  if (state.row == row && state.column == column) return;
  if (state.row == row && state.column != 0 && state.column < column) {
    const int gap = column - state.column;
    // Rewriting a few cells that are already right is cheaper than a move.
    std::string through;
    bool canWriteThrough = state.attributeKnown && gap <= 3;
    for (int c = state.column; c < column && canWriteThrough; ++c) {
      const Cell& cell = state.front[Index(c, row)];
      canWriteThrough = cell.attribute == state.attribute;
      AppendUtf8(through, Cp437ToUnicode(cell.code));
    }
    std::string forward = "\x1b[";
    if (gap > 1) AppendNumber(forward, gap);
    forward += 'C';
    out += canWriteThrough && through.size() <= forward.size() ? through : forward;
    state.column = column;
    return;
  }
  out += "\x1b[";
  if (row != 1 || column != 1) AppendNumber(out, row);
  if (column != 1) {
    out += ';';
    AppendNumber(out, column);
  }
  out += 'H';
  state.row = row;
  state.column = column;
}

void Renderer::SetAttribute(Attribute attribute, State& state, std::string& out) {
  if (state.attributeKnown && state.attribute == attribute) return;
  const bool sameForeground = state.attributeKnown && state.attribute.foreground == attribute.foreground;
  const bool sameBackground = state.attributeKnown && state.attribute.background == attribute.background;
  out += "\x1b[";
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
  state.attribute = attribute;
  state.attributeKnown = true;
}

Attribute Renderer::MostCommonBlank(const Screen& screen) {
  constexpr int kColours = kTerminalColour + 1;
  std::array<int, kColours * kColours> counts{};
  Attribute best = screen.At(1, 1).attribute;
  int bestCount = 0;
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      const Cell& cell = screen.At(column, row);
      if (cell.code != ' ') continue;
      const int count = ++counts[cell.attribute.foreground * kColours + cell.attribute.background];
      if (count > bestCount) {
        bestCount = count;
        best = cell.attribute;
      }
    }
  }
  return best;
}

bool Renderer::HasColouredBlank(const Screen& screen) {
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      const Cell& cell = screen.At(column, row);
      if (cell.code == ' ' && cell.attribute.background != kTerminalColour) return true;
    }
  }
  return false;
}
