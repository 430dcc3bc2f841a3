#include "runtime/renderer.h"

#include <algorithm>
#include <charconv>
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

void AppendNumber(std::string& out, int n) {
  char digits[12];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
}

int Digits(int n) { return n < 10 ? 1 : n < 100 ? 2 : n < 1000 ? 3 : 4; }

// Cells are compared this many at a time.
constexpr int kBlock = 8;

// The end of the run of cells equal to cells[from], before `count`: a
// short run cell by cell, a long one (a blank to the row's end) in blocks.
int RunEnd(const Cell* cells, int from, int count) {
  int end = from + 1;
  while (end < count && end - from < kBlock && cells[end] == cells[from]) ++end;
  if (end - from < kBlock) return end;
  const Cell* block = cells + from;  // kBlock equal cells
  while (end + kBlock <= count && std::memcmp(cells + end, block, kBlock * sizeof(Cell)) == 0) end += kBlock;
  while (end < count && cells[end] == cells[from]) ++end;
  return end;
}

// The start of the run of cells equal to cells[last] that ends there.
int RunStart(const Cell* cells, int last) {
  int start = last;
  while (start > 0 && last - start + 1 < kBlock && cells[start - 1] == cells[last]) --start;
  if (last - start + 1 < kBlock) return start;
  const Cell* block = cells + start;  // kBlock equal cells
  while (start >= kBlock && std::memcmp(cells + start - kBlock, block, kBlock * sizeof(Cell)) == 0) start -= kBlock;
  while (start > 0 && cells[start - 1] == cells[last]) --start;
  return start;
}

// The number of blanks in a row of cells when they all have one colour,
// which is set; -1 when they have several. Tried with the colour of the
// row's last cell, most often a blank.
int BlanksOfOneColour(const Cell* cells, Attribute& colour) {
  colour = cells[kColumns - 1].attribute;
  int blanks = 0;
  bool others = false;
  for (int column = 0; column < kColumns; ++column) {
    const bool blank = cells[column].code == ' ';
    blanks += blank ? 1 : 0;
    others |= blank && cells[column].attribute != colour;
  }
  return others ? -1 : blanks;
}

// How many of `count` cells the two rows have the same from their start.
int SameFromStart(const Cell* a, const Cell* b, int count) {
  int same = 0;
  while (same + kBlock <= count && std::memcmp(a + same, b + same, kBlock * sizeof(Cell)) == 0) same += kBlock;
  while (same < count && a[same] == b[same]) ++same;
  return same;
}

// ... and from their end.
int SameFromEnd(const Cell* a, const Cell* b, int count) {
  int same = 0;
  const auto from = [count, &same](int cells) { return count - same - cells; };
  while (same + kBlock <= count && std::memcmp(a + from(kBlock), b + from(kBlock), kBlock * sizeof(Cell)) == 0) {
    same += kBlock;
  }
  while (same < count && a[from(1)] == b[from(1)]) ++same;
  return same;
}

// Printable ASCII is its own glyph.
bool IsAscii(std::uint8_t code) { return code >= 0x20 && code < 0x7F; }

std::size_t GlyphLength(std::uint8_t code) {
  if (IsAscii(code)) return 1;
  char encoded[kLongestUtf8];
  return static_cast<std::size_t>(EncodeUtf8(Cp437ToUnicode(code), encoded) - encoded);
}

void AppendGlyph(std::string& out, std::uint8_t code) {
  if (IsAscii(code)) {
    out += static_cast<char>(code);
  } else {
    AppendUtf8(out, Cp437ToUnicode(code));
  }
}

// Rewriting a few cells that are already right, in the colours already
// set, is cheaper than a move past them: whether it is for these `gap`
// cells.
constexpr int kMostThrough = 3;
bool WritesThrough(const Cell* cells, int gap, Attribute pen) {
  if (gap > kMostThrough) return false;
  std::size_t length = 0;
  for (int c = 0; c < gap; ++c) {
    if (cells[c].attribute != pen) return false;
    length += GlyphLength(cells[c].code);
  }
  const std::size_t forward = 3 + (gap > 1 ? Digits(gap) : 0);  // ESC [ n C
  return length <= forward;
}

// The end of the changed cells from `column` (one of them) on, before
// `to`, where each stretch of unchanged ones between them is at most
// kMostThrough cells: the cells a run of one colour puts when each glyph is
// a byte, which the move past any such stretch is not shorter than.
int EndOfChanges(const Cell* wanted, const Cell* shown, int column, int to) {
  const auto same = [wanted, shown](int c) { return shown[c - 1] == wanted[c - 1]; };
  constexpr int kStretch = kMostThrough + 1;
  // The first of kStretch unchanged cells, looked for kStretch cells at a
  // time: a changed cell rules out each stretch through it. The cell before
  // `from` is a changed one.
  int from = column + 1;
  while (from + kStretch <= to) {
    int last = from + kStretch - 1;
    while (last >= from && same(last)) --last;
    if (last < from) return from;
    from = last + 1;
  }
  int end = to;
  while (end > from && same(end - 1)) --end;
  return end;
}

