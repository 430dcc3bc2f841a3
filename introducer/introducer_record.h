// The record of the user who introduced this copy, and its file: four
// lines in a fixed order, each ended by CR LF.
#pragma once

#include <string>

#include "runtime/line_text.h"
#include "runtime/textfile.h"

struct IntroducerRecord {
  LineText FullName;
  LineText StreetAddress;
  LineText CityStateZip;
  LineText PhoneNumber;
  friend bool operator==(const IntroducerRecord&, const IntroducerRecord&) = default;
};

// The introducer file, in the current directory; no path is ever prefixed.
inline const std::string kIntroducerFileName = "SPONSOR";

// The longest value a field holds.
inline constexpr std::size_t kFieldLength = 255;

// What the notice shows, and writes back, when there is no usable file.
IntroducerRecord PlaceholderRecord();

// The four fields, one line each, in order.
void WriteIntroducerRecord(TextFile& file, const IntroducerRecord& record);
// The first four lines of the file into the fields in order.
void ReadIntroducerRecord(TextFile& file, IntroducerRecord& record);
