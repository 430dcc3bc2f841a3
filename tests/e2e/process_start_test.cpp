// What the programs make sure of before anything else: no core file can
// keep what was typed, and a standard descriptor that was closed at start
// is neither taken by a file of the program's own nor written to.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>

#include "creditme_screens.h"
#include "pty_harness.h"

namespace {

using e2e::PtySession;
using test_support::ScratchDirectory;

const std::string kOldRecord = "Old Name\r\n9 Old Road\r\nOldtown\r\n555-0199\r\n";

// The names in `dir` that a core dump would have.
std::string CoreFiles(const ScratchDirectory& dir) {
  std::string found;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("core", 0) == 0) found += name + " ";
  }
  return found;
}

std::string CorePattern() {
  std::ifstream in("/proc/sys/kernel/core_pattern");
  std::string pattern;
  std::getline(in, pattern);
  return pattern;
}

// Whether a shell killed by SIGSEGV with an unlimited core size leaves a
// core file in its directory here: what makes the absence of one mean
// something.
bool CoreFilesLandInTheDirectory() {
  ScratchDirectory control;
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(control.Path().c_str()) != 0) _exit(127);
    execl("/bin/sh", "sh", "-c", "ulimit -c unlimited && kill -SEGV $$", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV && !CoreFiles(control).empty();
}

class NoCoreFile : public testing::TestWithParam<int> {};

// A name half typed, then the signal: SIGQUIT (from kill; Ctrl-\ raises
// nothing) or a crash.
TEST_P(NoCoreFile, AfterTheSignalWithAnUnlimitedCoreSize) {
  if (!CoreFilesLandInTheDirectory()) {
    GTEST_SKIP() << "a crashing shell leaves no core file in its directory here (core_pattern \"" << CorePattern()
                 << "\"); DumpingIsOff checks the programs instead";
  }
  ScratchDirectory dir;
  PtySession term;
  ASSERT_TRUE(term.Start(e2e::ThroughShell(creditme::Options(dir), R"(ulimit -c unlimited && exec "$0")")));
  ASSERT_TRUE(creditme::WaitForEntryScreen(term));
  ASSERT_TRUE(term.Send("Secret Name"));
  ASSERT_TRUE(term.WaitForText("Secret Name", creditme::kValueColumn, creditme::kPrompts[0].row));
  ASSERT_TRUE(term.Kill(GetParam()));
  ASSERT_TRUE(term.WaitForExit());
  EXPECT_TRUE(term.KilledBy(GetParam()));
  EXPECT_EQ(CoreFiles(dir), "") << "a core file holds what was typed";
  EXPECT_TRUE(term.TerminalRestored());
}

INSTANTIATE_TEST_SUITE_P(CreditMe, NoCoreFile, testing::Values(SIGQUIT, SIGSEGV),
                         [](const testing::TestParamInfo<int>& param) {
                           return param.param == SIGQUIT ? std::string("Sigquit") : std::string("Sigsegv");
                         });

// Whatever core_pattern says: the kernel gives the /proc entries of a
// process that may not be dumped to root, so a program run by another user
// shows the flag.
TEST(NoCoreFile, DumpingIsOff) {
  for (const char* program : {CREDITME_PATH, INTRONOTICE_PATH}) {
    SCOPED_TRACE(program);
    ScratchDirectory dir;
    dir.GiveToNobody();
    e2e::ProgramOptions options = creditme::Options(dir);
    options.program = program;
    options.unprivileged = true;
    PtySession term;
    ASSERT_TRUE(term.Start(options));
    ASSERT_TRUE(term.WaitUntil([&] { return term.OnAlternateScreen(); }, "the program's screen"));
    struct stat status {};
    ASSERT_EQ(stat(("/proc/" + std::to_string(term.Pid()) + "/status").c_str(), &status), 0);
    EXPECT_EQ(term.ChildUid(), e2e::kNobodyUid);
    EXPECT_EQ(status.st_uid, 0U) << "the process may be dumped";
  }
}

// --- Closed standard descriptors ---

struct ClosedCase {
  const char* name;
  const char* program;
  const char* redirection;  // what the shell closes
  std::function<void(PtySession&)> drive;
  int status;
  const char* report;
};

const ClosedCase kClosedCases[] = {
    // Standard input closed reads as one at its end, also after a resize,
    // which once woke the wait as if a key had come.
    {"CreditMeInput", CREDITME_PATH, "<&-", [](PtySession&) {}, 100, "Runtime error 100 at ReadLine(console)."},
    {"IntroNoticeInput", INTRONOTICE_PATH, "<&-", [](PtySession& term) { ASSERT_TRUE(term.Resize(100, 30)); }, 100,
     "Runtime error 100 at KeyWaiting(console)."},
    // Standard output closed: nothing can be shown, so nothing is done.
    {"CreditMeOutput", CREDITME_PATH, ">&-", [](PtySession&) {}, 6, "Runtime error 006 at StartConsole(console)."},
    {"IntroNoticeOutput", INTRONOTICE_PATH, ">&-", [](PtySession& term) { ASSERT_TRUE(term.Send("x")); }, 6,
     "Runtime error 006 at StartConsole(console)."},
};

void PrintTo(const ClosedCase& c, std::ostream* out) { *out << c.name; }

class ClosedDescriptor : public testing::TestWithParam<ClosedCase> {};

TEST_P(ClosedDescriptor, StopsWithItsNumberAndLeavesSponsor) {
  const ClosedCase& c = GetParam();
  ScratchDirectory dir;
  e2e::WriteFileBytes(dir / "SPONSOR", kOldRecord);
  const auto before = e2e::SnapshotDirectory(dir.Path());
  e2e::ProgramOptions options = creditme::Options(dir);
  options.program = c.program;
  PtySession term;
  ASSERT_TRUE(term.Start(e2e::ThroughShell(options, std::string("exec \"$0\" ") + c.redirection)));
  ASSERT_NO_FATAL_FAILURE(c.drive(term));
  ASSERT_TRUE(term.WaitForExit());
  EXPECT_TRUE(term.ExitedWith(c.status));
  EXPECT_NE(term.ScreenText().find(c.report), std::string::npos) << term.Describe();
  EXPECT_EQ(e2e::SnapshotDirectory(dir.Path()), before) << "SPONSOR must be as it was";
  EXPECT_TRUE(term.TerminalRestored());
}

INSTANTIATE_TEST_SUITE_P(Start, ClosedDescriptor, testing::ValuesIn(kClosedCases),
                         [](const testing::TestParamInfo<ClosedCase>& param) { return param.param.name; });

}  // namespace
