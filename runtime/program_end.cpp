#include "runtime/program_end.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/signals.h"

namespace {

TerminalRestore restoreTerminal = nullptr;

void GiveBackTerminal(bool discardWaitingKeys) {
  if (restoreTerminal != nullptr) restoreTerminal(discardWaitingKeys);
}

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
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
    WriteAll(STDOUT_FILENO, "^C\r\n");
    std::exit(255);
  }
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
  WriteAll(STDERR_FILENO, "Runtime error " + std::string(digits) + " at " + std::string(location) + ".\r\n");
  std::exit(number);
}
