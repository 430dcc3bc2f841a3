// Runs CREDITME and INTRONOTICE in a pseudo-terminal, as a user would, and
// draws each screen they show, cell by cell in its colours, as an SVG
// picture of an 80x25 VGA text screen.
//
//   make_screenshots CREDITME INTRONOTICE OUTPUT-DIRECTORY
//
// The pictures: creditme-entry, creditme-review, creditme-question,
// intronotice and intronotice-placeholders (no SPONSOR).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "tests/support/pty_session.h"
#include "tests/support/scratch_directory.h"
#include "tests/support/screen_texts.h"

namespace {

// A screen of 80x25 cells comes out 720 by 400 pixels.
constexpr int kCellWidth = 9;
constexpr int kCellHeight = 16;
// DejaVu Sans Mono advances about 0.6 of its size, so 15 gives about 9 pixels, the width of a
// cell.
constexpr int kFontSize = 15;
// Where the text sits in its cell.
constexpr int kBaseline = 12;

// The VGA palette, in the ANSI numbering the terminal uses.
constexpr const char* kPalette[16] = {
    "#000000", "#aa0000", "#00aa00", "#aa5500", "#0000aa", "#aa00aa", "#00aaaa", "#aaaaaa",
    "#555555", "#ff5555", "#55ff55", "#ffff55", "#5555ff", "#ff55ff", "#55ffff", "#ffffff",
};
// The terminal's own colours, drawn as those of a DOS console.
constexpr const char* kDefaultForeground = "#aaaaaa";
constexpr const char* kDefaultBackground = "#000000";

using test_support::PtySession;
using test_support::ScratchDirectory;

// Ends the whole program with status 1 on a failed outcome, so the steps after a call can rely on
// what it checked. Pictures saved earlier stay.
void Check(const test_support::Outcome& outcome, std::string_view what) {
  if (outcome) return;
  std::fprintf(stderr, "make_screenshots: %.*s: %s\n", static_cast<int>(what.size()), what.data(),
               outcome.Message().c_str());
  std::exit(1);
}

// The default is tested first, then the 16 palette numbers; any other colour is written from its
// red, green and blue. Bright yellow on blue, indexes 11 and 4, becomes #ffff55 on #0000aa.
std::string ColourName(const test_support::CellColour& colour, bool foreground) {
  if (colour.isDefault) return foreground ? kDefaultForeground : kDefaultBackground;
  if (colour.indexed && colour.index >= 0 && colour.index < 16) return kPalette[colour.index];
  // Room for the seven characters of #rrggbb and the closing null.
  char name[8];
  std::snprintf(name, sizeof name, "#%02x%02x%02x", colour.red, colour.green, colour.blue);
  return name;
}

// For element content only, as quotes are left alone. The question's <Y/N> becomes &lt;Y/N&gt;.
// Going byte by byte is enough for UTF-8, whose longer sequences never contain these three
// characters.
void AppendEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
}

