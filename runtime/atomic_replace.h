// Replacing a file so that it is, at every moment and after any crash,
// either wholly the old one or wholly the new one: a temporary file beside
// the target is written, flushed to disk and renamed over it, and the
// directory is flushed. A failure removes the temporary file and leaves
// the target as it was.
//
// A rename makes a new file, so it is used only where that changes nothing
// else, by the rule editors follow (vim's backupcopy=auto): the new file can
// have the old one's owner, group and mode (and, where the system has them,
// its ACL, extended attributes and flags), the name is the file's only
// link and has nothing mounted on it, and the directory lets this user
// rename over it (in a sticky one: the file's or the directory's owner, or
// root) and may lose names (it is not append-only). Otherwise the file is
// rewritten in place: the new data over the start of the old, then the cut
// to length. Until the cut, a Ctrl-Z (end of file for every reader of these
// files) follows the new data wherever old bytes remain behind it, so that
// what is read back is the old record or the new one, whole, even after a
// SIGKILL between the two steps; a failure puts the old start back.
//
// Names are taken relative to the current directory and never followed
// through a symbolic link; a target that is not a regular file is refused.
//
// Two programs that write at once take turns: each write holds the
// writers' lock on the existing file (locked_write.h) from before its
// version check until the new file has the name, so the later record is
// the one left, whole. (On Windows with only the plain rename, which the
// lock's handle would bar, a write that is no write-back lets the lock go
// just before the rename.) A temporary file's name carries a marker no
// user gives a file; only such a file of this user's, as the kit makes it
// and held by no writer, is taken for one a killed run left.
//
// No signal is acted on between the temporary file and the rename: nothing
// here calls into the console or the program end, and the handlers only
// record a signal (signals.h). Those of the termination signals are
// installed without SA_RESTART, so that one interrupts a blocked call;
// here every write, read, lock or wait that reports EINTR goes on. So a
// Ctrl-Break or termination that comes during a replace is noticed only
// once it has returned, and never leaves a temporary file behind. Only a
// signal the program does not handle (SIGKILL, for one) can end it
// mid-way; the target then still reads back as wholly the old or the new
// file, and a temporary file it left is removed by the next replace (a
// crash removes its own). A change here must keep it so.
//
// Defined in runtime/unix/atomic_replace.cpp and
// runtime/win/atomic_replace.cpp.
#pragma once

#include <string>
#include <string_view>

#include "runtime/file_version.h"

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

// How an existing file is written.
enum class ReplaceBy {
  kRename,   // a new file renamed over it
  kRewrite,  // the file itself rewritten in place; a missing one made under its name
};

// Whether `name` could be written now: it is missing and the current
// directory takes new files, or (kReplace) it is a writable regular file,
// and the write would have what it needs (on Linux: the descriptors).
// `by`, when given, is set to how it is to be written. Nothing is changed.
FileFailure CheckReplaceable(const std::string& name, Existing existing = Existing::kReplace, ReplaceBy* by = nullptr);

// Makes `name` hold exactly `data`, written `by` as CheckReplaceable chose,
// under the writers' lock (33 where another program holds it too long).
// When a rename turns out to be impossible after all (the directory refuses
// the temporary file or the rename, another program holds the old file
// open, or the new file cannot be given all the old one has), `name` is
// rewritten in place instead. With `expected`, the file must still be that
// version, or it is left alone with 32: the write would lose what another
// program put there meanwhile; one that already holds exactly `data` is
// left as it is, with success.
FileFailure AtomicReplace(const std::string& name, std::string_view data, Existing existing, ReplaceBy by,
                          const FileVersion* expected = nullptr);
