/*
 * Starts the terminal console before CreditMe, which needs it running and never returns.
 */
#include "entry/creditme.h"
#include "runtime/console.h"

int main() {
  StartTerminalConsole();
  CreditMe();
}