// Backgrounds as runs of one colour, text as runs of one colour with each
// character on its cell, and the cursor as the PC's underline.
std::string Picture(const PtySession& term, std::string_view title) {
  const int columns = term.Columns();
  const int rows = term.Rows();
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(columns * kCellWidth) +
                    "\" height=\"" + std::to_string(rows * kCellHeight) + "\" viewBox=\"0 0 " +
                    std::to_string(columns * kCellWidth) + " " + std::to_string(rows * kCellHeight) + "\">\n";
  svg += "<title>";
  AppendEscaped(svg, title);
  svg += "</title>\n";
  // The colour of the top-left cell fills the screen; other runs go over it.
  const std::string screenColour = ColourName(term.Background(1, 1), false);
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"" + screenColour + "\"/>\n";
  for (int row = 1; row <= rows; ++row) {
    const int y = (row - 1) * kCellHeight;
    for (int column = 1; column <= columns;) {
      const std::string colour = ColourName(term.Background(column, row), false);
      // One past the run's last column. It starts beyond the current cell, so the loop always
      // moves on.
      int end = column + 1;
      while (end <= columns && ColourName(term.Background(end, row), false) == colour) ++end;
      if (colour == screenColour) {
        column = end;
        continue;
      }
      // A run over columns 3 to 5 has end 6, so x is 18 and the width 27.
      svg += "<rect x=\"" + std::to_string((column - 1) * kCellWidth) + "\" y=\"" + std::to_string(y) + "\" width=\"" +
             std::to_string((end - column) * kCellWidth) + "\" height=\"" + std::to_string(kCellHeight) + "\" fill=\"" +
             colour + "\"/>\n";
      column = end;
    }
  }
  // Blanks must be preserved: if a viewer collapsed them, the characters would no longer pair up
  // with the list of x positions.
  svg += "<g font-family=\"'DejaVu Sans Mono', 'Liberation Mono', Consolas, monospace\" font-size=\"" +
         std::to_string(kFontSize) + "\" xml:space=\"preserve\">\n";
  for (int row = 1; row <= rows; ++row) {
    // SVG places text by its baseline, not its top: row 4 gives 3 * 16 + 12 = 60.
    const int y = (row - 1) * kCellHeight + kBaseline;
    for (int column = 1; column <= columns;) {
      if (term.Text(column, row, 1) == " ") {
        ++column;
        continue;
      }
      const std::string colour = ColourName(term.Foreground(column, row), true);
      // Blanks are never in a run by themselves, so their foreground, which cannot be seen, does
      // not split one.
      const auto inRun = [&](int c) {
        return term.Text(c, row, 1) != " " && ColourName(term.Foreground(c, row), true) == colour;
      };
      // A run goes on over single blanks between words.
      int end = column + 1;
      for (;;) {
        if (end <= columns && inRun(end)) {
          ++end;
        } else if (end + 1 <= columns && term.Text(end, row, 1) == " " && inRun(end + 1)) {
          // Passes the blank and the character after it together, so a run never ends in a blank.
          // Two blanks in a row end the run.
          end += 2;
        } else {
          break;
        }
      }
      // Each character is placed on its cell, whatever the font's widths.
      svg += "<text x=\"";
      // One x for each cell of the run, blanks included: columns 2 to 4 give "9 18 27".
      for (int c = column; c < end; ++c) svg += (c > column ? " " : "") + std::to_string((c - 1) * kCellWidth);
      svg += "\" y=\"" + std::to_string(y) + "\" fill=\"" + colour + "\">";
      AppendEscaped(svg, term.Text(column, row, end - column));
      svg += "</text>\n";
      column = end;
    }
  }
  svg += "</g>\n";
  const auto [cursorColumn, cursorRow] = term.Cursor();
  // A cursor outside the screen is not drawn, and its cell is not asked for.
  if (cursorColumn >= 1 && cursorColumn <= columns && cursorRow >= 1 && cursorRow <= rows) {
    // Two pixels high, just above the cell's last line: in row 10, which covers 144 to 159, it
    // fills 157 and 158.
    svg += "<rect x=\"" + std::to_string((cursorColumn - 1) * kCellWidth) + "\" y=\"" +
           std::to_string(cursorRow * kCellHeight - 3) + "\" width=\"" + std::to_string(kCellWidth) +
           "\" height=\"2\" fill=\"" + ColourName(term.Foreground(cursorColumn, cursorRow), true) + "\"/>\n";
  }
  svg += "</svg>\n";
  return svg;
}

// Draws the screen as it stands at the call, so the caller must first have waited for it to
// settle.
void Save(const PtySession& term, const std::string& directory, const std::string& name, std::string_view title) {
  const std::string path = directory + "/" + name + ".svg";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << Picture(term, title);
  // Closed before the test, so that a failure in writing out the last buffered bytes is caught as
  // well as one in opening the file.
  out.close();
  if (!out) {
    std::fprintf(stderr, "make_screenshots: cannot write %s\n", path.c_str());
    std::exit(1);
  }
  std::printf("%s\n", path.c_str());
}

// Waits until the cursor stands at (column, row), the screen drawn.
void WaitForCursor(PtySession& term, int column, int row, std::string_view what) {
  // Both coordinates must match at once; a cursor only passing through the row does not end the
  // wait.
  Check(term.WaitUntil([&] { return term.Cursor() == std::pair{column, row}; }, what), what);
}

using screen_texts::kQuestion;
using screen_texts::kValueColumn;
// In the order of the prompts, which index this array too.
constexpr std::string_view kValues[4] = {"JANE Q. PUBLIC", "12 HARBOR ROAD", "SPRINGFIELD, OR 97477", "(541) 555-0142"};

