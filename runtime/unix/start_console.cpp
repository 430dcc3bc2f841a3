#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "runtime/console.h"
#include "runtime/error_table.h"
#include "runtime/program_end.h"
#include "runtime/signals.h"
#include "runtime/unix/console_device.h"

namespace {

// Makes the process fit to run on the terminal, before anything is opened.
// A closed descriptor 0, 1 or 2 is opened on /dev/null, so that no file
// opened later takes its place (standard input closed then reads as one at
// its end), and core dumps are turned off, so that no core file keeps what
// was typed. Returns whether standard output was open.
bool PrepareTerminalProcess() {
  bool outputOpen = true;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == STDOUT_FILENO) outputOpen = false;
    // The lowest free descriptor is this one.
    const int null = open("/dev/null", O_RDWR | O_NOCTTY);
    if (null >= 0 && null != fd) close(null);
  }
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  return outputOpen;
}

}  // namespace

void StartTerminalConsole() {
  // First of all, so that nothing opened lands on a standard descriptor.
  const bool outputOpen = PrepareTerminalProcess();
  // Signals next, so none comes between taking the terminal and watching.
  InstallSignalHandlers();
  // Nothing could be shown: stop before any file is touched.
  if (!outputOpen) RunTimeStop(kInvalidHandle, "StartConsole(console)");
  // TERM is the only thing read from the environment: it names the
  // terminal, whose erases the screen is drawn for.
  static TerminalDevice terminal(STDIN_FILENO, STDOUT_FILENO, ErasesOfTerminal(std::getenv("TERM"), STDOUT_FILENO));
  StartConsole(terminal);
}
