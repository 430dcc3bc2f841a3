// One program run in an 80x25 pseudo-terminal, watched from outside: the
// bytes it sends to the terminal (and when they arrive), the terminal they
// draw (libvterm), and the kernel's own counters of the process: write
// calls and bytes (/proc/PID/io), CPU time (/proc/PID/schedstat), whether
// it sleeps waiting for input (/proc/PID/stat and /proc/PID/syscall), and
// its resource use at the end (wait4).
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct VTerm;
struct VTermScreen;

using Clock = std::chrono::steady_clock;

inline double Microseconds(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

struct ProcessIo {
  std::uint64_t rchar = 0;
  std::uint64_t wchar = 0;
  std::uint64_t syscr = 0;
  std::uint64_t syscw = 0;
};

struct SpawnOptions {
  std::vector<std::string> argv;
  std::string directory;
  // Extra NAME=value settings on top of TERM and LANG.
  std::vector<std::string> environment;
};

class PtySession {
 public:
  // Starts the program; `started` is taken just before the fork.
  explicit PtySession(const SpawnOptions& options);
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;
  ~PtySession();

  // Waits up to `timeoutMs` (-1: for ever) for output and takes what is
  // there. False once the terminal has been closed by the program.
  bool Pump(int timeoutMs);
  // Takes output until at least `count` bytes have come in total.
  bool PumpUntil(std::size_t count, int timeoutMs = 10000);
  // Takes output until the program sleeps waiting for input, has taken at
  // least `readTarget` bytes of input (rchar) and everything it wrote has
  // arrived. False on time-out or when the program has ended.
  bool WaitIdle(std::uint64_t readTarget = 0, int timeoutMs = 10000);
  // Sends keys; returns the time just before the write.
  Clock::time_point Send(std::string_view bytes);
  // Takes output until the program closes the terminal, then reaps it.
  // Returns its exit status (or -1 on time-out; it is then killed).
  int WaitExit(int timeoutMs = 20000);
  void Kill();

  [[nodiscard]] ProcessIo Io() const;
  // CPU time the process has used so far, in nanoseconds.
  [[nodiscard]] std::uint64_t CpuNs() const;
  [[nodiscard]] bool WaitingForInput() const;

  [[nodiscard]] const std::string& Received() const { return received_; }
  [[nodiscard]] Clock::time_point Started() const { return started_; }
  [[nodiscard]] Clock::time_point LastArrival() const { return lastArrival_; }
  [[nodiscard]] Clock::time_point Ended() const { return ended_; }
  [[nodiscard]] const rusage& Usage() const { return usage_; }
  [[nodiscard]] pid_t Pid() const { return pid_; }

  // The glyphs of `length` cells from (column, row), counting from 1.
  [[nodiscard]] std::string Text(int column, int row, int length) const;
  // The whole terminal, rows joined by newlines, trailing blanks cut.
  [[nodiscard]] std::string Screen() const;
  // The terminal's cursor, counting from 1.
  void Cursor(int& column, int& row) const;
  // The colours of a cell as xterm palette indexes (-1: default).
  void Colours(int column, int row, int& foreground, int& background) const;

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  bool closed_ = false;
  bool reaped_ = false;
  std::string received_;
  Clock::time_point started_;
  Clock::time_point lastArrival_;
  Clock::time_point ended_;
  rusage usage_{};
  VTerm* vterm_ = nullptr;
  VTermScreen* screen_ = nullptr;
};

// Runs a command without a terminal (stdout to /dev/null); returns the
// wall time and its rusage.
struct PlainRun {
  double microseconds = 0;
  rusage usage{};
  int status = -1;
};
PlainRun RunPlain(const std::vector<std::string>& argv);
