/*
 * Builds the picture of a screen that a test compares with, as rows of cells that each hold one
 * whole UTF-8 character. Text is split into characters before it is placed, so columns count
 * characters and not bytes. Rows start empty and grow as text is put in them; reading a row joins
 * its cells and cuts the trailing blanks.
 */
#include "tests/support/expected_screen.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace test_support {

namespace {

// The characters of UTF-8 text, each with the bytes that continue it.
std::vector<std::string> Characters(std::string_view text) {
  std::vector<std::string> characters;
  for (const char byte : text) {
    // Continuation bytes have the form 10xxxxxx: in C3 AB the AB joins the C3 in one cell. One at
    // the very start has nothing to join and gets its own.
    const bool continuation = (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
    if (continuation && !characters.empty()) {
      characters.back() += byte;
    } else {
      characters.emplace_back(1, byte);
    }
  }
  return characters;
}

}  // namespace

ExpectedScreen::ExpectedScreen(int rows) : cells_(static_cast<std::size_t>(rows)) {}

ExpectedScreen& ExpectedScreen::Put(int column, int row, std::string_view text) {
  if (row < 1 || row > static_cast<int>(cells_.size()) || column < 1) {
    throw std::out_of_range("no cell (" + std::to_string(column) + "," + std::to_string(row) + ")");
  }
  std::vector<std::string>& cells = cells_[static_cast<std::size_t>(row - 1)];
  std::size_t at = static_cast<std::size_t>(column - 1);
  for (std::string& character : Characters(text)) {
    // Blanks fill the gap up to the new cell: column 5 of an empty row resizes it to 5.
    if (cells.size() <= at) cells.resize(at + 1, " ");
    cells[at++] = std::move(character);
  }
  return *this;
}

ExpectedScreen& ExpectedScreen::SetRow(int row, std::string_view text) {
  if (row < 1 || row > static_cast<int>(cells_.size())) throw std::out_of_range("no row " + std::to_string(row));
  cells_[static_cast<std::size_t>(row - 1)] = Characters(text);
  return *this;
}

std::string ExpectedScreen::Row(int row) const {
  std::string text;
  for (const std::string& character : cells_.at(static_cast<std::size_t>(row - 1))) text += character;
  // For an empty or blank row the search gives npos, and npos + 1 wraps to 0, so everything is
  // erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::vector<std::string> ExpectedScreen::Rows() const {
  std::vector<std::string> rows;
  for (int row = 1; row <= static_cast<int>(cells_.size()); ++row) rows.push_back(Row(row));
  return rows;
}

std::string ExpectedScreen::ToString() const {
  std::string out;
  for (int row = 1; row <= static_cast<int>(cells_.size()); ++row) {
    if (row > 1) out += '\n';
    out += Row(row);
  }
  return out;
}

ExpectedScreen ExpectedEntry() { return ExpectedScreen().Put(screen_texts::kEntryTexts); }

}  // namespace test_support
