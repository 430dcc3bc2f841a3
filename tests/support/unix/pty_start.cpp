/*
 * Makes a pseudo-terminal, prepares the arrays execve takes, and supplies the steps a forked child
 * goes through before it. The parent opens the master and has the slave's name from it; the child
 * makes that slave its controlling terminal and then its standard streams. The other functions
 * look at a process from outside, through /proc and wait4, or empty a terminal's input queue.
 * Failures that are reported come back as values, not exceptions.
 */
#include "tests/support/pty_start.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace test_support {

PtyMaster OpenPtyMaster(int columns, int rows) {
  PtyMaster pty;
  const int fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    pty.error = std::string("posix_openpt: ") + std::strerror(errno);
    return pty;
  }
  char slaveName[128];
  if (grantpt(fd) != 0 || unlockpt(fd) != 0 || ptsname_r(fd, slaveName, sizeof slaveName) != 0) {
    pty.error = std::string("setting up the pty: ") + std::strerror(errno);
    close(fd);
    return pty;
  }
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = static_cast<unsigned short>(rows);
  if (ioctl(fd, TIOCSWINSZ, &size) != 0) {
    pty.error = std::string("TIOCSWINSZ: ") + std::strerror(errno);
    close(fd);
    return pty;
  }
  // ReadWaiting relies on this: with nothing to read it gets EAGAIN and returns instead of
  // blocking.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  pty.fd = fd;
  pty.slaveName = slaveName;
  return pty;
}

std::vector<std::string> FixedEnvironment(const std::string& home, const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> env = {
      {"TERM", "xterm-256color"}, {"LANG", "C.UTF-8"}, {"PATH", "/usr/bin:/bin"}, {"HOME", home}};
  // Assigning through the map replaces an entry rather than doubling it: TERM given as linux
  // leaves one TERM=linux, and the entries come out sorted by name.
  for (const auto& [name, value] : extra) env[name] = value;
  std::vector<std::string> out;
  out.reserve(env.size());
  for (const auto& [name, value] : env) {
    std::string& entry = out.emplace_back(name);
    entry += '=';
    entry += value;
  }
  return out;
}

std::vector<std::string> ProgramEnvironment(const std::string& home, const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> env;
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env[name] = value;
  }
  // Applied after the inherited options, so the caller's value wins.
  for (const auto& [name, value] : extra) env[name] = value;
  return FixedEnvironment(home, env);
}

// The pointers lead into the strings, which must stay alive and unchanged until execve.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// execve resets handlers by itself but keeps ignored signals and the blocked mask, hence both
// steps.
void ResetSignals() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int s = 1; s < NSIG; ++s) sigaction(s, &action, nullptr);  // fails harmlessly for KILL, STOP
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// The old descriptor is closed even when it was already 3 or more, or when the duplication failed
// and -1 is returned.
int MoveHigh(int fd) {
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return moved;
}

void CloseOnExecFrom3() { syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC); }

void WriteAll(int fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
}

int TakeControllingTerminal(const char* slaveName, const char** failedStep) {
  if (setsid() < 0) {
    *failedStep = "setsid";
    return -1;
  }
  const int slave = open(slaveName, O_RDWR);  // the first terminal opened becomes the controlling one
  if (slave < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) {
    *failedStep = "opening the pty slave";
    return -1;
  }
  return slave;
}

void SlaveAsStandardStreams(int slave) {
  for (int fd = 0; fd <= 2; ++fd) dup2(slave, fd);
  // A slave that already was 0, 1 or 2 is itself a standard stream and must stay open.
  if (slave > 2) close(slave);
}

std::string TakeUnreadInput(int slave) {
  // Non-canonical for the moment, so that a line not yet ended is read too.
  termios saved{};
  tcgetattr(slave, &saved);
  termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON);
  // With both zero, read returns 0 at once on an empty queue, which ends the loop below.
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  // TCSANOW leaves the queued input alone; TCSAFLUSH would discard it.
  tcsetattr(slave, TCSANOW, &raw);
  std::string waiting;
  char bytes[4096];
  for (ssize_t got; (got = read(slave, bytes, sizeof bytes)) > 0;) waiting.append(bytes, static_cast<std::size_t>(got));
  tcsetattr(slave, TCSANOW, &saved);
  return waiting;
}

std::string ReadProcFile(pid_t pid, const char* name) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/%s", static_cast<int>(pid), name);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buffer[2048];
  const ssize_t got = read(fd, buffer, sizeof buffer - 1);
  close(fd);
  return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
}

std::optional<long> SleepingIn(pid_t pid) {
  const std::string stat = ReadProcFile(pid, "stat");
  // The name in parentheses may itself hold spaces or parentheses, so the last one counts: in `42
  // (sh) S 1` it is at index 6 and the state at 8.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'S') return std::nullopt;
  const std::string call = ReadProcFile(pid, "syscall");
  if (call.empty()) return -1;
  // The process woke between the two reads.
  if (call.compare(0, 7, "running") == 0) return std::nullopt;
  return std::strtol(call.c_str(), nullptr, 10);
}

bool Reap(pid_t pid, bool wait, int* status, rusage* usage) {
  int got = 0;
  pid_t reaped = -1;
  do {
    reaped = wait4(pid, &got, wait ? 0 : WNOHANG, usage);
  } while (reaped < 0 && errno == EINTR);
  // With WNOHANG a child still running gives 0, so false is returned and `status` stays untouched.
  if (reaped != pid) return false;
  if (status != nullptr) *status = got;
  return true;
}

}  // namespace test_support
