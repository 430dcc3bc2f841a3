/*
 * A wake-up is one byte in a non-blocking pipe, drained in bulk.
 */
#include "runtime/unix/wake_up_pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

int wakeUp[2] = {-1, -1};

}  // namespace

void OpenSignalWakeUp() {
  if (pipe2(wakeUp, O_CLOEXEC | O_NONBLOCK) != 0) wakeUp[0] = wakeUp[1] = -1;
}

void WakeUpConsole() {
  // The interrupted code may still need its errno.
  const int savedErrno = errno;
  const char byte = 0;
  [[maybe_unused]] const ssize_t ignored = write(wakeUp[1], &byte, 1);
  errno = savedErrno;
}

int SignalWakeUpFd() { return wakeUp[0]; }

void DrainSignalWakeUps() {
  char bytes[64];
  // Once the pipe is empty, read returns -1 instead of waiting.
  while (read(wakeUp[0], bytes, sizeof bytes) > 0) {
  }
}
