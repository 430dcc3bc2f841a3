// The console's show-if-busy: a screen drawn before work that is usually
// quick goes out on its own only once the work has lasted the delay, at a
// look between its steps, and never twice.
#include "runtime/console.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "runtime/program_end.h"

namespace {

using std::chrono::milliseconds;

// Keeps the first row of each screen shown; has no keys.
class ShowingDevice final : public ConsoleDevice {
 public:
  int Show(const Screen& screen) override {
    shown.push_back(screen.Text(1, 1, 5));
    return 0;
  }
  KeyEvent ReadKey(const Screen& /*screen*/) override { return {KeyEvent::Kind::kEndOfInput}; }
  bool KeyWaiting() override { return false; }
  KeyEvent AwaitKey(const Screen& /*screen*/) override { return {KeyEvent::Kind::kEndOfInput}; }
  void DiscardWaitingKeys() override {}
  void Restore() override {}

  std::vector<std::string> shown;
};

struct Case {
  const char* name;
  milliseconds delay;
  bool shownMeanwhile;  // ShowScreen before the work's looks
  std::vector<std::string> shows;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class ShowScreenIfBusy : public testing::TestWithParam<Case> {};

TEST_P(ShowScreenIfBusy, ShowsOnceAtALookAfterTheDelay) {
  const Case& c = GetParam();
  ShowingDevice device;
  StartConsole(device);
  ClearScreen();
  WriteText("first");
  ShowScreenIfBusyFor(c.delay);
  if (c.shownMeanwhile) ShowScreen();
  // Two looks between steps of the work, with more drawn in between.
  NoticeSignalsWhileBusy();
  MoveCursor(1, 1);
  WriteText("later");
  NoticeSignalsWhileBusy();
  EXPECT_EQ(device.shown, c.shows);
  ShutDownConsole();
}

INSTANTIATE_TEST_SUITE_P(Console, ShowScreenIfBusy,
                         testing::Values(Case{"WorkLongerThanTheDelay", milliseconds{0}, false, {"first"}},
                                         Case{"WorkQuickerThanTheDelay", milliseconds{3600000}, false, {}},
                                         Case{"ShownMeanwhile", milliseconds{0}, true, {"first"}}),
                         [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace
