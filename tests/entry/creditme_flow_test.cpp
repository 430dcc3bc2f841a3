// CREDITME driven through a scripted keyboard in a child process: the
// entry, review and question screens, the answers, line input editing, and
// how the run ends when it is interrupted or the file cannot be written.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "entry/creditme.h"
#include "runtime/dos_keys.h"
#include "runtime/screen.h"
#include "tests/support/expected_screen.h"
#include "tests/support/program_run.h"
#include "tests/support/scratch_directory.h"
#include "tests/support/screen_texts.h"
#include "tests/support/scripted_device.h"
#include "tests/support/special_files.h"

namespace {

using test_support::ExpectedScreen;
using test_support::Frame;
using test_support::KeyScript;
using test_support::RunResult;
using test_support::ScratchDirectory;

// Compared against every cell through AllCellsIn, blanks included, so an area cleared or scrolled
// with other colours fails even where its text is right.
constexpr Attribute kYellowOnBlue{14, 1};

using screen_texts::kEntryTexts;
using screen_texts::kPrompts;
using screen_texts::kReviewColumn;
// The tests rely on this being column 35: columns 35 to 80 give the 46 cells that a value can take
// on its prompt's row, and literals such as 46 and typed[45] below follow from it.
constexpr int kTypingColumn = screen_texts::kValueColumn;
constexpr std::string_view kQuestion = screen_texts::kQuestion.text;
constexpr int kQuestionRow = screen_texts::kQuestion.row;

// The four answers in the order the program asks for them: name, street, city, phone. EnterRecord
// types them and FileOf writes them in this same order, so the index is also the line number in
// SPONSOR, counted from 0.
struct Record {
  std::string fields[4];
};

const Record kAda{{"Ada Lovelace", "12 St James's Square", "London SW1Y 4JH", "555-0100"}};
const Record kBob{{"Bob", "1 Main St", "Springfield IL 62701", "555-0199"}};

// Eight CR LF lines, the last four empty, where a new record has only four. A replacement that
// overwrote the start without dropping the rest would therefore show in a byte comparison.
const std::string kOldSponsor = "Old Name\r\nOld Street\r\nOld City\r\nOld Phone\r\n\r\n\r\n\r\n\r\n";

// Keys for the four fields, each ended by Enter.
KeyScript& EnterRecord(KeyScript& script, const Record& record) {
  // Line ends each field with Enter, so an empty field still adds a key and the program moves on
  // to the next prompt. After the fourth field the program stands at the question, and the caller
  // adds the answer.
  for (const std::string& field : record.fields) script.Line(field);
  return script;
}

// The expected bytes of SPONSOR: each field followed by CR LF, the last one too, so an empty field
// becomes a bare CR LF. The record {"Carol", "", "Springfield", ""} gives
// "Carol\r\n\r\nSpringfield\r\n\r\n".
std::string FileOf(const Record& record) {
  std::string bytes;
  for (const std::string& field : record.fields) bytes += field + "\r\n";
  return bytes;
}

// The CP437 codes of `length` cells from (column, row).
std::string Codes(const Screen& screen, int column, int row, int length) {
  std::string codes;
  // The cast brings codes above 0x7F back to the same char values as literals like "\x82", so the
  // result compares directly with typed bytes. The row stays fixed, so the caller must keep column
  // + length - 1 within 80; 46 cells from column 35 end exactly there.
  for (int i = 0; i < length; ++i) codes += static_cast<char>(screen.At(column + i, row).code);
  return codes;
}

// Cuts as well as pads, so the result has exactly `width` characters: Padded("abcd", 2) is "ab"
// and Padded("ab", 4) is "ab" and two blanks. Trailing blanks matter because they make a
// comparison fail on leftovers to the right of the text.
std::string Padded(std::string_view text, std::size_t width) {
  std::string padded(text.substr(0, width));
  padded.resize(width, ' ');
  return padded;
}

std::string Blank(std::size_t width) { return std::string(width, ' '); }

// A whole row of 80 cells holding `text` from `column`.
std::string RowWith(int column, std::string_view text) {
  // Columns count from 1, so text at column 10 needs nine blanks before it. Text that would run
  // past column 80 is cut, not wrapped to the next row.
  return Padded(Blank(static_cast<std::size_t>(column - 1)) + std::string(text), kColumns);
}

bool AllCellsIn(const Screen& screen, Attribute attribute) {
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      if (screen.At(column, row).attribute != attribute) return false;
    }
  }
  return true;
}

