// Runs a program's main routine in a child process on a ScriptedDevice, as
// the routines end the process (exit, run-time stop, Ctrl-Break). The
// parent collects the frames, the exit status and the standard output and
// error of the child.
//
// Defined in tests/support/unix/program_run.cpp and
// tests/support/win/program_run.cpp, with tests/support/run_result.cpp.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/scripted_device.h"

namespace test_support {

// The exit status of a child whose routine returned instead of ending the
// program, and of one that could not be set up.
inline constexpr int kRoutineReturned = 198;
inline constexpr int kChildSetUpFailed = 199;

struct RunResult {
  bool exited = false;  // ended by exit; `status` holds the exit status
  int status = -1;
  int signal = 0;         // the signal that ended it otherwise
  bool timedOut = false;  // killed by the runner after the time limit
  std::vector<Frame> frames;
  std::string out;  // standard output
  std::string err;  // standard error

  // The frame recorded when the program asked for script item `item`, or
  // null when it never did.
  [[nodiscard]] const Frame* FrameBefore(std::size_t item) const;
  // The frame recorded at the program's end, or null.
  [[nodiscard]] const Frame* FinalFrame() const;
  // The kReadKey frames, in order.
  [[nodiscard]] std::vector<const Frame*> KeyFrames() const;
  // A line for failure messages: how the child ended and its stderr.
  [[nodiscard]] std::string Describe() const;
};

struct RunOptions {
  std::chrono::milliseconds timeout{10000};
};

// Starts a child (forked on Linux; on Windows the test binary started
// again), which takes the null device as standard input, enters
// `directory`, starts the console on a ScriptedDevice playing `script` and
// calls `routine`. Returns once the child has ended or been killed.
// On Windows the test's earlier calls run again in that child: the n-th
// call of a test costs as much as all before it, so a test there keeps its
// calls few (a table of cases is a parameterised test, one case each).
RunResult RunProgram(const std::filesystem::path& directory, const KeyScript& script,
                     const std::function<void()>& routine, const RunOptions& options = {});

}  // namespace test_support
