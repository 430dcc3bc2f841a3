// The screens a test expects the programs to show, built from the shared
// screen texts (screen_texts.h) and the values a run shows. Rows come as
// Screen::ToString and PtySession::Row give them: UTF-8, one cell per
// character, trailing blanks cut.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/screen_texts.h"

namespace test_support {

class ExpectedScreen {
 public:
  explicit ExpectedScreen(int rows = 25);

  // `text` from (column, row) on, over what stands there.
  ExpectedScreen& Put(int column, int row, std::string_view text);
  ExpectedScreen& Put(const screen_texts::Placed& placed) { return Put(placed.column, placed.row, placed.text); }
  template <std::size_t N>
  ExpectedScreen& Put(const std::array<screen_texts::Placed, N>& texts) {
    for (const screen_texts::Placed& placed : texts) Put(placed);
    return *this;
  }
  // The whole of `row`: `text` from column 1, nothing after it.
  ExpectedScreen& SetRow(int row, std::string_view text);

  // Rows from 1 at the top.
  [[nodiscard]] std::string Row(int row) const;
  [[nodiscard]] std::vector<std::string> Rows() const;
  // The rows joined by newlines, as Screen::ToString gives them.
  [[nodiscard]] std::string ToString() const;

 private:
  std::vector<std::vector<std::string>> cells_;  // a character each
};

// CREDITME's entry texts, before the first prompt.
ExpectedScreen ExpectedEntry();

// CREDITME's review: the four values on their prompts' rows, and the
// question below them.
template <typename Values>
ExpectedScreen ExpectedReview(const Values& values) {
  ExpectedScreen screen;
  std::size_t field = 0;
  for (const auto& value : values) {
    screen.Put(screen_texts::kReviewColumn, screen_texts::kPrompts[field++].row, value);
  }
  return screen.Put(screen_texts::kQuestion);
}

// INTRONOTICE with the four values of a record on their rows.
template <typename Values>
ExpectedScreen ExpectedNotice(const Values& values) {
  ExpectedScreen screen;
  screen.Put(screen_texts::kNoticeTexts);
  int row = screen_texts::kFirstValueRow;
  for (const auto& value : values) screen.Put(screen_texts::kNoticeColumn, row++, value);
  return screen;
}

}  // namespace test_support