// Test names from the cases' labels.
template <typename Case>
std::string LabelOf(const ::testing::TestParamInfo<Case>& param) {
  // GoogleTest accepts only letters, digits and underscores here and needs the names unique within
  // a suite. That is why the case structs carry a label apart from their data, which may be empty
  // or hold blanks and control codes.
  return param.param.label;
}

// Asserts that `frame` exists and binds it; `frame` names a const Frame*.
#define ASSERT_FRAME(frame) ASSERT_NE((frame), nullptr) << "no such frame"

class CreditMeFlow : public ::testing::Test {
 protected:
  RunResult Run(const KeyScript& script) {
    // The program runs in a child process, so its exit or death by a signal comes back as data in
    // the result instead of ending the test binary. The lambda is what that child executes.
    RunResult result = test_support::RunProgram(dir_.Path(), script, [] { CreditMe(); });
    // EXPECT, not ASSERT, because a fatal assertion returns without a value and this method
    // returns a RunResult. Callers follow with their own ASSERT on `exited` before they trust the
    // rest.
    EXPECT_FALSE(result.timedOut) << result.Describe();
    return result;
  }

  // GoogleTest builds a new fixture object for each test and each parameter, so every run has its
  // own directory object. A test that needs an existing SPONSOR must write it before it calls Run.
  ScratchDirectory dir_;
};

// One confirmed run: each screen as it stands when the program waits for
// the first key of a field and of the answer, in yellow on blue.
TEST_F(CreditMeFlow, EntryReviewAndQuestionScreensThenYesWritesTheRecord) {
  KeyScript script;
  std::size_t fieldStarts[4];
  for (int i = 0; i < 4; ++i) {
    // Size taken before the keys are added is the index of the field's first key, which
    // FrameBefore later uses to find the screen shown while the program waited for it. Taking it
    // after Line would name the next field's screen.
    fieldStarts[i] = script.Size();
    script.Line(kAda.fields[i]);
  }
  const std::size_t answerStart = script.Size();
  script.Line("Y");

  const RunResult result = Run(script);
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.status, 0) << result.Describe();
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");

  ExpectedScreen expected = test_support::ExpectedEntry();
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE("field " + std::to_string(i + 1));
    // The expected screen grows along with the run: the prompt goes in before the comparison and
    // the typed value after it. For the third field it thus holds three prompts and two values,
    // which also proves that later prompts are not drawn early.
    expected.Put(kPrompts[i]);
    const Frame* frame = result.FrameBefore(fieldStarts[i]);
    // A fatal check, since the next lines dereference the pointer. A null here means that the
    // program did not wait for that key, for example because it ended sooner.
    ASSERT_FRAME(frame);
    EXPECT_EQ(frame->screen.ToString(), expected.ToString());
    EXPECT_EQ(frame->screen.CursorColumn(), kTypingColumn);
    EXPECT_EQ(frame->screen.CursorRow(), kPrompts[i].row);
    EXPECT_TRUE(AllCellsIn(frame->screen, kYellowOnBlue));
    expected.Put(kTypingColumn, kPrompts[i].row, kAda.fields[i]);
  }

  const Frame* question = result.FrameBefore(answerStart);
  ASSERT_FRAME(question);
  EXPECT_EQ(question->screen.ToString(), test_support::ExpectedReview(kAda.fields).ToString());
  // The answer is typed directly behind the question, so the cursor must stand in the first cell
  // after its last character, with no extra column between them.
  EXPECT_EQ(question->screen.CursorColumn(), kReviewColumn + static_cast<int>(kQuestion.size()));
  EXPECT_EQ(question->screen.CursorRow(), kQuestionRow);
  EXPECT_TRUE(AllCellsIn(question->screen, kYellowOnBlue));

  const Frame* final = result.FinalFrame();
  ASSERT_FRAME(final);
  // The final screen keeps the question with its answer, and the Enter that ended the answer has
  // moved the cursor to column 1 of the next row. Nothing is cleared on the way out.
  EXPECT_EQ(final->screen.Text(1, kQuestionRow, kColumns), RowWith(kReviewColumn, std::string(kQuestion) + "Y"));
  EXPECT_EQ(final->screen.CursorColumn(), 1);
  EXPECT_EQ(final->screen.CursorRow(), kQuestionRow + 1);

  EXPECT_EQ(dir_.ReadFile("SPONSOR"), FileOf(kAda));
  // The whole listing is compared, so a temporary file left beside SPONSOR fails the test even
  // when the contents are right.
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"SPONSOR"});
}

