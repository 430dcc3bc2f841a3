/*
 * Starts the terminal console before IntroNotice, which needs it running and never returns.
 */
#include "notice/intronotice.h"
#include "runtime/console.h"

int main() {
  StartTerminalConsole();
  IntroNotice();
}
