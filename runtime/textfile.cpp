#include "runtime/textfile.h"

#include <algorithm>
#include <cstring>

#include "runtime/atomic_replace.h"
#include "runtime/error_table.h"
#include "runtime/input_file.h"
#include "runtime/program_end.h"

namespace {

constexpr char kCtrlZ = 26;
// Large enough that a long line is read at the speed of a plain sequential
// read, small enough that memory stays bounded however long the line is.
// Beyond about 128 KiB a read from the page cache gets much slower (three
// times at 256 KiB here), so the window stays well below that.
constexpr std::size_t kBufferSize = 64 * 1024;

[[noreturn]] void Stop(int number, const char* operation, const TextFile& file) {
  RunTimeStop(number, std::string(operation) + "(" + file.name + ")");
}

[[noreturn]] void Stop(const FileFailure& failure, const char* operation, const TextFile& file) {
  std::string location = std::string(operation) + "(" + file.name + ")";
  if (!failure.step.empty()) location += ": " + failure.step;
  RunTimeStop(failure.number, location);
}

// Reads the next window of the file; false at its end.
bool Fill(TextFile& file) {
  // A file may be read for a long time (a huge first line): a break, a
  // termination or a suspend is acted on between its windows.
  NoticeSignalsWhileBusy();
  std::size_t got = 0;
  if (const int error = ReadInputFile(file.fd, file.buffer.get(), kBufferSize, got)) Stop(error, "ReadLine", file);
  file.position = 0;
  file.end = got;
  return got > 0;
}

void StartOutput(TextFile& file, const std::string& name, Existing existing, const char* operation) {
  // Writing back the file that was read: it must still be that one then.
  const bool writesBack = file.mode == TextFile::Mode::kInput && file.name == name;
  CloseText(file);
  file.name = name;
  file.writesBack = writesBack;
  if (FileFailure failure = CheckReplaceable(name, existing, &file.replaceBy)) Stop(failure, operation, file);
  file.mode = TextFile::Mode::kOutput;
  file.newOnly = existing == Existing::kRefuse;
  file.pending.clear();
}

}  // namespace

void CreateText(TextFile& file, const std::string& name) { StartOutput(file, name, Existing::kReplace, "CreateText"); }

void CreateNewText(TextFile& file, const std::string& name) {
  StartOutput(file, name, Existing::kRefuse, "CreateText");
}

void OpenText(TextFile& file, const std::string& name) {
  CloseText(file);
  file.name = name;
  int fd = -1;
  if (const int error = OpenInputFile(name, fd, file.version)) Stop(error, "OpenText", file);
  file.fd = fd;
  file.mode = TextFile::Mode::kInput;
  // Not zeroed: that would touch all sixteen pages before the first screen,
  // for a file that is a few bytes long; a read fills what is used.
  file.buffer = std::make_unique_for_overwrite<char[]>(kBufferSize);
  file.position = file.end = 0;
  file.atEnd = false;
}

void WriteLine(TextFile& file, const LineText& text) {
  if (file.mode != TextFile::Mode::kOutput) Stop(kAccessDenied, "WriteLine", file);
  file.pending.append(text.View());
  file.pending.append("\r\n");
}

LineText ReadLine(TextFile& file, std::size_t maxLength) {
  if (file.mode != TextFile::Mode::kInput) Stop(kAccessDenied, "ReadLine", file);
  maxLength = std::min(maxLength, LineText::kCapacity);
  LineText line;
  if (file.atEnd) return line;
  for (;;) {
    if (file.position == file.end && !Fill(file)) {
      file.atEnd = true;
      return line;
    }
    const char* start = file.buffer.get() + file.position;
    const std::size_t available = file.end - file.position;
    const auto* cr = static_cast<const char*>(std::memchr(start, '\r', available));
    const std::size_t beforeCr = cr != nullptr ? static_cast<std::size_t>(cr - start) : available;
    const auto* ctrlZ = static_cast<const char*>(std::memchr(start, kCtrlZ, beforeCr));
    const std::size_t taken = ctrlZ != nullptr ? static_cast<std::size_t>(ctrlZ - start) : beforeCr;
    for (std::size_t i = 0; i < taken && line.Length() < maxLength; ++i) line.Append(start[i]);
    file.position += taken;
    if (ctrlZ != nullptr) {
      file.atEnd = true;
      return line;
    }
    if (cr != nullptr) {
      ++file.position;
      if (file.position == file.end && !Fill(file)) {
        file.atEnd = true;
      } else if (file.buffer[file.position] == '\n') {
        ++file.position;
      }
      return line;
    }
    // The line goes on past this window. Once it holds all it keeps, the rest
    // is only looked through for its end, which a hole (all zero bytes)
    // cannot hold; before that, a hole's zeros are characters of the line.
    if (line.Length() == maxLength && SkipInputHole(file.fd)) {
      file.atEnd = true;
      return line;
    }
  }
}

void CloseText(TextFile& file) {
  const TextFile::Mode mode = file.mode;
  file.mode = TextFile::Mode::kClosed;
  if (mode == TextFile::Mode::kInput) {
    const int fd = file.fd;
    file.fd = -1;
    file.buffer.reset();
    if (fd >= 0) {
      if (const int error = CloseInputFile(fd)) Stop(error, "CloseText", file);
    }
  } else if (mode == TextFile::Mode::kOutput) {
    std::string data;
    data.swap(file.pending);
    const Existing existing = file.newOnly ? Existing::kRefuse : Existing::kReplace;
    const FileVersion* expected = file.writesBack ? &file.version : nullptr;
    if (FileFailure failure = AtomicReplace(file.name, data, existing, file.replaceBy, expected)) {
      Stop(failure, "CloseText", file);
    }
  }
}
