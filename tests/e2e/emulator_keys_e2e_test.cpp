// A few emulators' keys, from their terminfo entries, typed into the real
// CREDITME between letters in one write: the record keeps the letters and
// what the keypad typed, and nothing else.
#include <string>
#include <utility>

#include "creditme_screens.h"
#include "pty_harness.h"
#include "tests/support/terminfo_keys.h"

namespace {

using creditme::EnterValues;
using creditme::kPrompts;
using creditme::kValueColumn;
using creditme::Options;
using creditme::RecordBytes;
using creditme::Values;
using creditme::WaitForEntryScreen;
using e2e::PtySession;
using e2e::ReadFileBytes;
using test_support::ScratchDirectory;

class EmulatorKeysTyped : public ::testing::TestWithParam<std::string> {};

// rxvt-unicode has its own forms of the modified keys; iTerm2 gives Alt as
// a second Escape before a sequence.
TEST_P(EmulatorKeysTyped, RecordHoldsOnlyTheLettersAndTheKeypad) {
  const auto keys = test_support::ReadTerminfoKeys(GetParam());
  ASSERT_TRUE(keys.has_value()) << "infocmp -1 -x " << GetParam()
                                << " failed: scripts/install-test-deps installs ncurses-term";
  std::string burst;
  std::string expected;
  for (std::size_t i = 0; i < keys->size(); ++i) {
    const test_support::TerminfoKey& key = (*keys)[i];
    // Backspace and Enter act; the suspend key (Ctrl-Z) belongs to the
    // terminal driver; the mouse prefix is no key on its own.
    if (key.name == "kbs" || key.name == "kspd" || key.name == "kmous") continue;
    const auto keypad = test_support::KeypadCharacter(key.bytes);
    if (keypad == '\r') continue;
    const char letter = static_cast<char>('a' + i % 26);
    burst += key.bytes + letter;
    if (keypad) expected += *keypad;
    expected += letter;
  }
  ASSERT_GE(expected.size(), 40u);
  ASSERT_LE(expected.size(), 126u) << "more than a line holds";

  ScratchDirectory dir;
  PtySession term;
  ASSERT_TRUE(term.Start(Options(dir)));
  ASSERT_TRUE(WaitForEntryScreen(term));
  ASSERT_TRUE(term.WaitUntil(
      [&] {
        return term.Cursor() == std::pair{kValueColumn, kPrompts[0].row};
      },
      "the cursor at the first prompt"));
  ASSERT_TRUE(term.Send(burst + "\r"));
  const Values rest = {expected, "2 Road", "Town", "555"};
  ASSERT_TRUE(EnterValues(term, rest, 1));
  ASSERT_TRUE(term.WaitForTextAnywhere("IS THE ABOVE INFORMATION CORRECT?"));
  ASSERT_TRUE(term.Send("Y\r"));
  ASSERT_TRUE(term.WaitForExit());
  EXPECT_TRUE(term.ExitedWith(0));
  EXPECT_EQ(ReadFileBytes(dir / "SPONSOR"), RecordBytes(rest));
}

INSTANTIATE_TEST_SUITE_P(Terminfo, EmulatorKeysTyped, ::testing::Values("rxvt-unicode-256color", "iTerm2.app"),
                         [](const ::testing::TestParamInfo<std::string>& parameter) {
                           return parameter.param == "iTerm2.app" ? std::string("iTerm2") : std::string("rxvt_unicode");
                         });

}  // namespace
