#include "runtime/program_end.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "runtime/error_table.h"
#include "runtime/signals.h"
#include "runtime/standard_streams.h"

namespace {

TerminalRestore restoreTerminal = nullptr;
BusyAttend attendTerminal = nullptr;

// Given back when memory runs out, so that the terminal's restore and the
// report have some.
constexpr std::size_t kHeapReserve = 64 * 1024;
char* heapReserve = nullptr;

void HeapOverflow() {
  delete[] heapReserve;
  heapReserve = nullptr;
  // A second failure while reporting the first ends the program plainly.
  std::set_new_handler([] { std::_Exit(kHeapOverflow); });
  RunTimeStop(kHeapOverflow, "New: heap overflow");
}

void GiveBackTerminal(bool discardWaitingKeys) {
  if (restoreTerminal != nullptr) restoreTerminal(discardWaitingKeys);
}

}  // namespace

void SetTerminalRestore(TerminalRestore restore) { restoreTerminal = restore; }

void NoticeSignals() {
  // Looked at before the break, so a termination wins when both are pending.
  if (const int signal = PendingTermination()) {
    GiveBackTerminal(false);
    EndBySignal(signal);
  }
  if (BreakPending()) {
    GiveBackTerminal(true);
    // Echoed once the terminal is back, so that it stays to be seen.
    WriteStandardOutput("^C\r\n");
    std::exit(255);
  }
}

void SetBusyAttend(BusyAttend attend) { attendTerminal = attend; }

void NoticeSignalsWhileBusy() {
  NoticeSignals();
  if (attendTerminal == nullptr) return;
  attendTerminal();
  // A termination may have come while the program was stopped.
  NoticeSignals();
}

void EndProgram(int status) {
  NoticeSignals();
  GiveBackTerminal(false);
  // A signal that came while the terminal was given back (the rest of a
  // paste read, the last frame waiting for a slow terminal) still ends the
  // program as it would have a moment before.
  NoticeSignals();
  std::exit(status);
}

void RunTimeStop(int number, std::string_view location) {
  GiveBackTerminal(false);
  char digits[8];
  std::snprintf(digits, sizeof digits, "%03d", number);
  WriteStandardError("Runtime error " + std::string(digits) + " at " + std::string(location) + ".\r\n");
  LetReportBeRead();
  std::exit(number);
}

void StopOnHeapOverflow() {
  std::set_new_handler(HeapOverflow);
  if (heapReserve == nullptr) heapReserve = new (std::nothrow) char[kHeapReserve];
}
