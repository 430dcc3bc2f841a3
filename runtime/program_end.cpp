#include "runtime/program_end.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/console.h"
#include "runtime/signals.h"

namespace {

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void NoticeSignals() {
  if (const int signal = PendingTermination()) {
    ShutDownConsole();
    EndBySignal(signal);
  }
  if (BreakPending()) {
    DiscardWaitingKeys();
    ShutDownConsole();
    // Echoed once the terminal is back, so that it stays to be seen.
    WriteAll(STDOUT_FILENO, "^C\r\n");
    std::exit(255);
  }
}

void EndProgram(int status) {
  NoticeSignals();
  ShutDownConsole();
  std::exit(status);
}

void RunTimeStop(int number, std::string_view location) {
  ShutDownConsole();
  char digits[8];
  std::snprintf(digits, sizeof digits, "%03d", number);
  WriteAll(STDERR_FILENO, "Runtime error " + std::string(digits) + " at " + std::string(location) + ".\r\n");
  std::exit(number);
}