// What must follow an answer: the record is written and the program ends, the four fields are
// asked for again from the name, or only the question is put again for the same record.
enum class Outcome { kWritten, kEnteredAgain, kAskedAgain };

struct AnswerCase {
  const char* label;
  const char* answer;
  Outcome outcome;
};

// GoogleTest finds PrintTo by argument lookup and prints the label for the parameter, instead of a
// dump of the struct's bytes.
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.label; }

class CreditMeAnswer : public CreditMeFlow, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(CreditMeAnswer, LeadsToTheRightStep) {
  const AnswerCase& c = GetParam();
  // Long enough that the review shows it beyond column 34, where the
  // prompt drawn over it on a new entry does not reach.
  const Record first{
      {"Charles Babbage, inventor of the difference engine, London", "1 Dorset St", "Marylebone", "555-1871"}};
  // Only a new entry changes what gets saved. When the question is merely put again, the later "Y"
  // confirms the record entered at first.
  const Record& confirmed = c.outcome == Outcome::kEnteredAgain ? kBob : first;

  KeyScript script;
  EnterRecord(script, first);
  const std::size_t answerStart = script.Size();
  script.Line(c.answer);
  const std::size_t afterAnswer = script.Size();
  // Stays 0 unless a second record is entered; only that branch below reads it. The name is typed
  // without Line so that an index exists between its last character and its Enter, when the typed
  // text can be seen over the old row.
  std::size_t secondNameEnd = 0;
  if (c.outcome == Outcome::kEnteredAgain) {
    script.Type(kBob.fields[0]);
    secondNameEnd = script.Size();
    script.Enter();
    for (int i = 1; i < 4; ++i) script.Line(kBob.fields[i]);
  }
  if (c.outcome != Outcome::kWritten) script.Line("Y");

  const RunResult result = Run(script);
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.status, 0) << result.Describe();
  EXPECT_EQ(dir_.ReadFile("SPONSOR"), FileOf(confirmed));
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"SPONSOR"});

  const Frame* question = result.FrameBefore(answerStart);
  ASSERT_FRAME(question);
  EXPECT_EQ(question->screen.ToString(), test_support::ExpectedReview(first.fields).ToString());

  if (c.outcome == Outcome::kWritten) {
    // The script ends with the answer here, so a frame at this index could only come from a
    // program that waited for another key after the yes.
    EXPECT_EQ(result.FrameBefore(afterAnswer), nullptr) << "asked for more keys after the answer";
  } else if (c.outcome == Outcome::kAskedAgain) {
    // The question row is cleared of the old answer; nothing else changes.
    const Frame* again = result.FrameBefore(afterAnswer);
    ASSERT_FRAME(again);
    EXPECT_EQ(again->screen.ToString(), test_support::ExpectedReview(first.fields).ToString());
    EXPECT_EQ(again->screen.Text(1, kQuestionRow, kColumns), RowWith(kReviewColumn, kQuestion));
    EXPECT_EQ(again->screen.CursorColumn(), kReviewColumn + static_cast<int>(kQuestion.size()));
    EXPECT_EQ(again->screen.CursorRow(), kQuestionRow);
  } else {
    // Entry again, drawn over the review without clearing it.
    const Frame* entry = result.FrameBefore(afterAnswer);
    ASSERT_FRAME(entry);
    const Screen& screen = entry->screen;
    for (int i = 0; i < 4; ++i) {
      // Only the cells of each entry text are compared, not the full screen, because the reviewed
      // record still shows around them.
      EXPECT_EQ(screen.Text(kEntryTexts[i].column, kEntryTexts[i].row, static_cast<int>(kEntryTexts[i].text.size())),
                kEntryTexts[i].text);
    }
    // The review starts at column 10 and typing at column 35, so the prompt covers the first 25
    // characters, "Charles Babbage, inventor". The tail that stays visible is " of the difference
    // engine, London".
    const std::string nameTail = first.fields[0].substr(kTypingColumn - kReviewColumn);
    EXPECT_EQ(screen.Text(1, kPrompts[0].row, kColumns),
              RowWith(kPrompts[0].column, std::string(kPrompts[0].text) + nameTail));
    // The fields not asked yet still show the reviewed values, and the
    // question row the last answer.
    EXPECT_EQ(screen.Text(1, kPrompts[1].row, kColumns), RowWith(kReviewColumn, first.fields[1]));
    EXPECT_EQ(screen.Text(1, kQuestionRow, kColumns), RowWith(kReviewColumn, std::string(kQuestion) + c.answer));
    EXPECT_EQ(screen.CursorColumn(), kTypingColumn);
    EXPECT_EQ(screen.CursorRow(), kPrompts[0].row);

    // Typing overwrites only as far as it goes.
    const Frame* typed = result.FrameBefore(secondNameEnd);
    ASSERT_FRAME(typed);
    // "Bob" replaces the first three characters of the tail, " of", and " the difference engine,
    // London" remains to its right. The leftover is on the screen only; the file check above
    // expects plain "Bob".
    EXPECT_EQ(typed->screen.Text(1, kPrompts[0].row, kColumns),
              RowWith(kPrompts[0].column,
                      std::string(kPrompts[0].text) + kBob.fields[0] + nameTail.substr(kBob.fields[0].size())));
  }
}

