// Starting a program on a pseudo-terminal, the steps the tests' driver
// (pty_session.h) and the benchmark's terminal (bench/bench_terminal.h)
// share: the master made, the child's session on the slave, the fixed
// environment, the output read until the slave is closed, and the reaping.
// The virtual console's leader takes its terminal by the same steps, a run
// on pipes (pipe_run.h) starts its child by the child's steps here, and
// other tests watch a process through the same /proc reads.
// No test framework and no terminal emulation: the benchmark links this
// without the rest, and its timed paths do nothing more here than their
// own reads.
//
// Linux only; defined in tests/support/unix/pty_start.cpp.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

using Clock = std::chrono::steady_clock;
using Timeout = std::chrono::milliseconds;
// Long enough for a loaded machine, short enough that a hang fails quickly.
inline constexpr Timeout kDefaultTimeout{5000};

struct PtyMaster {
  int fd = -1;  // non-blocking, closed on exec; -1 when it failed
  std::string slaveName;
  std::string error;  // the step that failed and why
};

// A master whose terminal is `columns` x `rows`.
PtyMaster OpenPtyMaster(int columns, int rows);

// The environment a program starts with, whatever the caller runs in
// (TERM, LANG, PATH, HOME), each of `extra` added or replacing its entry.
std::vector<std::string> FixedEnvironment(const std::string& home, const std::map<std::string, std::string>& extra);

// The fixed environment with the sanitizer options passed through, so that
// an instrumented build of the kit's programs behaves as its runner asked.
std::vector<std::string> ProgramEnvironment(const std::string& home, const std::map<std::string, std::string>& extra);

// What execve takes: the strings' own bytes, then a null.
std::vector<char*> Pointers(std::vector<std::string>& strings);

// For a forked child, system calls only: every signal's action the default
// and none blocked, as a program started by a shell has them.
void ResetSignals();
// Moves `fd` to a number of at least 3, closed on exec.
int MoveHigh(int fd);
// Marks every descriptor from 3 up closed on exec: the child's program gets
// only its standard streams.
void CloseOnExecFrom3();
// Writes all of `data`, stopping only when the descriptor fails.
void WriteAll(int fd, const void* data, std::size_t size);

// For a forked child, system calls only: a session of its own whose
// controlling terminal is the slave. The slave's descriptor, or -1 with
// errno set and `failedStep` naming what failed.
int TakeControllingTerminal(const char* slaveName, const char** failedStep);
// Makes `slave` the standard input, output and error, and closes it.
void SlaveAsStandardStreams(int slave);

// Reads what waits on the non-blocking master, handing each piece to
// `take` as it comes; true once the output has closed (EIO: every
// descriptor of the slave is closed and all was read).
template <typename Take>
bool ReadWaiting(int master, Take&& take) {
  for (;;) {
    char bytes[4096];
    const ssize_t got = read(master, bytes, sizeof bytes);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return false;
    if (got <= 0) return true;
    take(std::string_view(bytes, static_cast<std::size_t>(got)));
  }
}

// The input typed on the terminal that nobody has read yet, a line not yet
// ended too: what the next program would get. Taking it empties the queue;
// the slave's modes stay.
std::string TakeUnreadInput(int slave);

// A file of /proc/PID (at most 2 KiB of it); empty when it cannot be read.
std::string ReadProcFile(pid_t pid, const char* name);
// The system call a sleeping process is in: its number, or -1 without
// leave to read it (no ptrace access); nothing when it does not sleep.
std::optional<long> SleepingIn(pid_t pid);

// Reaps `pid` once it has ended, or waits for that when `wait`; whether it
// was reaped, its wait status and resource use then in `status` and
// `usage` (either may be null).
bool Reap(pid_t pid, bool wait, int* status, rusage* usage = nullptr);

}  // namespace test_support
