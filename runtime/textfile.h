// Text files in the DOS manner: lines end in CR LF, a Ctrl-Z ends the
// file, and a read past the end gives an empty line rather than a failure.
//
// A file created for writing is not touched until it is closed: the lines
// are kept, and CloseText puts them in place in one atomic replace, so a
// stop before or during the write leaves the old file as it was. Every
// failure ends the program through RunTimeStop.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "runtime/line_text.h"

struct TextFile {
  enum class Mode { kClosed, kInput, kOutput };
  Mode mode = Mode::kClosed;
  std::string name;
  // Input: the open file, a window of it, and whether its end was reached.
  int fd = -1;
  std::vector<char> buffer;
  std::size_t position = 0;
  std::size_t end = 0;
  bool atEnd = false;
  // Output: what has been written, put in place on closing.
  std::string pending;
  bool newOnly = false;  // made by CreateNewText
};

// Checks now that `name` can be written, and starts the file anew. An open
// file is closed first.
void CreateText(TextFile& file, const std::string& name);
// As CreateText, but for a file that must not exist yet: anything of that
// name stops the program with 5, now or when the file is put in place.
void CreateNewText(TextFile& file, const std::string& name);
// Opens an existing regular file for reading. An open file is closed first.
void OpenText(TextFile& file, const std::string& name);
void WriteLine(TextFile& file, const LineText& text);
// The characters before the next CR or the end, at most maxLength of them;
// the rest of the line, the CR and one LF after it are skipped.
LineText ReadLine(TextFile& file, std::size_t maxLength);
void CloseText(TextFile& file);
