/*
 * Supplies the placeholder record and moves records to and from text lines. Lines carry no labels,
 * so a field is known only by its position: writer and reader must keep the same order.
 */
#include "introducer/introducer_record.h"

IntroducerRecord PlaceholderRecord() {
  return {LineText("ENTER YOUR NAME HERE"), LineText("ENTER YOUR STREET ADDRESS HERE"),
          LineText("ENTER YOUR CITY, STATE, ZIP"), LineText("ENTER YOUR PHONE HERE.")};
}

void WriteIntroducerRecord(TextFile& file, const IntroducerRecord& record) {
  WriteLine(file, record.FullName);
  WriteLine(file, record.StreetAddress);
  WriteLine(file, record.CityStateZip);
  WriteLine(file, record.PhoneNumber);
}

void ReadIntroducerRecord(TextFile& file, IntroducerRecord& record) {
  record.FullName = ReadLine(file, kFieldLength);
  record.StreetAddress = ReadLine(file, kFieldLength);
  record.CityStateZip = ReadLine(file, kFieldLength);
  record.PhoneNumber = ReadLine(file, kFieldLength);
}
