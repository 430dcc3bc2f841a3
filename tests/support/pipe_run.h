// Runs a built program of the kit without a terminal: its standard input
// a pipe holding all the input, as after `printf ... | creditme`.
//
// Linux only; defined in tests/support/unix/pipe_run.cpp.
#pragma once

#include <string>
#include <string_view>

#include "tests/support/pty_start.h"

namespace test_support {

struct PipeRun {
  bool finished = false;  // false: killed after the timeout
  int waitStatus = 0;
  std::string output;  // what went to standard output (a regular file)
  std::string errors;  // what went to standard error (a pipe)
  [[nodiscard]] bool ExitedWith(int status) const;
};

// Runs the program in `directory` with `input` on a pipe as its standard
// input, standard output to a file, standard error to a pipe, no
// controlling terminal and the fixed environment; kills it after `timeout`.
PipeRun RunWithPipes(const std::string& program, const std::string& directory, std::string_view input,
                     Timeout timeout = kDefaultTimeout);

}  // namespace test_support