// Takes one run from the first prompt to the exit, saving three pictures on the way. The run is
// completed with Y, not broken off, because the record it leaves in the directory is what the
// later notice shows.
void CreditMe(const std::string& program, const ScratchDirectory& directory, const std::string& output) {
  PtySession term;
  test_support::ProgramOptions options;
  options.program = program;
  options.directory = directory.Path();
  Check(term.Start(options), "starting creditme");
  const screen_texts::Placed& last = screen_texts::kEntryTexts.back();
  Check(term.WaitForText(last.text, last.column, last.row), "the entry screen");

  // The entry: three values given, the phone number half typed.
  for (int field = 0; field < 3; ++field) {
    const int row = screen_texts::kPrompts[field].row;
    // Each value is typed only once its own prompt waits for it, so the echo lands in the right
    // field.
    WaitForCursor(term, kValueColumn, row, "the cursor after a prompt");
    Check(term.Send(std::string(kValues[field]) + "\r"), "typing a value");
  }
  const int phoneRow = screen_texts::kPrompts[3].row;
  WaitForCursor(term, kValueColumn, phoneRow, "the cursor after the phone prompt");
  // The first nine characters are "(541) 555"; no Enter follows, so the program stays at this
  // prompt while the picture is taken.
  Check(term.Send(kValues[3].substr(0, 9)), "typing the phone number");
  Check(term.WaitForText(kValues[3].substr(0, 9), kValueColumn, phoneRow), "the phone number's echo");
  // Nine columns on from the start of the value: 35 + 9 = 44.
  WaitForCursor(term, kValueColumn + 9, phoneRow, "the cursor after the echo");
  Save(term, output, "creditme-entry", "CREDITME: the entry");

  // The review, with the question waiting for its answer.
  Check(term.Send(std::string(kValues[3].substr(9)) + "\r"), "ending the phone number");
  // The question starts in column 10 and is 41 characters long with its closing blank, so the
  // answer is typed in column 51.
  const int answerColumn = kQuestion.column + static_cast<int>(kQuestion.text.size());
  Check(term.WaitForText(kQuestion.text, kQuestion.column, kQuestion.row), "the question");
  WaitForCursor(term, answerColumn, kQuestion.row, "the cursor after the question");
  Save(term, output, "creditme-review", "CREDITME: the review");

  // The question answered, before Enter.
  Check(term.Send("Y"), "answering");
  // The answer's echo moves the cursor one column; waiting for that makes sure the Y is in the
  // picture.
  WaitForCursor(term, answerColumn + 1, kQuestion.row, "the cursor after the answer");
  Save(term, output, "creditme-question", "CREDITME: the question answered");

  // Only this Enter hands over the answer and lets the program write its record and end.
  Check(term.Send("\r"), "confirming");
  Check(term.WaitForExit(), "the end of creditme");
  Check(term.ExitedWith(0), "creditme's status");
}

// One run of the notice, ended by a key. What it shows depends on the directory given, so the same
// steps serve for both pictures.
void IntroNotice(const std::string& program, const ScratchDirectory& directory, const std::string& output,
                 const std::string& name, std::string_view title) {
  PtySession term;
  test_support::ProgramOptions options;
  options.program = program;
  options.directory = directory.Path();
  Check(term.Start(options), "starting intronotice");
  const screen_texts::Placed& last = screen_texts::kNoticeTexts.back();
  Check(term.WaitForText(last.text, last.column, last.row), "the notice");
  // The text alone is not enough, since the picture also draws the cursor, which has to be at its
  // resting place.
  WaitForCursor(term, screen_texts::kNoticeCursorColumn, screen_texts::kNoticeCursorRow, "the cursor after the notice");
  Save(term, output, name, title);
  Check(term.Send(" "), "pressing a key");
  Check(term.WaitForExit(), "the end of intronotice");
  Check(term.ExitedWith(0), "intronotice's status");
}

}  // namespace

// Returns 2 for a wrong number of arguments, 0 when all five pictures are saved; a failure between
// exits with 1 from Check or Save.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_screenshots CREDITME INTRONOTICE OUTPUT-DIRECTORY\n");
    return 2;
  }
  const std::string creditme = argv[1];
  const std::string intronotice = argv[2];
  const std::string output = argv[3];

  // Nothing has been written in this directory, so the notice falls back on its placeholders.
  const ScratchDirectory fresh;
  IntroNotice(intronotice, fresh, output, "intronotice-placeholders", "INTRONOTICE: no SPONSOR yet");

  const ScratchDirectory directory;
  // Must come before the notice below, which reads the record from the same directory.
  CreditMe(creditme, directory, output);
  IntroNotice(intronotice, directory, output, "intronotice", "INTRONOTICE: the introducing user");
  return 0;
}
