// The two programs of the kit together, as a copy travels: one user
// enters themselves with CREDITME, and the next user's INTRONOTICE shows
// them, in the same directory.
#include <string>

#include "creditme_screens.h"
#include "pty_harness.h"
#include "tests/support/screen_texts.h"

namespace {

using e2e::PtySession;
using e2e::ReadFileBytes;
using e2e::TempDir;

e2e::ProgramOptions NoticeOptions(const TempDir& directory) {
  e2e::ProgramOptions options;
  options.program = INTRONOTICE_PATH;
  options.directory = directory.Path();
  return options;
}

// One run of the notice: the values on rows 13-16, a key, the normal end.
void ShowNoticeAndPressAKey(const TempDir& dir, const creditme::Values& shown) {
  PtySession term;
  ASSERT_TRUE(term.Start(NoticeOptions(dir)));
  const screen_texts::Placed& last = screen_texts::kNoticeTexts.back();
  ASSERT_TRUE(term.WaitForText(last.text, last.column, last.row));
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const int row = 13 + static_cast<int>(i);
    ASSERT_TRUE(term.WaitUntil([&] { return term.Row(row) == "   " + shown[i]; }, "a value on its row"))
        << "row " << row << " should show \"" << shown[i] << "\"";
  }
  ASSERT_TRUE(term.Send("x"));
  ASSERT_TRUE(term.WaitForExit());
  EXPECT_TRUE(term.ExitedWith(0));
  EXPECT_TRUE(term.TerminalRestored());
}

TEST(Kit, CreditMeRecordIsShownByIntroNoticeAndKeptAcrossRuns) {
  TempDir dir;
  // Typed and shown as UTF-8; stored as CP437 (é is code 0x82).
  const creditme::Values typed = {"Ren\xC3\xA9 Dupont", "12 Rue de la Paix", "Paris 75002", "+33 1 23 45 67 89"};
  const creditme::Values stored = {"Ren\x82 Dupont", "12 Rue de la Paix", "Paris 75002", "+33 1 23 45 67 89"};
  {
    PtySession term;
    ASSERT_TRUE(term.Start(creditme::Options(dir)));
    ASSERT_TRUE(creditme::EnterValues(term, typed));
    ASSERT_TRUE(creditme::WaitForReview(term, typed));
    ASSERT_TRUE(term.Send("Y\r"));
    ASSERT_TRUE(term.WaitForExit());
    ASSERT_TRUE(term.ExitedWith(0));
  }
  ASSERT_EQ(ReadFileBytes(dir / "SPONSOR"), creditme::RecordBytes(stored));

  const std::string kept = creditme::RecordBytes(stored) + "\r\n\r\n\r\n\r\n";
  ASSERT_NO_FATAL_FAILURE(ShowNoticeAndPressAKey(dir, typed));
  EXPECT_EQ(ReadFileBytes(dir / "SPONSOR"), kept);
  // The next copy's notice reads what the last one wrote.
  ASSERT_NO_FATAL_FAILURE(ShowNoticeAndPressAKey(dir, typed));
  EXPECT_EQ(ReadFileBytes(dir / "SPONSOR"), kept);
  EXPECT_EQ(e2e::SnapshotDirectory(dir.Path()).size(), 1U) << "nothing but SPONSOR is left behind";
}

}  // namespace
