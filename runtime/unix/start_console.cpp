#include <unistd.h>

#include "runtime/console.h"
#include "runtime/error_table.h"
#include "runtime/program_end.h"
#include "runtime/signals.h"
#include "runtime/unix/console_device.h"

void StartTerminalConsole() {
  // First of all, so that nothing opened lands on a standard descriptor.
  const bool outputOpen = PrepareTerminalProcess();
  // Signals next, so none comes between taking the terminal and watching.
  InstallSignalHandlers();
  // Nothing could be shown: stop before any file is touched.
  if (!outputOpen) RunTimeStop(kInvalidHandle, "StartConsole(console)");
  static TerminalDevice terminal(STDIN_FILENO, STDOUT_FILENO);
  StartConsole(terminal);
}