// The cases fix how an answer is judged: upper and lower case count alike, letters after a leading
// y or n do no harm, and a leading blank is not skipped, so " Y" is asked again just like an empty
// line.
INSTANTIATE_TEST_SUITE_P(
    Answers, CreditMeAnswer,
    ::testing::Values(AnswerCase{"Y", "Y", Outcome::kWritten}, AnswerCase{"Yes", "Yes", Outcome::kWritten},
                      AnswerCase{"y", "y", Outcome::kWritten}, AnswerCase{"N", "N", Outcome::kEnteredAgain},
                      AnswerCase{"no", "no", Outcome::kEnteredAgain}, AnswerCase{"Empty", "", Outcome::kAskedAgain},
                      AnswerCase{"x", "x", Outcome::kAskedAgain}, AnswerCase{"BlankThenY", " Y", Outcome::kAskedAgain}),
    LabelOf<AnswerCase>);

// Whatever came before the final yes, the file holds the last record only,
// exactly four CR LF lines, empty fields included, and replaces a longer
// file completely.
TEST_F(CreditMeFlow, FileHoldsOnlyTheLastConfirmedRecord) {
  dir_.WriteFile("SPONSOR", kOldSponsor + "more old text that must go\r\n");
  const Record last{{"Carol", "", "Springfield", ""}};
  KeyScript script;
  // Three records pass through one run. "x" and the empty answer only repeat the question, so each
  // needs the following "N" or "n" before the next record's keys land in the name field.
  EnterRecord(script, kAda).Line("x").Line("N");
  EnterRecord(script, kBob).Line("").Line("n");
  EnterRecord(script, last).Line("yes");

  const RunResult result = Run(script);
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.status, 0) << result.Describe();
  // Spelled out rather than built with FileOf, so the exact format is checked without the helper.
  // No text from the two rejected records or from the longer old file may remain.
  EXPECT_EQ(dir_.ReadFile("SPONSOR"), "Carol\r\n\r\nSpringfield\r\n\r\n");
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"SPONSOR"});
}

