// The steps of driving CREDITME through a PtySession, shared by its
// end-to-end tests; what it shows is in tests/support/screen_texts.h.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "pty_harness.h"
#include "tests/support/expected_screen.h"
#include "tests/support/screen_texts.h"

namespace creditme {

using screen_texts::kEntryTexts;
using screen_texts::kPrompts;
using screen_texts::kQuestion;
using screen_texts::kReviewColumn;
using screen_texts::kValueColumn;
using screen_texts::Placed;

// The four values in the order they are asked: as typed (UTF-8), and as
// they must be stored.
using Values = std::array<std::string, 4>;

inline e2e::ProgramOptions Options(const test_support::ScratchDirectory& directory) {
  e2e::ProgramOptions options;
  options.program = CREDITME_PATH;
  options.directory = directory.Path();
  return options;
}

// The entry screen: every text and the first prompt in place.
inline testing::AssertionResult WaitForEntryScreen(e2e::PtySession& term) {
  for (const Placed& placed : kEntryTexts) {
    if (auto shown = term.WaitForText(placed.text, placed.column, placed.row); !shown) return shown;
  }
  return term.WaitForText(kPrompts[0].text, kPrompts[0].column, kPrompts[0].row);
}

// Types one value at its prompt, checks its echo and ends it with Enter.
inline testing::AssertionResult EnterValue(e2e::PtySession& term, std::size_t field, std::string_view typed) {
  const Placed& prompt = kPrompts[field];
  if (auto shown = term.WaitForText(prompt.text, prompt.column, prompt.row); !shown) return shown;
  if (auto cursor = term.WaitUntil(
          [&] {
            return term.Cursor() == std::pair{kValueColumn, prompt.row};
          },
          "the cursor after the prompt");
      !cursor) {
    return cursor;
  }
  if (auto sent = term.Send(typed); !sent) return sent;
  if (auto echoed = term.WaitForText(typed, kValueColumn, prompt.row); !echoed) return echoed;
  return term.Send("\r");
}

// The values from field FROM on, each at its prompt: the earlier ones may
// have been typed with line editing of their own.
inline testing::AssertionResult EnterValues(e2e::PtySession& term, const Values& typed, std::size_t from = 0) {
  for (std::size_t field = from; field < typed.size(); ++field) {
    if (auto entered = EnterValue(term, field, typed[field]); !entered) return entered;
  }
  return testing::AssertionSuccess();
}

// The review: the values alone on their rows (the entry screen cleared
// away), and the question below.
inline testing::AssertionResult WaitForReview(e2e::PtySession& term, const Values& shown) {
  const test_support::ExpectedScreen review = test_support::ExpectedReview(shown);
  auto reviewShown = [&] {
    if (term.Text(kQuestion.column, kQuestion.row, static_cast<int>(kQuestion.text.size())) != kQuestion.text) {
      return false;
    }
    for (int row = 1; row < kQuestion.row; ++row) {
      if (term.Row(row) != review.Row(row)) return false;
    }
    return true;
  };
  return term.WaitUntil(reviewShown, "the review of the values");
}

// The record file as it must be: each value and CR LF.
inline std::string RecordBytes(const Values& stored) {
  std::string out;
  for (const std::string& value : stored) out += value + "\r\n";
  return out;
}

// Bright yellow on blue in every cell, as CREDITME draws its screen.
inline testing::AssertionResult YellowOnBlue(const e2e::PtySession& term) {
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      if (!term.Foreground(column, row).IsIndex(e2e::kAnsiBrightYellow) ||
          !term.Background(column, row).IsIndex(e2e::kAnsiBlue)) {
        return testing::AssertionFailure()
               << "(" << column << "," << row << ") is " << term.Foreground(column, row).Describe() << " on "
               << term.Background(column, row).Describe();
      }
    }
  }
  return testing::AssertionSuccess();
}

}  // namespace creditme
