// The notice program on POSIX with a SPONSOR it cannot use: read-only or
// write-only for the unprivileged user, or a symbolic link.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "notice/intronotice.h"
#include "tests/notice/notice_flow.h"
#include "tests/support/screen_texts.h"
#include "tests/support/unprivileged.h"

namespace {

using notice_flow::Row;
using notice_flow::WaitingScreen;
using test_support::KeyScript;
using test_support::kNobodyGid;
using test_support::kNobodyUid;
using test_support::RunProgram;
using test_support::RunResult;
using test_support::ScratchDirectory;

// A SPONSOR that cannot be used shows the placeholders and, after the key,
// stops with 5 and leaves everything as it was. A file that could be
// written but not read keeps its record too: the placeholders never
// replace it.
TEST(IntroNoticeFlow, UnusableFileShowsPlaceholdersThenStopsWithFive) {
  const struct {
    const char* what;
    mode_t mode;  // of a file owned by the unprivileged user; 0 for a link
  } cases[] = {{"read-only file", 0444}, {"write-only file", 0200}, {"link to another file", 0}};
  const std::string record = "A\r\nB\r\nC\r\nD\r\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory dir;
    chmod(dir.Path().c_str(), 0777);
    const bool asNobody = c.mode != 0;
    const std::string kept = asNobody ? "SPONSOR" : "target";
    dir.WriteFile(kept, record);
    if (asNobody) {
      ASSERT_EQ(chown((dir / "SPONSOR").c_str(), kNobodyUid, kNobodyGid), 0);
      ASSERT_EQ(chmod((dir / "SPONSOR").c_str(), c.mode), 0);
    } else {
      std::filesystem::create_symlink("target", dir / "SPONSOR");
    }
    const bool writable = (c.mode & 0200) != 0;
    const RunResult run = RunProgram(dir.Path(), KeyScript().Key('q'), [asNobody, writable] {
      if (asNobody) {
        // As root every file is readable and writable: the case needs a plain user.
        test_support::ChildBecomeNobody();
        test_support::ChildRequireFileWritable("SPONSOR", writable);
        if (access("SPONSOR", R_OK | W_OK) == 0) _exit(98);
      }
      IntroNotice();
    });
    ASSERT_TRUE(run.exited) << run.Describe();
    EXPECT_EQ(run.status, 5) << run.Describe();
    EXPECT_EQ(Row(WaitingScreen(run), 13, 4), screen_texts::kPlaceholders[0]);
    chmod((dir / kept).c_str(), 0644);
    EXPECT_EQ(dir.ReadFile(kept), record);
    ASSERT_NE(run.FinalFrame(), nullptr);
    EXPECT_EQ(run.FinalFrame()->taken, 0U) << "the keystroke must still wait";
  }
}

}  // namespace