// Line input holds 126 characters: 46 fit on the prompt's row, the other
// 80 fill the next row, and further keys are dropped. The review shows 71
// from column 10 and the rest from column 1 of the row below.
TEST_F(CreditMeFlow, LineInputKeepsAtMost126CharactersAcrossTheWrap) {
  std::string kept;
  // Repeating digits make a lost, doubled or shifted character visible, which one repeated letter
  // would hide. The surplus keys are letters, so they cannot be mistaken for part of the kept
  // text.
  for (int i = 0; i < 126; ++i) kept += static_cast<char>('0' + i % 10);
  KeyScript script;
  script.Type(kept).Type("WXYZ");
  const std::size_t nameEnd = script.Size();
  script.Enter();
  for (int i = 1; i < 4; ++i) script.Line(kAda.fields[i]);
  const std::size_t answerStart = script.Size();
  script.Line("Y");

  const RunResult result = Run(script);
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.status, 0) << result.Describe();
  Record expected = kAda;
  expected.fields[0] = kept;
  EXPECT_EQ(dir_.ReadFile("SPONSOR"), FileOf(expected));

  const Frame* typed = result.FrameBefore(nameEnd);
  ASSERT_FRAME(typed);
  EXPECT_EQ(Codes(typed->screen, kTypingColumn, 10, 46), kept.substr(0, 46));
  EXPECT_EQ(Codes(typed->screen, 1, 11, 80), kept.substr(46));
  EXPECT_EQ(typed->screen.Text(1, 12, kColumns), Blank(kColumns)) << "keys past the limit were echoed";
  // The 126th character fills column 80 of row 11, and the cursor wraps on to row 12 at once. The
  // four dropped keys must not move it any further.
  EXPECT_EQ(typed->screen.CursorColumn(), 1);
  EXPECT_EQ(typed->screen.CursorRow(), 12);

  const Frame* review = result.FrameBefore(answerStart);
  ASSERT_FRAME(review);
  EXPECT_EQ(Codes(review->screen, kReviewColumn, 10, 71), kept.substr(0, 71));
  // 71 characters fill row 10 from column 10 to 80, which leaves 126 - 71 = 55 for row 11, and
  // Padded demands blanks after them. The wrapped name must stop short of row 12, where the street
  // is shown.
  EXPECT_EQ(review->screen.Text(1, 11, kColumns), Padded(kept.substr(71), kColumns));
  EXPECT_EQ(review->screen.Text(1, 12, kColumns), RowWith(kReviewColumn, kAda.fields[1]));
}

// Editing keys in the street field; the full name "ABCDEF" before it is
// the line that Ctrl-D and Ctrl-F copy from.
struct EditCase {
  const char* label;
  KeyScript keys;
  std::string value;
};

void PrintTo(const EditCase& c, std::ostream* os) { *os << c.label; }

class CreditMeEditing : public CreditMeFlow, public ::testing::WithParamInterface<EditCase> {};

TEST_P(CreditMeEditing, StoresAndEchoesTheEditedLine) {
  const EditCase& c = GetParam();
  KeyScript script;
  // The name's Enter comes first, which makes "ABCDEF" the previous line by the time the case's
  // keys arrive in the street field.
  script.Line("ABCDEF").Append(c.keys);
  const std::size_t streetEnd = script.Size();
  script.Enter().Line("City").Line("Phone").Line("Y");

  const RunResult result = Run(script);
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.status, 0) << result.Describe();
  EXPECT_EQ(dir_.ReadFile("SPONSOR"), "ABCDEF\r\n" + c.value + "\r\nCity\r\nPhone\r\n");

  // The screen agrees with the line: nothing left behind, no control code
  // shown or rung.
  const Frame* typed = result.FrameBefore(streetEnd);
  ASSERT_FRAME(typed);
  // All 46 cells up to the right edge are compared and the row below must be blank, so characters
  // erased from the line must be erased from the screen too. This and the cursor check need values
  // short enough to stay on row 12.
  EXPECT_EQ(Codes(typed->screen, kTypingColumn, 12, 46), Padded(c.value, 46));
  EXPECT_EQ(typed->screen.Text(1, 13, kColumns), Blank(kColumns));
  EXPECT_EQ(typed->screen.CursorColumn(), kTypingColumn + static_cast<int>(c.value.size()));
  EXPECT_EQ(typed->screen.Bells(), 0U);
}

// Adds whole patterns and then cuts to length: "abcdefghij" at 47 grows to 50 characters before
// the cut. The pattern must not be empty, as the loop ends only when the text grows.
std::string Repeated(std::string_view pattern, std::size_t length) {
  std::string text;
  while (text.size() < length) text += pattern;
  text.resize(length);
  return text;
}

