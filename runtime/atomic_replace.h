// Replacing a file so that it is, at every moment and after any crash,
// either wholly the old one or wholly the new one: a temporary file beside
// the target is written, flushed to disk, closed and renamed over it, and
// the directory is flushed. A failure removes the temporary file and leaves
// the target as it was.
//
// Names are taken relative to the current directory and never followed
// through a symbolic link; a target that is not a regular file is refused.
//
// No signal is acted on between the temporary file and the rename: nothing
// here calls into the console or the program end, the handlers only record
// a signal (signals.h) and are installed with SA_RESTART, and a write or
// read that still reports EINTR goes on. So a Ctrl-Break or termination
// that comes during a replace is noticed only once it has returned, and
// never leaves a temporary file behind. Only a signal the program does not
// handle (SIGKILL, for one) can end it mid-way; the target is then still
// wholly the old or the new file. A change here must keep it so.
#pragma once

#include <string>
#include <string_view>

struct FileFailure {
  int number = 0;    // the DOS run-time error number; 0 for success
  std::string step;  // the operation that failed, for the report
  explicit operator bool() const { return number != 0; }
};

// What may stand at the name when it is written.
enum class Existing {
  kReplace,  // a writable regular file is replaced
  kRefuse,   // only a new file is made; anything of that name is refused
};

// Whether `name` could be written now: it is missing and the current
// directory takes new files, or (kReplace) it is a writable regular file.
// Nothing is changed.
FileFailure CheckReplaceable(const std::string& name, Existing existing = Existing::kReplace);

// Makes `name` hold exactly `data`. When the directory refuses a temporary
// file but `name` itself is a writable regular file, `name` is rewritten in
// place instead, so that such a set-up keeps working.
FileFailure AtomicReplace(const std::string& name, std::string_view data, Existing existing = Existing::kReplace);
