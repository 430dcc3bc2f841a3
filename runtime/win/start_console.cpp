#include <windows.h>

#include "runtime/console.h"
#include "runtime/error_table.h"
#include "runtime/program_end.h"
#include "runtime/signals.h"
#include "runtime/win/console_device.h"

void StartTerminalConsole() {
  // Breaks first, so none comes between taking the console and watching.
  InstallSignalHandlers();
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  // Nothing could be shown: stop before any file is touched.
  if (output == nullptr || output == INVALID_HANDLE_VALUE) RunTimeStop(kInvalidHandle, "StartConsole(console)");
  static WindowsConsole console(GetStdHandle(STD_INPUT_HANDLE), output);
  StartConsole(console);
}