// Copying goes by position in the line, not by a separate counter: after "xy" Ctrl-D gives the
// third character, "C", but after "xy" and a backspace it gives the second, "B". Past the end of
// "ABCDEF" it adds nothing. The 60 characters of the wrapped case put 14 on row 13, which Escape
// must blank as well. "\002c" is octal because in "\x02c" the c would be read as a hex digit.
INSTANTIATE_TEST_SUITE_P(
    Keys, CreditMeEditing,
    ::testing::Values(
        EditCase{"BackspaceRemovesTheLast", KeyScript().Type("abc").Key(kBackspaceKey).Type("d"), "abd"},
        EditCase{"CtrlSRemovesTheLast", KeyScript().Type("abc").Key(kCtrlS).Key(kCtrlS), "a"},
        EditCase{"BackspaceOnAnEmptyLine", KeyScript().Key(kBackspaceKey).Key(kCtrlS).Type("ab"), "ab"},
        EditCase{"EscapeClears", KeyScript().Type("abc").Key(kEscapeKey).Type("xy"), "xy"},
        EditCase{"CtrlAClears", KeyScript().Type("abc").Key(kCtrlA), ""},
        EditCase{"EscapeClearsAWrappedLine", KeyScript().Type(Repeated("wrap", 60)).Key(kEscapeKey).Type("z"), "z"},
        EditCase{"CtrlDCopiesOneAtTheSamePosition", KeyScript().Key(kCtrlD).Key(kCtrlD), "AB"},
        EditCase{"CtrlDAfterTyping", KeyScript().Type("xy").Key(kCtrlD), "xyC"},
        EditCase{"CtrlDAfterBackspace", KeyScript().Type("xy").Key(kBackspaceKey).Key(kCtrlD), "xB"},
        EditCase{"CtrlFCopiesTheRest", KeyScript().Type("x").Key(kCtrlF), "xBCDEF"},
        EditCase{"CtrlFThenCtrlDPastThePreviousLine", KeyScript().Key(kCtrlF).Key(kCtrlD).Type("!"), "ABCDEF!"},
        EditCase{"CopyingFromBeyondThePreviousLine", KeyScript().Type("1234567").Key(kCtrlF).Key(kCtrlD), "1234567"},
        EditCase{"OtherControlKeysIgnored", KeyScript().Type("a\tb\002c\a\n\x1f").Key(0), "abc"},
        EditCase{"HighCodesKeptAsTyped", KeyScript().Type(" \x82\xE1\xFF"), " \x82\xE1\xFF"}),
    LabelOf<EditCase>);

// Backspace at column 1 of the wrapped part takes the character in column
// 80 of the row above, from the screen and the line.
TEST_F(CreditMeFlow, BackspaceAcrossTheWrapErasesTheRowAbove) {
  const std::string typed = Repeated("abcdefghij", 47);  // 46 on row 10, one on row 11
  KeyScript script;
  script.Type(typed).Key(kBackspaceKey);
  // An index between the two backspaces, so that the step within row 11 and the step back across
  // the edge can be checked apart.
  const std::size_t secondBackspace = script.Size();
  script.Key(kBackspaceKey);
  const std::size_t afterBackspaces = script.Size();
  script.Type("!");
  const std::size_t nameEnd = script.Size();
  script.Enter();
  for (int i = 1; i < 4; ++i) script.Line(kAda.fields[i]);
  script.Line("Y");

  const RunResult result = Run(script);
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.status, 0) << result.Describe();

  const Frame* oneErased = result.FrameBefore(secondBackspace);
  ASSERT_FRAME(oneErased);
  EXPECT_EQ(oneErased->screen.At(1, 11).code, ' ');
  // typed[45] is the 46th character and sits in column 35 + 45 = 80. The first backspace removes
  // only typed[46] from row 11 and must leave this one alone, with the cursor waiting at column 1.
  EXPECT_EQ(oneErased->screen.At(80, 10).code, typed[45]);
  EXPECT_EQ(oneErased->screen.CursorColumn(), 1);
  EXPECT_EQ(oneErased->screen.CursorRow(), 11);

  const Frame* twoErased = result.FrameBefore(afterBackspaces);
  ASSERT_FRAME(twoErased);
  EXPECT_EQ(Codes(twoErased->screen, kTypingColumn, 10, 46), typed.substr(0, 45) + " ");
  EXPECT_EQ(twoErased->screen.Text(1, 11, kColumns), Blank(kColumns));
  // The cursor rests on the cell just erased. The "!" typed next therefore lands in column 80 and
  // wraps the cursor to row 11 again, as the original character did.
  EXPECT_EQ(twoErased->screen.CursorColumn(), 80);
  EXPECT_EQ(twoErased->screen.CursorRow(), 10);

  const Frame* retyped = result.FrameBefore(nameEnd);
  ASSERT_FRAME(retyped);
  EXPECT_EQ(retyped->screen.At(80, 10).code, '!');
  EXPECT_EQ(retyped->screen.CursorColumn(), 1);
  EXPECT_EQ(retyped->screen.CursorRow(), 11);

  Record expected = kAda;
  expected.fields[0] = typed.substr(0, 45) + "!";
  EXPECT_EQ(dir_.ReadFile("SPONSOR"), FileOf(expected));
}

