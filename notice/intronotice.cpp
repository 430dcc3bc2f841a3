#include "notice/intronotice.h"

#include <chrono>
#include <string_view>

#include "introducer/introducer_record.h"
#include "notice/file_exists.h"
#include "runtime/console.h"
#include "runtime/program_end.h"
#include "runtime/textfile.h"

namespace {

// Longer than reading a SPONSOR of a few lines takes, short enough that
// nobody sees a wait.
constexpr std::chrono::milliseconds kQuickRead{5};

// Program-wide state for the whole run.
TextFile introducerFile;
IntroducerRecord record;
bool recordFromFile = false;

void WriteAt(int column, int row, std::string_view text) {
  MoveCursor(column, row);
  WriteText(text);
}

// A value from the file, drawn as glyphs only.
void WriteValueAt(int column, int row, const LineText& value) {
  MoveCursor(column, row);
  WriteValue(value);
}

void ShowRequest() {
  WriteAt(4, 5, "THIS SHAREWARE VERSION OF HARBORLEDGER(tm) WAS INTRODUCED TO YOU BY THE");
  WriteAt(4, 6, "FOLLOWING PERSON.  IF YOU FIND THE PROGRAM USEFUL, PLEASE SEND $15 DIRECT");
  WriteAt(4, 7, "TO HIM/HER AT THE NAME AND ADDRESS BELOW, FOR INTRODUCING YOU THE PROGRAM.");
}

// The file stays open until the write-back replaces it.
void ReadIntroducer() {
  recordFromFile = FileExists(LineText(kIntroducerFileName));
  if (recordFromFile) {
    OpenText(introducerFile, kIntroducerFileName);
    ReadIntroducerRecord(introducerFile, record);
  } else {
    record = PlaceholderRecord();
  }
}

void ShowIntroducer() {
  WriteAt(4, 11, "YOUR INITRODUCING USER IS:");
  WriteValueAt(4, 13, record.FullName);
  WriteValueAt(4, 14, record.StreetAddress);
  WriteValueAt(4, 15, record.CityStateZip);
  WriteValueAt(4, 16, record.PhoneNumber);
}

void ShowHint() {
  WriteAt(4, 20, "TO BECOME AN INTRODUCING USER YOURSELF, USE CREDITME.EXE TO ENTER YOUR");
  WriteAt(4, 21, "NAME AND ADDRESS, THEN DISTRIBUTE YOUR CUSTOMIZED COPY VIA BBS OR DISK.");
  WriteAt(4, 23, "< press any key to continue >");
}

void WriteBack() {
  // The placeholders only ever make a new file: a file that is there but
  // could not be read keeps its record, and the write stops with 5.
  if (recordFromFile) {
    CreateText(introducerFile, kIntroducerFileName);
  } else {
    CreateNewText(introducerFile, kIntroducerFileName);
  }
  WriteIntroducerRecord(introducerFile, record);
  for (int i = 0; i < 4; ++i) WriteLine(introducerFile, LineText());
  CloseText(introducerFile);
}

}  // namespace

void IntroNotice() {
  // No colours are set: the notice shows in the terminal's own.
  ClearScreen();
  ShowRequest();
  // On the terminal first only when SPONSOR takes long to read (a huge
  // first line, holes, a slow file system), at the first look between the
  // read's windows after kQuickRead: a file read at once gives the whole
  // notice in one frame.
  ShowScreenIfBusyFor(kQuickRead);
  ReadIntroducer();
  ShowIntroducer();
  ShowHint();
  // The key is left waiting for whatever reads the keyboard next.
  while (!KeyWaiting()) AwaitKey();
  WriteBack();
  EndProgram(0);
}
