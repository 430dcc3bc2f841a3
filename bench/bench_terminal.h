// The benchmark's pseudo-terminal: a program forked straight from here (one
// fork and the exec, nothing in between, as forkpty does), its output kept
// raw, and reaped here with its resource use. The start, the reads and the
// reaping are the tests' driver's own steps (tests/support/pty_start.h). The kernel's counters of the
// process are read from /proc: its reads and writes, CPU time, and whether
// it sleeps waiting for input.
//
// The terminal answers device attributes queries (ESC [ > c, ESC [ c) as
// xterm does, at once, or never, as some terminals and slow links do; the
// kit asks none, and the end's figures show that neither costs a wait.
// Nothing else is emulated: the end-to-end tests judge what the screen
// shows.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;
using Timeout = std::chrono::milliseconds;

// What the kernel counts of a process's input and output (/proc/PID/io).
struct ProcessIo {
  std::uint64_t rchar = 0;
  std::uint64_t wchar = 0;
  std::uint64_t syscr = 0;
  std::uint64_t syscw = 0;
};

struct Start {
  std::vector<std::string> argv;
  std::string directory;
  bool answersTypeQuery = true;
};

class BenchTerminal {
 public:
  // Starts the program in an 80x25 terminal; Started() is false when that
  // failed.
  explicit BenchTerminal(const Start& start);
  ~BenchTerminal();  // kills and reaps what still runs
  BenchTerminal(const BenchTerminal&) = delete;
  BenchTerminal& operator=(const BenchTerminal&) = delete;

  [[nodiscard]] bool Running() const { return pid_ > 0 && !ended_; }

  // Types bytes as the keyboard would, reading the output meanwhile.
  bool Send(std::string_view bytes);
  // Reads what is there, waiting at most `wait` for something; false once
  // the program has ended and all its output is in.
  bool Pump(Timeout wait = Timeout{0});
  // Until at least `count` bytes have come in all.
  bool PumpUntil(std::size_t count, Timeout timeout = Timeout{10000});
  // Until the program sleeps waiting for input, has taken at least
  // `readTarget` bytes of it (rchar), and everything it wrote has come.
  bool WaitIdle(std::uint64_t readTarget = 0, Timeout timeout = Timeout{10000});
  // Send, then WaitIdle until the program has taken all of `bytes`.
  bool SendTaken(std::string_view bytes, Timeout timeout = Timeout{10000});
  // The exit status (128 + the signal after one); -1 after a time-out,
  // when the program is killed.
  int WaitExit(Timeout timeout = Timeout{20000});

  [[nodiscard]] ProcessIo Io() const;
  // CPU time used so far, in nanoseconds.
  [[nodiscard]] std::uint64_t CpuNs() const;
  [[nodiscard]] bool WaitingForInput() const;

  [[nodiscard]] const std::string& Raw() const { return raw_; }
  // The start (before the terminal is made), the last output, the end seen.
  [[nodiscard]] Clock::time_point StartTime() const { return started_; }
  [[nodiscard]] Clock::time_point LastArrival() const { return lastArrival_; }
  [[nodiscard]] Clock::time_point EndTime() const { return endTime_; }
  // Once reaped.
  [[nodiscard]] const rusage& Usage() const { return usage_; }

 private:
  void ReadOutput();
  void AnswerQueries();
  void Reap(bool wait);

  int master_ = -1;
  pid_t pid_ = -1;
  bool answers_ = true;
  bool outputClosed_ = false;
  bool ended_ = false;
  int status_ = 0;
  std::string raw_;
  std::size_t scanned_ = 0;  // how far the output was searched for queries
  Clock::time_point started_;
  Clock::time_point lastArrival_;
  Clock::time_point endTime_;
  rusage usage_{};
};

// Runs a command without a terminal, standard output to /dev/null, and
// times it.
struct PlainRun {
  double microseconds = 0;
  rusage usage{};
  int status = -1;
};
PlainRun RunPlain(const std::vector<std::string>& argv);

}  // namespace bench