// ... and of any glyphs, `to` being where the cells of the colours of the
// one at `column` end: unchanged cells go out only where a move past them
// would not be shorter.
int EndOfChangesWrittenThrough(const Cell* wanted, const Cell* shown, int column, int to) {
  const Attribute attribute = wanted[column - 1].attribute;
  int end = column + 1;
  for (;;) {
    while (end < to && !(shown[end - 1] == wanted[end - 1])) ++end;
    int next = end;
    while (next < to && next - end <= kMostThrough && shown[next - 1] == wanted[next - 1]) ++next;
    if (next == end || next == to || next - end > kMostThrough ||
        !WritesThrough(wanted + end - 1, next - end, attribute)) {
      return end;
    }
    end = next + 1;
  }
}

// Appends the glyphs of `count` cells when each is ASCII in `attribute`,
// and says whether it did; when one is not, `out` is left with some of
// them.
bool PutAscii(const Cell* cells, int count, Attribute attribute, std::string& out) {
  const std::size_t start = out.size();
  out.resize(start + static_cast<std::size_t>(count));
  char* at = out.data() + start;
  for (int c = 0; c < count; ++c) {
    if (!IsAscii(cells[c].code) || cells[c].attribute != attribute) return false;
    at[c] = static_cast<char>(cells[c].code);
  }
  return true;
}

// The most a render is expected to send: a whole screen of glyphs of two
// or three bytes, with its moves and colours. Reserved once, so the cells
// are appended with no reallocation in between.
constexpr std::size_t kFrameReserve = 8 * 1024;

int Index(int column, int row) { return (row - 1) * kColumns + (column - 1); }

}  // namespace

constinit const std::array<Cell, kColumns * kRows> Renderer::kBlankFront{};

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
  out.reserve(out.size() + kFrameReserve);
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
      redrawn_.reserve(kFrameReserve);
      State& trial = trial_ ? *trial_ : trial_.emplace();
      trial.pen = before;
      Clear(MostCommonBlank(screen), trial, redrawn_);
      Draw(screen, trial, redrawn_);
      if (redrawn_.size() < out.size() - start) {
        out.resize(start);
        out += redrawn_;
        state_ = trial;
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
    const int lastRun = RunStart(wanted, columns - 1) + 1;
    const bool blankRun = wanted[columns - 1].code == ' ';
    // An erase refused at one column is refused at each later one of the
    // run: the colour is the same and no more cells are left to change.
    bool eraseRefused = false;
    // The cells before the first change and after the last are skipped in
    // blocks.
    const int lastChange = columns - SameFromEnd(shown, wanted, columns);
    for (int column = 1 + SameFromStart(shown, wanted, columns); column <= lastChange; ++column) {
      const Cell& cell = wanted[column - 1];
      if (shown[column - 1] == cell) continue;
      if (blankRun && column >= lastRun && !eraseRefused) {
        int changed = 0;
        for (int c = column; c <= columns; ++c) changed += shown[c - 1] == cell ? 0 : 1;
        if (changed > 3 && Erased(cell.attribute) == cell) {
          MoveTo(column, row, state, out);
          if (erases_ != Erases::kInOwnColours) SetAttribute(cell.attribute, state, out);
          out += "\x1b[K";
          FillCells(&state.front[Index(column, row)], columns - column + 1, cell);
          break;
        }
        eraseRefused = true;
      }
      MoveTo(column, row, state, out);
      // The run stops where an erase may take the rest of the row.
      const int limit = blankRun && !eraseRefused ? lastRun : columns + 1;
      column = PutRun(column, limit, row, wanted, shown, state, out) - 1;
    }
  }
}

void Renderer::Clear(Attribute attribute, State& state, std::string& out) const {
  if (erases_ != Erases::kInOwnColours) SetAttribute(attribute, state, out);
  out += "\x1b[2J";
  // Rows below the terminal's last are never drawn or read, and a terminal
  // that grows is cleared again.
  FillCells(state.front.data(), std::min(rows_, kRows) * kColumns, Erased(attribute));
}

// A blank shows only its background, so an erase that leaves the
// terminal's own is still right for a blank of any foreground on it. On
// the Linux console the cursor takes the foreground of the cell it is on.
Cell Renderer::Erased(Attribute attribute) const {
  if (erases_ == Erases::kInOwnColours) attribute.background = kTerminalColour;
  if (erases_ == Erases::kDroppingIntensity && Bright(attribute.foreground)) attribute.foreground -= 8;
  return Cell{' ', attribute};
}

