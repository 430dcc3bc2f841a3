// Text files in the DOS manner: lines end in CR LF, a Ctrl-Z ends the
// file, and a read past the end gives an empty line rather than a failure.
//
// A file created for writing is not touched until it is closed: the lines
// are kept, and CloseText puts them in place in one atomic replace, so a
// stop before or during the write leaves the old file as it was. Every
// failure ends the program through RunTimeStop.
//
// Writing, in the order a program calls it:
//   CreateText      checks that the name could be written now (a missing
//                   file in a directory that takes new files, or a writable
//                   regular file) and stops with the DOS number if not;
//                   nothing on disk changes. It also decides how the file
//                   is to be replaced (by a rename, or in place). Called
//                   on the file that is open for reading under that name,
//                   it writes that file back: CloseText then replaces it
//                   only while it is still the version OpenText opened, and
//                   otherwise stops with 32, the newer file left alone
//                   (unless it already holds exactly what would be written,
//                   which is success).
//   WriteLine ...   only adds the line and CR LF to `pending`, in memory;
//                   it cannot fail on a file opened for writing.
//   CloseText       replaces the file with `pending` by AtomicReplace, under
//                   the writers' lock, or stops with the number of the step
//                   that failed (33: the lock held too long by another
//                   program), the old file untouched.
// The program may wait for keys between CreateText and CloseText; a
// Ctrl-Break or termination noticed there ends it with the file as it was.
// CloseText itself notices no signal: one that comes during the replace is
// acted on at the program's next console call or end, after the rename
// (see atomic_replace.h).
//
// Reading: OpenText opens a regular file (OpenInputFile), ReadLine reads
// line by line through a bounded window, CloseText closes it. The part of a
// line beyond what is kept is only looked through for the line's end, and
// there the holes of a sparse file are left out (SkipInputHole). Between
// windows, a Ctrl-Break or termination ends the program and a suspend is
// carried out (NoticeSignalsWhileBusy), so a huge file never holds it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "runtime/atomic_replace.h"
#include "runtime/file_version.h"
#include "runtime/line_text.h"

struct TextFile {
  enum class Mode { kClosed, kInput, kOutput };
  Mode mode = Mode::kClosed;
  std::string name;
  // Input: the open file, a window of it, and whether its end was reached.
  int fd = -1;
  std::unique_ptr<char[]> buffer;
  std::size_t position = 0;
  std::size_t end = 0;
  bool atEnd = false;
  // The version that OpenText opened.
  FileVersion version;
  // Output: what has been written, put in place on closing.
  std::string pending;
  bool newOnly = false;     // made by CreateNewText
  bool writesBack = false;  // the file read before, which must still be that version
  ReplaceBy replaceBy = ReplaceBy::kRename;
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
