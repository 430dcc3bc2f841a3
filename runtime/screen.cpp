#include "runtime/screen.h"

#include <algorithm>
#include <cstring>

#include "runtime/cp437.h"

void FillCells(Cell* first, int count, Cell cell) {
  // A copy costs a call: a few cells are set one by one.
  constexpr int kFew = 16;
  const int each = std::min(count, kFew);
  for (int i = 0; i < each; ++i) first[i] = cell;
  for (int done = each; done < count;) {
    const int copied = std::min(done, count - done);
    std::memcpy(first + done, first, static_cast<std::size_t>(copied) * sizeof(Cell));
    done += copied;
  }
}

void Screen::Clear() {
  FillCells(cells_.data(), kColumns * kRows, Cell{' ', current_});
  column_ = 1;
  row_ = 1;
}

void Screen::MoveCursor(int column, int row) {
  if (column < 1 || column > kColumns || row < 1 || row > kRows) return;
  column_ = column;
  row_ = row;
}

void Screen::ClearToEndOfLine() {
  FillCells(&cells_[Index(column_, row_)], kColumns - column_ + 1, Cell{' ', current_});
}

namespace {

// The codes Write acts on rather than draws.
bool Acts(char code) { return code == 7 || code == 8 || code == 10 || code == 13; }

// How many codes from the start of `codes` are glyphs. Eight at a time are
// passed over while none of them is below 14, as the codes that act are.
std::size_t GlyphsBeforeActing(std::string_view codes) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighBits = 0x8080808080808080;
  std::size_t glyphs = 0;
  for (; glyphs + sizeof(std::uint64_t) <= codes.size(); glyphs += sizeof(std::uint64_t)) {
    std::uint64_t word = 0;
    std::memcpy(&word, codes.data() + glyphs, sizeof word);
    // Sets the high bit of the lowest byte below 14, if any (and perhaps of
    // some above it), and of no byte when none is.
    if (((word - 14 * kOnes) & ~word & kHighBits) != 0) break;
  }
  while (glyphs < codes.size() && !Acts(codes[glyphs])) ++glyphs;
  return glyphs;
}

}  // namespace

void Screen::Write(std::string_view codes) {
  while (!codes.empty()) {
    if (Acts(codes.front())) {
      Write(codes.front());
      codes.remove_prefix(1);
      continue;
    }
    const std::size_t glyphs = GlyphsBeforeActing(codes);
    WriteGlyphs(codes.substr(0, glyphs));
    codes.remove_prefix(glyphs);
  }
}

void Screen::Write(char code) {
  switch (static_cast<std::uint8_t>(code)) {
    case 7:
      ++bells_;
      return;
    case 8:
      if (column_ > 1) --column_;
      return;
    case 10:
      LineFeed();
      return;
    case 13:
      column_ = 1;
      return;
    default:
      PutGlyph(static_cast<std::uint8_t>(code));
  }
}

void Screen::WriteGlyphs(std::string_view codes) {
  // Row by row, with the cursor in a local: the cells' stores could
  // otherwise be taken to change it, and it would be read again after each.
  while (!codes.empty()) {
    const std::size_t fits = std::min(codes.size(), static_cast<std::size_t>(kColumns - column_ + 1));
    Cell* cell = &cells_[Index(column_, row_)];
    const Attribute attribute = current_;
    for (std::size_t i = 0; i < fits; ++i) cell[i] = Cell{static_cast<std::uint8_t>(codes[i]), attribute};
    codes.remove_prefix(fits);
    column_ += static_cast<int>(fits);
    if (column_ > kColumns) {
      column_ = 1;
      LineFeed();
    }
  }
}

void Screen::PutGlyph(std::uint8_t code) {
  cells_[Index(column_, row_)] = Cell{code, current_};
  // The wrap comes at once: a glyph at (80, 25) already scrolls and leaves the cursor at (1, 25).
  if (++column_ > kColumns) {
    column_ = 1;
    LineFeed();
  }
}

void Screen::LineFeed() {
  if (row_ < kRows) {
    ++row_;
    return;
  }
  std::copy(cells_.begin() + kColumns, cells_.end(), cells_.begin());
  FillCells(&cells_[Index(1, kRows)], kColumns, Cell{' ', current_});
}

// The mask turns 16 into 0, so kTerminalColour cannot be set again this way.
void Screen::SetForeground(int colour) { current_.foreground = static_cast<std::uint8_t>(colour & 0x0F); }

void Screen::SetBackground(int colour) { current_.background = static_cast<std::uint8_t>(colour & 0x07); }

std::string Screen::Text(int column, int row, int length) const {
  std::string out;
  for (int i = 0; i < length && column + i <= kColumns; ++i) {
    AppendUtf8(out, Cp437ToUnicode(At(column + i, row).code));
  }
  return out;
}

std::string Screen::ToString() const {
  std::string out;
  for (int row = 1; row <= kRows; ++row) {
    std::string line = Text(1, row, kColumns);
    // On a blank line the search gives npos, and npos + 1 is 0, so the whole line goes.
    line.erase(line.find_last_not_of(' ') + 1);
    out += line;
    if (row < kRows) out += '\n';
  }
  return out;
}
