#include <windows.h>

#include "runtime/console.h"
#include "runtime/signals.h"
#include "runtime/win/windows_console.h"

void StartTerminalConsole() {
  // Breaks first, so none comes between taking the console and watching.
  InstallSignalHandlers();
  static WindowsConsole console(GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE));
  StartConsole(console);
}