// A run that ends before the final Enter of a yes leaves the directory as
// it found it: an existing file byte for byte, no file where there was
// none, no temporary file left.
enum class Ending { kCtrlBreak, kEndOfKeys, kTerminated };

// `keys` is the whole script of the run, not an addition to a common one. `existingFile` decides
// whether an old SPONSOR must survive or no file may appear.
struct InterruptCase {
  const char* label;
  KeyScript keys;
  Ending ending;
  bool existingFile;
};

void PrintTo(const InterruptCase& c, std::ostream* os) { *os << c.label; }

class CreditMeInterrupted : public CreditMeFlow, public ::testing::WithParamInterface<InterruptCase> {};

TEST_P(CreditMeInterrupted, LeavesTheDirectoryAsItWas) {
  const InterruptCase& c = GetParam();
  if (c.existingFile) dir_.WriteFile("SPONSOR", kOldSponsor);
  // Listed after the old file is written, so the later comparison covers both kinds of case:
  // SPONSOR still there alone, or a directory with nothing new in it.
  const std::vector<std::string> entriesBefore = dir_.Entries();

  const RunResult result = Run(c.keys);
  switch (c.ending) {
    case Ending::kCtrlBreak:
      ASSERT_TRUE(result.exited) << result.Describe();
      EXPECT_EQ(result.status, 255);
      // Ctrl-Break ends the program by a normal exit with status 255, and the "^C" goes to
      // standard output, not to the error stream.
      EXPECT_EQ(result.out, "^C\r\n");
      EXPECT_EQ(result.err, "");
      break;
    case Ending::kEndOfKeys:
      ASSERT_TRUE(result.exited) << result.Describe();
      EXPECT_EQ(result.status, 100);
      EXPECT_EQ(result.out, "");
      // rfind with position 0 tests for a prefix. The address that follows is not compared, only
      // that the message ends with a full stop and CR LF.
      EXPECT_EQ(result.err.rfind("Runtime error 100 at ", 0), 0U) << result.err;
      EXPECT_EQ(result.err.substr(result.err.size() - 3), ".\r\n") << result.err;
      break;
    case Ending::kTerminated:
      EXPECT_FALSE(result.exited) << result.Describe();
      // Death by the signal itself is required, not an exit with some status, and yet the check
      // after the switch still wants the console restored.
      EXPECT_EQ(result.signal, SIGTERM) << result.Describe();
      break;
  }
  EXPECT_NE(result.FinalFrame(), nullptr) << "the console was not restored";
  EXPECT_EQ(dir_.Entries(), entriesBefore);
  if (c.existingFile) {
    EXPECT_EQ(dir_.ReadFile("SPONSOR"), kOldSponsor);
  }
}

// Keys up to the point where the program waits for the answer. A named script is needed because
// EnterRecord takes it by reference and cannot bind to a temporary.
KeyScript AtQuestion() {
  KeyScript script;
  EnterRecord(script, kAda);
  return script;
}

// Stops in the street of a second entry after a full record was refused, so that neither the
// refused record nor the half-typed one may reach the file.
KeyScript SecondRound() {
  KeyScript script;
  EnterRecord(script, kAda).Line("N").Line("Bob").Type("1 Ma");
  return script;
}

