// What the two programs show and where, written out once for the tests,
// the benchmark and the screen pictures. Positions are (column, row) from
// (1, 1) at the top left.
#pragma once

#include <array>
#include <string_view>

namespace screen_texts {

struct Placed {
  int column;
  int row;
  std::string_view text;
};

// --- CREDITME, yellow on blue ---

inline constexpr std::array<Placed, 4> kEntryTexts = {{
    {2, 4, "THIS PROGRAM ENABLES YOU TO ENTER YOUR NAME AS "},
    {2, 5, "THE INTRODUCING USER WHEN YOU PASS AROUND THIS SHAREWARE. "},
    {2, 6, "IT ENABLES APPRECIATIVE USERS TO SEND YOU $15 FOR INTRODUCTION."},
    {2, 8, "PLEASE ENTER THE FOLLOWING INFORMATION"},
}};

inline constexpr std::array<Placed, 4> kPrompts = {{
    {2, 10, "Your full name on one line --> : "},
    {2, 12, "Your street address ---------> : "},
    {2, 14, "Your city, state and zipcode > : "},
    {2, 16, "Your phone number -----------> : "},
}};

// Values are typed from this column, just after the prompt.
inline constexpr int kValueColumn = 35;
// The review shows the values from this column, on the prompts' rows.
inline constexpr int kReviewColumn = 10;
inline constexpr Placed kQuestion = {10, 18, "IS THE ABOVE INFORMATION CORRECT? <Y/N>: "};

// --- INTRONOTICE, in the terminal's colours ---

// The texts that never change; all start at column 4.
inline constexpr int kNoticeColumn = 4;
inline constexpr std::array<Placed, 7> kNoticeTexts = {{
    {4, 5, "THIS SHAREWARE VERSION OF HARBORLEDGER(tm) WAS INTRODUCED TO YOU BY THE"},
    {4, 6, "FOLLOWING PERSON.  IF YOU FIND THE PROGRAM USEFUL, PLEASE SEND $15 DIRECT"},
    {4, 7, "TO HIM/HER AT THE NAME AND ADDRESS BELOW, FOR INTRODUCING YOU THE PROGRAM."},
    {4, 11, "YOUR INITRODUCING USER IS:"},
    {4, 20, "TO BECOME AN INTRODUCING USER YOURSELF, USE CREDITME.EXE TO ENTER YOUR"},
    {4, 21, "NAME AND ADDRESS, THEN DISTRIBUTE YOUR CUSTOMIZED COPY VIA BBS OR DISK."},
    {4, 23, "< press any key to continue >"},
}};
// The record's four lines, from this row down, at kNoticeColumn.
inline constexpr int kFirstValueRow = 13;
// What stands in for them when there is no record yet.
inline constexpr std::array<std::string_view, 4> kPlaceholders = {
    "ENTER YOUR NAME HERE", "ENTER YOUR STREET ADDRESS HERE", "ENTER YOUR CITY, STATE, ZIP", "ENTER YOUR PHONE HERE."};
// The cursor waits after "< press any key to continue >".
inline constexpr int kNoticeCursorColumn = 33;
inline constexpr int kNoticeCursorRow = 23;

}  // namespace screen_texts
