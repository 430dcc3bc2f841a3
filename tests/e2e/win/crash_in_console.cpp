// crash_in_console [abort]: takes the console as the programs do, shows a
// line, and once a key waits crashes: by an access violation, or with
// "abort" by abort().
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "runtime/console.h"

int main(int argc, char** argv) {
  StartTerminalConsole();
  ClearScreen();
  WriteText("CRASH ON A KEY");
  AwaitKey();
  if (argc > 1 && std::strcmp(argv[1], "abort") == 0) std::abort();
  RaiseException(static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION), EXCEPTION_NONCONTINUABLE, 0, nullptr);
  return 0;
}
