// The introducer record: its placeholders, and its four lines in and out
// of the file.
#include "introducer/introducer_record.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/scratch_directory_test.h"
#include "tests/support/screen_texts.h"

namespace {

using IntroducerRecordTest = ScratchDirectoryTest;

// Opens the file afresh, so after Write it sees what reached the file and nothing kept in memory.
IntroducerRecord Read() {
  TextFile file;
  OpenText(file, kIntroducerFileName);
  IntroducerRecord record;
  ReadIntroducerRecord(file, record);
  CloseText(file);
  return record;
}

void Write(const IntroducerRecord& record) {
  TextFile file;
  CreateText(file, kIntroducerFileName);
  WriteIntroducerRecord(file, record);
  CloseText(file);
}

TEST(IntroducerRecord, Placeholders) {
  const IntroducerRecord placeholder = PlaceholderRecord();
  EXPECT_EQ(placeholder.FullName.View(), screen_texts::kPlaceholders[0]);
  EXPECT_EQ(placeholder.StreetAddress.View(), screen_texts::kPlaceholders[1]);
  EXPECT_EQ(placeholder.CityStateZip.View(), screen_texts::kPlaceholders[2]);
  EXPECT_EQ(placeholder.PhoneNumber.View(), screen_texts::kPlaceholders[3]);
  EXPECT_EQ(kIntroducerFileName, "SPONSOR");
}

TEST_F(IntroducerRecordTest, WritesFourLinesInOrder) {
  // The empty second field still takes a line of its own; without it the later fields would each
  // move up by one.
  Write({LineText("A"), LineText(""), LineText("C"), LineText("D")});
  EXPECT_EQ(ReadFile("SPONSOR"), "A\r\n\r\nC\r\nD\r\n");
}

TEST_F(IntroducerRecordTest, ReadsBackWhatWasWritten) {
  // A hex escape runs on through every hex digit after it. Here a space, an "l" and an "r" end
  // them, so each is a single byte. The 255 characters are the longest field that comes back
  // whole.
  const IntroducerRecord record{LineText("Jos\x82 M\x81ller"), LineText(std::string(255, 's')),
                                LineText("Z\x9arich, ZH 8000"), LineText("")};
  Write(record);
  EXPECT_EQ(Read(), record);
}

TEST_F(IntroducerRecordTest, ReadsTheFirstFourLinesOnly) {
  // Four empty lines follow the record, as in a file the notice has written back, and then a ninth
  // line.
  WriteFile("SPONSOR", "N\r\nS\r\nC\r\nP\r\n\r\n\r\n\r\n\r\nextra\r\n");
  EXPECT_EQ(Read(), (IntroducerRecord{LineText("N"), LineText("S"), LineText("C"), LineText("P")}));
}

TEST_F(IntroducerRecordTest, ShortFileLeavesTheLastFieldsEmpty) {
  // The "S" has no line end and still counts as a line.
  WriteFile("SPONSOR", "N\r\nS");
  EXPECT_EQ(Read(), (IntroducerRecord{LineText("N"), LineText("S"), LineText(""), LineText("")}));
}

TEST_F(IntroducerRecordTest, LongFieldIsCutAndTheNextFieldIsTheNextLine) {
  // The 45 characters past 255 are dropped; they must not turn up as the street address.
  WriteFile("SPONSOR", std::string(300, 'n') + "\r\nS\r\nC\r\nP\r\n");
  EXPECT_EQ(Read(), (IntroducerRecord{LineText(std::string(255, 'n')), LineText("S"), LineText("C"), LineText("P")}));
}

}  // namespace
