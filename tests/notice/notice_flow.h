// What the notice program's flow tests share: the program run in a child
// process against the screen model, and the screen it waits on.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "notice/intronotice.h"
#include "runtime/screen.h"
#include "tests/support/program_run.h"
#include "tests/support/scratch_directory.h"

namespace notice_flow {

using test_support::KeyScript;
using test_support::RunResult;
using test_support::ScratchDirectory;

inline RunResult RunNotice(const ScratchDirectory& dir, const KeyScript& script = KeyScript().Key('q')) {
  return test_support::RunProgram(dir.Path(), script, [] { IntroNotice(); });
}

// The screen at the program's end; the notice does not change after the key.
inline const Screen& WaitingScreen(const RunResult& run) {
  if (const test_support::Frame* frame = run.FinalFrame()) return frame->screen;
  static const Screen none;
  ADD_FAILURE() << "the program did not end through the console; " << run.Describe();
  return none;
}

// The text of `row` from `column` on, without the blanks after it.
inline std::string Row(const Screen& screen, int row, int column = 1) {
  std::string text = screen.Text(column, row, 81 - column);
  return text.erase(text.find_last_not_of(' ') + 1);
}

}  // namespace notice_flow
