/*
 * Looks up recorded frames of a run and sums the run up as text; the frame pointers point into
 * `frames`, so they last only while it is unchanged.
 */
#include "tests/support/program_run.h"

namespace test_support {

// The first match wins; null when no key-read frame has `taken` equal to `item`.
const Frame* RunResult::FrameBefore(std::size_t item) const {
  for (const Frame& frame : frames) {
    if (frame.moment == Frame::Moment::kReadKey && frame.taken == item) return &frame;
  }
  return nullptr;
}

const Frame* RunResult::FinalFrame() const {
  // The empty test must come first, as back() needs an element.
  if (frames.empty() || frames.back().moment != Frame::Moment::kEnd) return nullptr;
  return &frames.back();
}

std::vector<const Frame*> RunResult::KeyFrames() const {
  std::vector<const Frame*> keyFrames;
  for (const Frame& frame : frames) {
    if (frame.moment == Frame::Moment::kReadKey) keyFrames.push_back(&frame);
  }
  return keyFrames;
}

std::string RunResult::Describe() const {
  std::string text;
  // A timeout outranks `exited`, hiding status and signal.
  if (timedOut) {
    text = "timed out";
  } else if (exited) {
    text = "exit status " + std::to_string(status);
  } else {
    text = "signal " + std::to_string(signal);
  }
  text += ", " + std::to_string(frames.size()) + " frames";
  if (!err.empty()) text += ", stderr: " + err;
  return text;
}

}  // namespace test_support