// The changed cell at `column` and those after it in the same colours, up
// to `limit`, from the cursor on, with the few unchanged ones between them
// that a move would write through; returns the end of what it put.
int Renderer::PutRun(int column, int limit, int row, const Cell* wanted, const Cell* shown, State& state,
                     std::string& out) const {
  const Attribute attribute = wanted[column - 1].attribute;
  SetAttribute(attribute, state, out);
  // Where the run ends is found first, as if each glyph were one byte and
  // every cell up to `limit` had the run's colours, as is nearly always so
  // where it ends; when not, again with the cells of its colours and the
  // length of each glyph.
  const std::size_t start = out.size();
  int end = EndOfChanges(wanted, shown, column, limit);
  if (!PutAscii(wanted + column - 1, end - column, attribute, out)) {
    int ours = column + 1;
    while (ours < limit && wanted[ours - 1].attribute == attribute) ++ours;
    end = EndOfChangesWrittenThrough(wanted, shown, column, ours);
    out.resize(start);
    for (int c = column; c < end; ++c) AppendGlyph(out, wanted[c - 1].code);
  }
  std::memcpy(&state.front[Index(column, row)], &wanted[column - 1],
              static_cast<std::size_t>(end - column) * sizeof(Cell));
  // At the terminal's last column the cursor waits to wrap: treat it as unknown.
  state.pen.column = end - 1 < columns_ ? end : 0;
  return end;
}

void Renderer::MoveTo(int column, int row, State& state, std::string& out) const {
  if (state.pen.row == row && state.pen.column == column) return;
  if (state.pen.row == row && state.pen.column != 0 && state.pen.column < column) {
    const int gap = column - state.pen.column;
    const Cell* skipped = &state.front[Index(state.pen.column, row)];
    if (state.pen.attributeKnown && WritesThrough(skipped, gap, state.pen.attribute)) {
      for (int c = 0; c < gap; ++c) AppendGlyph(out, skipped[c].code);
    } else {
      out += "\x1b[";
      if (gap > 1) AppendNumber(out, gap);
      out += 'C';
    }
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

namespace {

// Counts of blank cells by colour, with the colour that has the most, where
// a count that passes the best one makes its colour the best: a run of one
// blank is counted at once with the same outcome as cell by cell, and so
// are a row's blanks when they are all of one colour.
class BlankCounts {
 public:
  explicit BlankCounts(Attribute none) : best_(none) {}
  void Add(Attribute attribute, int cells) {
    int& counted = counts_[attribute.foreground * kColours + attribute.background];
    counted += cells;
    if (counted > bestCount_) {
      if (attribute != best_) runnerUp_ = bestCount_;
      bestCount_ = counted;
      best_ = attribute;
    } else {
      runnerUp_ = std::max(runnerUp_, counted);
    }
  }
  [[nodiscard]] Attribute Best() const { return best_; }
  // Whether no other colour could pass the best with `more` cells.
  [[nodiscard]] bool Settled(int more) const { return runnerUp_ + more < bestCount_; }
  [[nodiscard]] bool SettledOrTied(int more) const { return runnerUp_ + more <= bestCount_; }

 private:
  static constexpr int kColours = kTerminalColour + 1;
  std::array<int, kColours * kColours> counts_{};
  Attribute best_;
  int bestCount_ = 0;
  int runnerUp_ = 0;  // the most of any colour besides the best
};

}  // namespace

Attribute Renderer::MostCommonBlank(const Screen& screen) {
  // Most rows are one blank from end to end (each cell is its neighbour),
  // and they are counted first: when one colour has more of them than any
  // other could reach with every cell of the other rows, it is the most
  // common, whatever order the cells come in.
  std::array<bool, kRows> oneBlank{};
  BlankCounts ofWholeRows(screen.At(1, 1).attribute);
  int otherCells = kRows * kColumns;
  for (int row = 1; row <= kRows; ++row) {
    const Cell* cells = &screen.At(1, row);
    if (cells[0].code != ' ' || std::memcmp(cells, cells + 1, (kColumns - 1) * sizeof(Cell)) != 0) continue;
    oneBlank[row - 1] = true;
    ofWholeRows.Add(cells[0].attribute, kColumns);
    otherCells -= kColumns;
  }
  if (ofWholeRows.Settled(otherCells)) return ofWholeRows.Best();
  // Else in order, where the first colour to reach the most count wins.
  BlankCounts counts(screen.At(1, 1).attribute);
  for (int row = 1; row <= kRows; ++row) {
    const Cell* cells = &screen.At(1, row);
    Attribute colour;
    if (oneBlank[row - 1]) {
      counts.Add(cells[0].attribute, kColumns);
    } else if (const int blanks = BlanksOfOneColour(cells, colour); blanks >= 0) {
      if (blanks > 0) counts.Add(colour, blanks);
    } else {
      for (int column = 0; column < kColumns;) {
        if (cells[column].code != ' ') {
          ++column;
          continue;
        }
        const int end = RunEnd(cells, column, kColumns);
        counts.Add(cells[column].attribute, end - column);
        column = end;
      }
    }
    // Once no other colour could pass the best in the rows left, the rest
    // need not be looked at.
    if (counts.SettledOrTied((kRows - row) * kColumns)) break;
  }
  return counts.Best();
}
