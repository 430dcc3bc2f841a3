#include "runtime/program_end.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/signals.h"
#include "runtime/standard_streams.h"

namespace {

TerminalRestore restoreTerminal = nullptr;
BusyAttend attendTerminal = nullptr;

void GiveBackTerminal(bool discardWaitingKeys) {
  if (restoreTerminal != nullptr) restoreTerminal(discardWaitingKeys);
}

}  // namespace

void SetTerminalRestore(TerminalRestore restore) { restoreTerminal = restore; }

void NoticeSignals() {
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
