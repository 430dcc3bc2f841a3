#include "entry/creditme.h"

#include <string_view>

#include "colourkit/colour_setup.h"
#include "introducer/introducer_record.h"
#include "runtime/console.h"
#include "runtime/program_end.h"
#include "runtime/textfile.h"

namespace {

constexpr int kYellow = 14;
constexpr int kBlue = 1;

// Program-wide state for the whole run.
TextFile introducerFile;
IntroducerRecord record;
LineText answer;

void WriteAt(int column, int row, std::string_view text) {
  MoveCursor(column, row);
  WriteText(text);
}

void WriteAt(int column, int row, const LineText& text) { WriteAt(column, row, text.View()); }

void ShowEntryTexts() {
  WriteAt(2, 4, "THIS PROGRAM ENABLES YOU TO ENTER YOUR NAME AS ");
  WriteAt(2, 5, "THE INTRODUCING USER WHEN YOU PASS AROUND THIS SHAREWARE. ");
  WriteAt(2, 6, "IT ENABLES APPRECIATIVE USERS TO SEND YOU $15 FOR INTRODUCTION.");
  WriteAt(2, 8, "PLEASE ENTER THE FOLLOWING INFORMATION");
}

// The cursor stands after the prompt, so the value is typed from column 35.
LineText Ask(int row, std::string_view prompt) {
  WriteAt(2, row, prompt);
  return ReadLine(kFieldLength);
}

void ShowReview() {
  ClearScreen();
  WriteAt(10, 10, record.FullName);
  WriteAt(10, 12, record.StreetAddress);
  WriteAt(10, 14, record.CityStateZip);
  WriteAt(10, 16, record.PhoneNumber);
}

// The first character of the answer, or 0 for an empty one.
char AskIfCorrect() {
  MoveCursor(10, 18);
  ClearToEndOfLine();
  WriteText("IS THE ABOVE INFORMATION CORRECT? <Y/N>: ");
  answer = ReadLine(kFieldLength);
  answer.Truncate(1);
  return answer.Empty() ? '\0' : answer.View()[0];
}

bool IsYes(char c) { return c == 'Y' || c == 'y'; }
bool IsNo(char c) { return c == 'N' || c == 'n'; }

}  // namespace

void CreditMe() {
  SetUpColours(kYellow, kBlue, kYellow, kBlue);
  ClearScreen();
  // Checks that the file can be written; it is replaced only after "Y".
  CreateText(introducerFile, kIntroducerFileName);

  char reply = '\0';
  while (!IsYes(reply)) {
    // Entry: drawn over whatever the screen shows, the review included.
    ShowEntryTexts();
    record.FullName = Ask(10, "Your full name on one line --> : ");
    record.StreetAddress = Ask(12, "Your street address ---------> : ");
    record.CityStateZip = Ask(14, "Your city, state and zipcode > : ");
    record.PhoneNumber = Ask(16, "Your phone number -----------> : ");
    ShowReview();
    // Question: asked again until the answer starts with Y or N.
    do {
      reply = AskIfCorrect();
    } while (!IsYes(reply) && !IsNo(reply));
  }

  WriteIntroducerRecord(introducerFile, record);
  CloseText(introducerFile);
  EndProgram(0);
}
