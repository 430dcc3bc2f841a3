// The steps of watching INTRONOTICE through a PtySession, shared by its
// end-to-end tests; what it shows is in tests/support/screen_texts.h.
#pragma once

#include <array>
#include <cstddef>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "pty_harness.h"
#include "tests/support/expected_screen.h"
#include "tests/support/screen_texts.h"

namespace intronotice {

// The four values of a record, as shown.
using Values = std::array<std::string, 4>;
// Whole rows of the screen, by number.
using Rows = std::vector<std::pair<int, std::string>>;

inline const Values kPlaceholders = {
    std::string(screen_texts::kPlaceholders[0]), std::string(screen_texts::kPlaceholders[1]),
    std::string(screen_texts::kPlaceholders[2]), std::string(screen_texts::kPlaceholders[3])};

inline e2e::ProgramOptions Options(const test_support::ScratchDirectory& directory) {
  e2e::ProgramOptions options;
  options.program = INTRONOTICE_PATH;
  options.directory = directory.Path();
  return options;
}

// Rows 13 and below as each value is written at column 4 of its row: a
// value of up to 77 characters stays on its row.
inline Rows ValueRows(const Values& shown) {
  const test_support::ExpectedScreen notice = test_support::ExpectedNotice(shown);
  Rows rows;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const int row = screen_texts::kFirstValueRow + static_cast<int>(i);
    if (!shown[i].empty()) rows.emplace_back(row, notice.Row(row));
  }
  return rows;
}

// The whole notice, row by row, with `valueRows` (whole rows) in place.
inline std::vector<std::string> NoticeScreen(const Rows& valueRows) {
  test_support::ExpectedScreen notice;
  notice.Put(screen_texts::kNoticeTexts);
  for (const auto& [row, text] : valueRows) notice.SetRow(row, text);
  return notice.Rows();
}

inline std::string Numbered(const std::vector<std::string>& rows) {
  std::ostringstream out;
  for (std::size_t i = 0; i < rows.size(); ++i) out << (i + 1 < 10 ? " " : "") << i + 1 << "|" << rows[i] << "\n";
  return out.str();
}

// Until the screen shows exactly `expected` (25 rows, trailing blanks cut).
inline testing::AssertionResult WaitForScreen(e2e::PtySession& term, const std::vector<std::string>& expected,
                                              e2e::Timeout timeout = e2e::kDefaultTimeout) {
  auto matches = [&] {
    for (int row = 1; row <= 25; ++row) {
      if (term.Row(row) != expected[static_cast<std::size_t>(row - 1)]) return false;
    }
    return true;
  };
  testing::AssertionResult shown = term.WaitUntil(matches, "the notice", timeout);
  if (!shown) shown << "expected:\n" << Numbered(expected);
  return shown;
}

inline testing::AssertionResult WaitForNotice(e2e::PtySession& term, const Values& shown) {
  return WaitForScreen(term, NoticeScreen(ValueRows(shown)));
}

}  // namespace intronotice