// Most scripts go on after the break or signal, so a program that missed it would carry on. In
// BreakAfterYBeforeEnter the remaining Enter would complete the yes and replace the file, which
// shows that a typed "Y" alone commits nothing.
INSTANTIATE_TEST_SUITE_P(
    Endings, CreditMeInterrupted,
    ::testing::Values(
        InterruptCase{"BreakBeforeAnyKey", KeyScript().Break().Line("never"), Ending::kCtrlBreak, true},
        InterruptCase{"BreakInTheName", KeyScript().Type("Ad").Break().Line("a"), Ending::kCtrlBreak, true},
        InterruptCase{"BreakInThePhoneWithNoFile", KeyScript().Line("A").Line("B").Line("C").Type("555").Break(),
                      Ending::kCtrlBreak, false},
        InterruptCase{"BreakAfterYBeforeEnter", KeyScript(AtQuestion()).Type("Y").Break().Enter(), Ending::kCtrlBreak,
                      true},
        InterruptCase{"BreakInTheSecondRound", KeyScript(SecondRound()).Break().Enter(), Ending::kCtrlBreak, true},
        InterruptCase{"KeysEndInTheStreet", KeyScript().Line("Ada").Type("12 St"), Ending::kEndOfKeys, true},
        InterruptCase{"KeysEndAtTheQuestionWithNoFile", KeyScript(AtQuestion()), Ending::kEndOfKeys, false},
        InterruptCase{"KeysEndAfterY", KeyScript(AtQuestion()).Type("Y"), Ending::kEndOfKeys, true},
        InterruptCase{"KeysEndInTheSecondRound", SecondRound(), Ending::kEndOfKeys, true},
        InterruptCase{"TerminatedInTheCity", KeyScript().Line("A").Line("B").Type("Spr").Signal(SIGTERM).Enter(),
                      Ending::kTerminated, true}),
    LabelOf<InterruptCase>);

// A SPONSOR that cannot be replaced stops the program with access denied
// right after the screen is cleared, before any key is read.
enum class Obstacle { kDirectory, kSymbolicLink, kFifo };

struct ObstacleCase {
  const char* label;
  Obstacle obstacle;
};

void PrintTo(const ObstacleCase& c, std::ostream* os) { *os << c.label; }

class CreditMeUnwritable : public CreditMeFlow, public ::testing::WithParamInterface<ObstacleCase> {};

// Read with the interrupted runs, this fixes two separate moments: an unusable SPONSOR is reported
// at the start, while a usable one stays unchanged until a yes is entered.
TEST_P(CreditMeUnwritable, StopsWithAccessDeniedOnTheClearedScreen) {
  const std::filesystem::path sponsor = dir_ / "SPONSOR";
  switch (GetParam().obstacle) {
    case Obstacle::kDirectory:
      std::filesystem::create_directory(sponsor);
      break;
    case Obstacle::kSymbolicLink:
      dir_.WriteFile("target", kOldSponsor);
      // The link is relative and points to a file in the same directory, so a write through it
      // would alter "target", which is compared at the end.
      if (!test_support::MakeSymbolicLink("target", sponsor)) GTEST_SKIP() << "symbolic links cannot be made here";
      break;
    case Obstacle::kFifo:
      if (!test_support::SystemHasFifos()) GTEST_SKIP() << "this file system has no FIFOs";
      ASSERT_EQ(test_support::MakeFifo(sponsor), 0);
      break;
  }
  // Taken once the obstacle is in place, so the obstacle and the link's target belong to the
  // listing that must come back unchanged.
  const std::vector<std::string> entriesBefore = dir_.Entries();

  KeyScript script;
  // A complete, confirmed record is offered on purpose: with keys at hand, the absence of key
  // frames shows that the program stopped by itself and not for want of input.
  EnterRecord(script, kAda).Line("Y");
  const RunResult result = Run(script);
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.status, 5);
  EXPECT_EQ(result.err.rfind("Runtime error 005 at ", 0), 0U) << result.err;
  EXPECT_TRUE(result.KeyFrames().empty()) << "keys were read";

  const Frame* final = result.FinalFrame();
  ASSERT_FRAME(final);
  EXPECT_EQ(final->screen.ToString(), ExpectedScreen().ToString());
  EXPECT_TRUE(AllCellsIn(final->screen, kYellowOnBlue));
  EXPECT_EQ(final->screen.CursorColumn(), 1);
  EXPECT_EQ(final->screen.CursorRow(), 1);

  EXPECT_EQ(dir_.Entries(), entriesBefore);
  if (GetParam().obstacle == Obstacle::kSymbolicLink) {
    // The link still being listed is not enough, since its name would remain even if the old text
    // behind it had been overwritten.
    EXPECT_EQ(dir_.ReadFile("target"), kOldSponsor);
  }
}

INSTANTIATE_TEST_SUITE_P(Obstacles, CreditMeUnwritable,
                         ::testing::Values(ObstacleCase{"Directory", Obstacle::kDirectory},
                                           ObstacleCase{"SymbolicLink", Obstacle::kSymbolicLink},
                                           ObstacleCase{"Fifo", Obstacle::kFifo}),
                         LabelOf<ObstacleCase>);

}  // namespace
