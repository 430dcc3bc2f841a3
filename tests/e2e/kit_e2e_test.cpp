// The two programs of the kit together, as a copy travels: one user
// enters themselves with CREDITME, and the next user's INTRONOTICE shows
// them, in the same directory; and the two run at once there.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>

#include "creditme_screens.h"
#include "intronotice_screens.h"
#include "pty_harness.h"
#include "tests/support/screen_texts.h"

namespace {

using e2e::PtySession;
using e2e::ReadFileBytes;
using test_support::ScratchDirectory;

// One run of the notice: the values on rows 13-16, a key, the normal end.
void ShowNoticeAndPressAKey(const ScratchDirectory& dir, const creditme::Values& shown) {
  PtySession term;
  ASSERT_TRUE(term.Start(intronotice::Options(dir)));
  const screen_texts::Placed& last = screen_texts::kNoticeTexts.back();
  ASSERT_TRUE(term.WaitForText(last.text, last.column, last.row));
  const test_support::ExpectedScreen notice = test_support::ExpectedNotice(shown);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const int row = screen_texts::kFirstValueRow + static_cast<int>(i);
    ASSERT_TRUE(term.WaitUntil([&] { return term.Row(row) == notice.Row(row); }, "a value on its row"))
        << "row " << row << " should show \"" << shown[i] << "\"";
  }
  ASSERT_TRUE(term.Send("x"));
  ASSERT_TRUE(term.WaitForExit());
  EXPECT_TRUE(term.ExitedWith(0));
  EXPECT_TRUE(term.TerminalRestored());
}

TEST(Kit, CreditMeRecordIsShownByIntroNoticeAndKeptAcrossRuns) {
  ScratchDirectory dir;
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

// INTRONOTICE has read SPONSOR and waits for its key while CREDITME
// confirms a new record there. The key must not write the old record back
// over the new one: the notice stops with 32 and leaves the newer file.
struct OverlapCase {
  const char* name;
  // Prepares the directory, which holds the old record, and `other`.
  std::function<void(const ScratchDirectory& dir, const ScratchDirectory& other)> prepare;
};

void PrintTo(const OverlapCase& c, std::ostream* out) { *out << c.name; }

// The old record and the typed one have the same length, so that a record
// rewritten in place differs only by its modification time.
const std::string kOldRecord = "Old Name\r\n9 Old Road\r\nOldtown\r\n555-0199\r\n";
const creditme::Values kNewValues = {"New Name", "1 New Road", "Newtown", "555-0100"};

const OverlapCase kOverlapCases[] = {
    // CREDITME renames a new file into place.
    {"ReplacedByRename", [](const ScratchDirectory&, const ScratchDirectory&) {}},
    // A second name makes CREDITME rewrite the same file in place.
    {"RewrittenInPlace",
     [](const ScratchDirectory& dir, const ScratchDirectory& other) {
       ASSERT_EQ(link((dir / "SPONSOR").c_str(), (other / "SPONSOR").c_str()), 0) << std::strerror(errno);
     }},
};

class Overlap : public testing::TestWithParam<OverlapCase> {};

TEST_P(Overlap, IntroNoticeLeavesARecordConfirmedMeanwhile) {
  ScratchDirectory dir;
  ScratchDirectory other;
  e2e::WriteFileBytes(dir / "SPONSOR", kOldRecord);
  ASSERT_NO_FATAL_FAILURE(GetParam().prepare(dir, other));
  struct stat before {};
  ASSERT_EQ(stat((dir / "SPONSOR").c_str(), &before), 0);

  PtySession notice;
  ASSERT_TRUE(notice.Start(intronotice::Options(dir)));
  ASSERT_TRUE(notice.WaitForText("< press any key to continue >", 4, 23));
  ASSERT_TRUE(notice.WaitForText("Old Name", 4, 13));
  {
    PtySession entry;
    ASSERT_TRUE(entry.Start(creditme::Options(dir)));
    ASSERT_TRUE(creditme::EnterValues(entry, kNewValues));
    ASSERT_TRUE(creditme::WaitForReview(entry, kNewValues));
    ASSERT_TRUE(entry.Send("Y\r"));
    ASSERT_TRUE(entry.WaitForExit());
    ASSERT_TRUE(entry.ExitedWith(0));
  }
  const std::string confirmed = creditme::RecordBytes(kNewValues);
  ASSERT_EQ(ReadFileBytes(dir / "SPONSOR"), confirmed);
  struct stat after {};
  ASSERT_EQ(stat((dir / "SPONSOR").c_str(), &after), 0);
  ASSERT_EQ(after.st_size, before.st_size) << "the records must have one length";
  EXPECT_EQ(after.st_ino == before.st_ino, std::string(GetParam().name) == "RewrittenInPlace");

  ASSERT_TRUE(notice.Send("x"));
  ASSERT_TRUE(notice.WaitForExit());
  EXPECT_TRUE(notice.ExitedWith(32));
  EXPECT_NE(notice.ScreenText().find("Runtime error 032 at CloseText(SPONSOR): changed since it was read."),
            std::string::npos)
      << notice.Describe();
  EXPECT_TRUE(notice.TerminalRestored());
  EXPECT_EQ(ReadFileBytes(dir / "SPONSOR"), confirmed) << "the confirmed record must stay";
  EXPECT_EQ(e2e::SnapshotDirectory(dir.Path()).size(), 1U) << "nothing but SPONSOR is left behind";
}

INSTANTIATE_TEST_SUITE_P(Kit, Overlap, testing::ValuesIn(kOverlapCases),
                         [](const testing::TestParamInfo<OverlapCase>& param) { return param.param.name; });

}  // namespace
