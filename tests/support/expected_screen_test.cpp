// The expected screens must put each character, however many bytes its
// UTF-8 takes, in its own cell, or a test of a value with a glyph in it
// would expect the text after it in the wrong place.
#include "tests/support/expected_screen.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

using test_support::ExpectedScreen;

TEST(ExpectedScreen, PutsEachCharacterInOneCell) {
  ExpectedScreen screen;
  screen.Put(1, 1, "Zo\u00eb \u00dcnal").Put(3, 1, "X");
  screen.Put(2, 2, "\u2591\u2592\u2593").Put(3, 2, "-");
  screen.Put(78, 3, "\u263a");
  EXPECT_EQ(screen.Row(1), "ZoX \u00dcnal");
  EXPECT_EQ(screen.Row(2), " \u2591-\u2593");
  EXPECT_EQ(screen.Row(3), std::string(77, ' ') + "\u263a");
}

TEST(ExpectedScreen, GivesRowsAsTheScreenModelDoes) {
  ExpectedScreen screen;
  screen.Put(5, 4, "ab  ").Put(1, 25, "end");
  EXPECT_EQ(screen.Row(4), "    ab") << "trailing blanks cut";
  EXPECT_EQ(screen.Row(24), "");
  EXPECT_EQ(screen.Rows().size(), 25U);
  EXPECT_EQ(screen.ToString(), std::string(3, '\n') + "    ab" + std::string(21, '\n') + "end");
  EXPECT_EQ(ExpectedScreen().ToString(), std::string(24, '\n'));
}

TEST(ExpectedScreen, SetRowReplacesTheWholeRow) {
  ExpectedScreen screen;
  screen.Put(10, 7, "a long text").SetRow(7, "   short");
  EXPECT_EQ(screen.Row(7), "   short");
}

TEST(ExpectedScreen, RefusesACellOffTheScreen) {
  ExpectedScreen screen;
  EXPECT_THROW(screen.Put(1, 26, "x"), std::out_of_range);
  EXPECT_THROW(screen.Put(0, 1, "x"), std::out_of_range);
  EXPECT_THROW(screen.SetRow(0, "x"), std::out_of_range);
}

}  // namespace
