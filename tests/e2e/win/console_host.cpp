// console_host: holds a console of its own open, doing nothing, for a test
// that attaches to it and runs the programs in it as a shell would; the
// test ends it. It ends by itself after a few minutes in case none does.
#include <windows.h>

int wmain() {
  Sleep(300000);
  return 0;
}
