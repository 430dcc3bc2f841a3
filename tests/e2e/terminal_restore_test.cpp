// However CREDITME ends, or while it is suspended, the terminal is as the
// user had it: the same modes, the main screen, the default colours. This
// holds for every signal that can end it, for the failed writes that a
// broken pipe or the file size limit give, and for a program that is killed
// while suspended by a job-control shell.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "creditme_screens.h"
#include "intronotice_screens.h"
#include "pty_harness.h"

namespace {

using creditme::EnterValues;
using creditme::kPrompts;
using creditme::kValueColumn;
using creditme::Options;
using creditme::Values;
using creditme::WaitForEntryScreen;
using creditme::WaitForReview;
using e2e::ProgramOptions;
using e2e::PtySession;
using test_support::ScratchDirectory;

const Values kTyped = {"John", "1 Road", "Town", "555"};

struct EndCase {
  const char* name;
  bool unprivileged;
  std::function<void(const ScratchDirectory&)> prepare;
  std::function<void(PtySession&)> drive;
  std::function<testing::AssertionResult(const PtySession&)> ended;
  // Whether SPONSOR then holds the typed record; otherwise the directory
  // is as prepared.
  bool writes = false;
  // Run by `sh -c` with the program as $0, to start it as a shell would.
  const char* shell = nullptr;
};

// Standard output a pipe whose reader has gone, as in `creditme | true`
// once `true` has ended.
constexpr const char* kBrokenPipe =
    R"(exec perl -e 'pipe(my $r, my $w) or die; close $r; open(STDOUT, ">&", $w) or die; exec @ARGV' "$0")";

void Nothing(const ScratchDirectory&) {}

void ReadOnlySponsor(const ScratchDirectory& dir) {
  dir.GiveToNobody();
  e2e::WriteFileBytes(dir / "SPONSOR", "Kept\r\n\r\n\r\n\r\n", 0444);
  ASSERT_EQ(e2e::WriteErrnoAsNobody(dir / "SPONSOR"), EACCES) << "SPONSOR must be unwritable for nobody";
}

// At the first prompt with a value half typed.
void HalfTyped(PtySession& term) {
  ASSERT_TRUE(WaitForEntryScreen(term));
  ASSERT_TRUE(term.Send("Jo"));
  ASSERT_TRUE(term.WaitForText("Jo", kValueColumn, kPrompts[0].row));
}

void AnswerYes(PtySession& term) {
  ASSERT_TRUE(EnterValues(term, kTyped));
  ASSERT_TRUE(WaitForReview(term, kTyped));
  ASSERT_TRUE(term.Send("Y\r"));
}

// The rest of the first value and the other three, to the normal end.
void FinishEntry(PtySession& term) {
  ASSERT_TRUE(term.Send("hn"));
  ASSERT_TRUE(term.WaitForText("John ", kValueColumn, kPrompts[0].row));
  ASSERT_TRUE(term.Send("\r"));
  ASSERT_TRUE(EnterValues(term, kTyped, 1));
  ASSERT_TRUE(WaitForReview(term, kTyped));
  ASSERT_TRUE(term.Send("Y\r"));
}

// A signal that must change nothing: the entry goes on to its normal end.
std::function<void(PtySession&)> NoEffect(const std::function<void(PtySession&)>& what) {
  return [what](PtySession& term) {
    HalfTyped(term);
    ASSERT_NO_FATAL_FAILURE(what(term));
    ASSERT_NO_FATAL_FAILURE(FinishEntry(term));
  };
}

std::function<void(PtySession&)> SignalWhileTyping(int signal) {
  return [signal](PtySession& term) {
    HalfTyped(term);
    ASSERT_TRUE(term.Kill(signal));
  };
}

std::function<void(PtySession&)> KeyWhileTyping(const std::string& key) {
  return [key](PtySession& term) {
    HalfTyped(term);
    ASSERT_TRUE(term.Send(key));
  };
}

// Ctrl-Z stops the program with the terminal given back; SIGCONT brings
// the whole entry screen back, the half-typed value included.
void CtrlZThenContinue(PtySession& term, int time) {
  SCOPED_TRACE("Ctrl-Z number " + std::to_string(time));
  ASSERT_TRUE(term.Send("\x1a"));
  ASSERT_TRUE(term.WaitForStop());
  ASSERT_TRUE(term.WaitUntil([&] { return !term.OnAlternateScreen(); }, "the main screen while stopped"));
  EXPECT_TRUE(term.TerminalRestored()) << "while stopped";

  ASSERT_TRUE(term.Kill(SIGCONT));
  ASSERT_TRUE(term.WaitUntil([&] { return !term.Stopped() && term.OnAlternateScreen(); }, "the program to resume"));
  ASSERT_TRUE(WaitForEntryScreen(term)) << "the entry screen must be repainted";
  ASSERT_TRUE(term.WaitForText("Jo", kValueColumn, kPrompts[0].row));
  EXPECT_TRUE(term.Background(80, 25).IsIndex(e2e::kAnsiBlue)) << "the screen is blue again";
}

// Suspended `times` times, each like the first, the run then goes on to
// its normal end.
std::function<void(PtySession&)> SuspendAndResume(int times) {
  return [times](PtySession& term) {
    HalfTyped(term);
    for (int time = 1; time <= times; ++time) ASSERT_NO_FATAL_FAILURE(CtrlZThenContinue(term, time));
    ASSERT_NO_FATAL_FAILURE(FinishEntry(term));
  };
}

testing::AssertionResult Status0(const PtySession& term) { return term.ExitedWith(0); }
testing::AssertionResult Status5(const PtySession& term) { return term.ExitedWith(5); }
testing::AssertionResult Status255(const PtySession& term) { return term.ExitedWith(255); }
std::function<testing::AssertionResult(const PtySession&)> BySignal(int signal) {
  return [signal](const PtySession& term) { return term.KilledBy(signal); };
}
// The status, and the report shown on the terminal once it is restored.
std::function<testing::AssertionResult(const PtySession&)> Stopped(int status, const std::string& report) {
  return [status, report](const PtySession& term) {
    if (auto exited = term.ExitedWith(status); !exited) return exited;
    if (term.ScreenText().find(report) == std::string::npos) {
      return testing::AssertionFailure() << "no \"" << report << "\" shown\n" << term.Describe();
    }
    return testing::AssertionSuccess();
  };
}

const EndCase kEndCases[] = {
    {"NormalEnd", false, Nothing, AnswerYes, Status0, true},
    {"RunTimeStop", true, ReadOnlySponsor, [](PtySession&) {}, Status5},
    {"CtrlBreak", false, Nothing, KeyWhileTyping("\x03"), Status255},
    {"Sigterm", false, Nothing, SignalWhileTyping(SIGTERM), BySignal(SIGTERM)},
    {"Sighup", false, Nothing, SignalWhileTyping(SIGHUP), BySignal(SIGHUP)},
    {"Sigquit", false, Nothing, SignalWhileTyping(SIGQUIT), BySignal(SIGQUIT)},
    {"CtrlZThenContinue", false, Nothing, SuspendAndResume(1), Status0, true},
    {"CtrlZTwice", false, Nothing, SuspendAndResume(2), Status0, true},
    // Ctrl-\ is a control key like any other, ignored by the line input.
    {"CtrlBackslashIgnored", false, Nothing, NoEffect([](PtySession& term) { ASSERT_TRUE(term.Send("\x1c")); }),
     Status0, true},
    // The rest of the signals whose default ends a process.
    {"Sigusr1", false, Nothing, SignalWhileTyping(SIGUSR1), BySignal(SIGUSR1)},
    {"Sigusr2", false, Nothing, SignalWhileTyping(SIGUSR2), BySignal(SIGUSR2)},
    {"Sigalrm", false, Nothing, SignalWhileTyping(SIGALRM), BySignal(SIGALRM)},
    {"Sigvtalrm", false, Nothing, SignalWhileTyping(SIGVTALRM), BySignal(SIGVTALRM)},
    {"Sigprof", false, Nothing, SignalWhileTyping(SIGPROF), BySignal(SIGPROF)},
    {"Sigio", false, Nothing, SignalWhileTyping(SIGIO), BySignal(SIGIO)},
    {"Sigxcpu", false, Nothing, SignalWhileTyping(SIGXCPU), BySignal(SIGXCPU)},
    {"Sigpwr", false, Nothing, SignalWhileTyping(SIGPWR), BySignal(SIGPWR)},
    {"Sigstkflt", false, Nothing, SignalWhileTyping(SIGSTKFLT), BySignal(SIGSTKFLT)},
    {"Sigrtmin", false, Nothing, SignalWhileTyping(SIGRTMIN), BySignal(SIGRTMIN)},
    {"Sigrtmax", false, Nothing, SignalWhileTyping(SIGRTMAX), BySignal(SIGRTMAX)},
    // The crash signals, restored from inside the handler.
    {"Sigsegv", false, Nothing, SignalWhileTyping(SIGSEGV), BySignal(SIGSEGV)},
    {"Sigbus", false, Nothing, SignalWhileTyping(SIGBUS), BySignal(SIGBUS)},
    {"Sigfpe", false, Nothing, SignalWhileTyping(SIGFPE), BySignal(SIGFPE)},
    {"Sigill", false, Nothing, SignalWhileTyping(SIGILL), BySignal(SIGILL)},
    {"Sigabrt", false, Nothing, SignalWhileTyping(SIGABRT), BySignal(SIGABRT)},
    {"Sigtrap", false, Nothing, SignalWhileTyping(SIGTRAP), BySignal(SIGTRAP)},
    {"Sigsys", false, Nothing, SignalWhileTyping(SIGSYS), BySignal(SIGSYS)},
    // Ignored by whoever started it (nohup): a hang-up changes nothing.
    {"SighupIgnoredAtStart", false, Nothing, NoEffect([](PtySession& term) { ASSERT_TRUE(term.Kill(SIGHUP)); }),
     Status0, true, R"(trap '' HUP; exec "$0")"},
    // The failed write is reported: SIGPIPE and SIGXFSZ end nothing.
    {"BrokenPipe", false, Nothing, [](PtySession&) {}, Stopped(160, "Runtime error 160 at ReadLine(console)."), false,
     kBrokenPipe},
    {"FileSizeLimit", false, Nothing, AnswerYes, Stopped(101, "Runtime error 101 at CloseText(SPONSOR): write."), false,
     R"(ulimit -f 0; exec "$0")"},
};

void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

class TerminalRestore : public testing::TestWithParam<EndCase> {};

TEST_P(TerminalRestore, ModesScreenAndColoursAreAsBefore) {
  const EndCase& c = GetParam();
  ScratchDirectory dir;
  ASSERT_NO_FATAL_FAILURE(c.prepare(dir));
  const auto prepared = e2e::SnapshotDirectory(dir.Path());
  e2e::ProgramOptions options = Options(dir);
  options.unprivileged = c.unprivileged;
  if (c.shell != nullptr) options = e2e::ThroughShell(options, c.shell);
  PtySession term;
  ASSERT_TRUE(term.Start(options));
  ASSERT_NO_FATAL_FAILURE(c.drive(term));
  ASSERT_TRUE(term.WaitForExit());

  EXPECT_TRUE(c.ended(term));
  EXPECT_EQ(term.ModesAfter(), term.ModesBefore());
  EXPECT_TRUE(term.TerminalRestored());
  EXPECT_TRUE(e2e::OnlyTextAndEscapes(term.Raw()));
  if (c.writes) {
    EXPECT_EQ(e2e::ReadFileBytes(dir / "SPONSOR"), creditme::RecordBytes(kTyped));
    EXPECT_EQ(e2e::SnapshotDirectory(dir.Path()).size(), 1U) << "SPONSOR and nothing else";
  } else {
    EXPECT_EQ(e2e::SnapshotDirectory(dir.Path()), prepared) << "the directory must be as it was";
  }
}

INSTANTIATE_TEST_SUITE_P(CreditMe, TerminalRestore, testing::ValuesIn(kEndCases),
                         [](const testing::TestParamInfo<EndCase>& param) { return param.param.name; });

// --- A terminal that stops reading ---
//
// The program's output stopped as XOFF stops it (or a hung ssh): its write
// waits. A termination signal must end it even then, promptly, with the
// modes put back and SPONSOR as it was; the screen the terminal cannot take.

struct BlockedCase {
  const char* name;
  std::function<e2e::ProgramOptions(const ScratchDirectory&)> options;
  std::function<testing::AssertionResult(PtySession&)> shown;
  // Makes the program write to the stopped terminal; without it, the
  // program waits for a key, and its end is the first write.
  std::function<testing::AssertionResult(PtySession&)> write;
  int signal;
};

void PrintTo(const BlockedCase& c, std::ostream* out) { *out << c.name; }

testing::AssertionResult NoticeShown(PtySession& term) {
  return intronotice::WaitForNotice(term, {"Kept", "", "", ""});
}
testing::AssertionResult Echo(PtySession& term) { return term.Send("J"); }
testing::AssertionResult Redraw(PtySession& term) { return term.Resize(100, 30); }

const BlockedCase kBlockedCases[] = {
    {"CreditMeSigterm", Options, WaitForEntryScreen, Echo, SIGTERM},
    {"CreditMeSighup", Options, WaitForEntryScreen, Echo, SIGHUP},
    {"IntroNoticeSigterm", intronotice::Options, NoticeShown, Redraw, SIGTERM},
    {"IntroNoticeSighup", intronotice::Options, NoticeShown, Redraw, SIGHUP},
    {"CreditMeSigtermWaitingForAKey", Options, WaitForEntryScreen, nullptr, SIGTERM},
    {"IntroNoticeSigtermWaitingForAKey", intronotice::Options, NoticeShown, nullptr, SIGTERM},
};

class BlockedOutput : public testing::TestWithParam<BlockedCase> {};

TEST_P(BlockedOutput, TerminationEndsTheProgramAtOnce) {
  const BlockedCase& c = GetParam();
  ScratchDirectory dir;
  const std::string record = "Kept\r\n\r\n\r\n\r\n";
  e2e::WriteFileBytes(dir / "SPONSOR", record);
  PtySession term;
  ASSERT_TRUE(term.Start(c.options(dir)));
  ASSERT_TRUE(c.shown(term));
  ASSERT_TRUE(term.HoldOutput(true));
  if (c.write) {
    ASSERT_TRUE(c.write(term));
    ASSERT_TRUE(term.WaitUntil([&] { return term.WaitingToWrite(); }, "the program waiting in its write"));
  }
  ASSERT_TRUE(term.Kill(c.signal));
  ASSERT_TRUE(term.WaitForExit());
  ASSERT_TRUE(term.HoldOutput(false));

  EXPECT_TRUE(term.KilledBy(c.signal));
  EXPECT_EQ(term.ModesAfter(), term.ModesBefore());
  EXPECT_EQ(e2e::ReadFileBytes(dir / "SPONSOR"), record);
  EXPECT_EQ(e2e::SnapshotDirectory(dir.Path()).size(), 1U) << "SPONSOR and nothing else";
}

INSTANTIATE_TEST_SUITE_P(TerminalRestore, BlockedOutput, testing::ValuesIn(kBlockedCases),
                         [](const testing::TestParamInfo<BlockedCase>& param) { return param.param.name; });

// --- As a command inside a job-control shell ---
//
// Under `make run` or `sh -c '...'` the program is not its job's group
// leader: on Ctrl-Z its parent stops at once, and the shell takes the
// terminal back while the program is still giving it back. Each `fg` must
// still bring the form back, and the shell's terminal must be left alone.

constexpr const char* kShellPrompt = "job-shell>";

struct ProcessStat {
  pid_t pid = -1;
  pid_t group = -1;
  char state = '?';
  int waitStatus = -1;  // for a zombie, how it ended
};

// What /proc says of `pid`, or nothing when it is gone.
std::optional<ProcessStat> StatOf(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(file, line) || line.rfind(')') == std::string::npos) return std::nullopt;
  // The name, in parentheses, may hold blanks; the fields follow its end:
  // the state is the third field, the group the fifth, the exit code the
  // 52nd.
  std::istringstream fields(line.substr(line.rfind(')') + 1));
  std::vector<std::string> after;
  for (std::string field; fields >> field;) after.push_back(field);
  if (after.size() < 3) return std::nullopt;
  ProcessStat stat;
  stat.pid = pid;
  stat.state = after[0][0];
  stat.group = std::stoi(after[2]);
  if (after.size() >= 50) stat.waitStatus = std::stoi(after[49]);
  return stat;
}

// The children of a process, first started first.
std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> pids;
  for (pid_t child = 0; file >> child;) pids.push_back(child);
  return pids;
}

// The CREDITME that runs as a grandchild of `shell`.
std::optional<ProcessStat> FindGrandchild(pid_t shell) {
  for (pid_t child : ChildrenOf(shell)) {
    for (pid_t grandchild : ChildrenOf(child)) {
      std::ifstream comm("/proc/" + std::to_string(grandchild) + "/comm");
      std::string name;
      if (std::getline(comm, name) && name == "creditme") return StatOf(grandchild);
    }
  }
  return std::nullopt;
}

char StateOf(pid_t pid) {
  const auto stat = StatOf(pid);
  return stat ? stat->state : '-';
}

// Where a process stands, for failure messages: its state and the system
// call it is in.
std::string Whereabouts(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
  std::string call;
  std::getline(file, call);
  return std::string("program state ") + StateOf(pid) + ", system call " + call;
}

// Kills what is left of the job when a run hangs, so that nothing outlives the test.
struct JobGuard {
  pid_t group = -1;
  ~JobGuard() {
    if (group > 0) kill(-group, SIGKILL);
  }
};

// The shell waits at an empty prompt on the main screen.
testing::AssertionResult WaitForPrompt(PtySession& term) {
  return term.WaitUntil(
      [&] {
        const auto [column, row] = term.Cursor();
        return !term.OnAlternateScreen() && term.Row(row) == kShellPrompt &&
               column == static_cast<int>(std::string_view(kShellPrompt).size()) + 2;
      },
      "the shell's prompt on the main screen");
}

// Until the file `name` has been written whole, up to its last newline.
testing::AssertionResult WaitForFile(PtySession& term, const ScratchDirectory& dir, const std::string& name,
                                     std::string& written) {
  return term.WaitUntil(
      [&] {
        if (access((dir / name).c_str(), F_OK) != 0) return false;
        written = e2e::ReadFileBytes(dir / name);
        return !written.empty() && written.back() == '\n';
      },
      "the shell to write " + name);
}

// Has the shell run `command`, which writes the file `name`, and waits for
// the whole file and the next prompt.
testing::AssertionResult RunInShell(PtySession& term, const ScratchDirectory& dir, const std::string& command,
                                    const std::string& name, std::string& written) {
  if (auto sent = term.Send(command + "\r"); !sent) return sent;
  if (auto done = WaitForFile(term, dir, name, written); !done) return done;
  return WaitForPrompt(term);
}

// Ctrl-Z: the job stops, the shell has the main screen and its own modes
// again. Then `fg` brings the form back with what was typed so far.
void CtrlZThenFg(PtySession& term, const ScratchDirectory& dir, pid_t program, const std::string& typed, int time,
                 const std::string& commandModes, const std::string& promptModes) {
  SCOPED_TRACE("Ctrl-Z number " + std::to_string(time));
  ASSERT_TRUE(term.Send("\x1a"));
  ASSERT_TRUE(term.WaitUntil([&] { return StateOf(program) == 'T' && !term.OnAlternateScreen(); },
                             "the program stopped and the main screen back"))
      << Whereabouts(program) << "\nmodes " << term.CurrentModes() << " (the shell's at its prompt " << promptModes
      << ")";
  // Its terminal given back, the program has stopped; the shell's line
  // editor must still have the modes it set itself.
  EXPECT_TRUE(term.WaitUntil([&] { return term.CurrentModes() == promptModes; }, "the shell's own modes at its prompt"))
      << "at the prompt now " << term.CurrentModes() << "\nbefore " << promptModes;
  std::string modes;
  const std::string name = "modes-stopped-" + std::to_string(time);
  ASSERT_TRUE(RunInShell(term, dir, "stty -g > " + name, name, modes));
  EXPECT_EQ(modes, commandModes) << "the modes a command gets while the program is stopped";
  EXPECT_TRUE(term.DefaultColours());

  ASSERT_TRUE(term.Send("fg\r"));
  ASSERT_TRUE(term.WaitUntil([&] { return term.OnAlternateScreen() && StateOf(program) != 'T'; },
                             "the program to run again on the alternate screen"))
      << Whereabouts(program) << "\nmodes " << term.CurrentModes() << " (the shell's at its prompt " << promptModes
      << ")";
  ASSERT_TRUE(WaitForEntryScreen(term)) << "the entry screen must be repainted";
  ASSERT_TRUE(term.WaitForText(typed, kValueColumn, kPrompts[0].row));
  EXPECT_TRUE(term.Background(80, 25).IsIndex(e2e::kAnsiBlue)) << "the screen is blue again";
}

TEST(TerminalRestoreInAShellJob, CtrlZAndFgWhileNotTheGroupLeader) {
  ScratchDirectory dir;
  ProgramOptions options;
  options.program = "/bin/bash";
  options.arguments = {"--norc", "--noprofile", "-i"};
  options.directory = dir.Path();
  options.environment = {{"PS1", std::string(kShellPrompt) + " "}};
  PtySession term;
  ASSERT_TRUE(term.Start(options));
  ASSERT_TRUE(WaitForPrompt(term));
  const std::string promptModes = term.CurrentModes();
  std::string commandModes;
  ASSERT_TRUE(RunInShell(term, dir, "stty -g > modes-before", "modes-before", commandModes));

  // Not the last command, so that sh forks it rather than becoming it.
  ASSERT_TRUE(term.Send(std::string("sh -c '") + CREDITME_PATH + "; echo $? > status'\r"));
  ASSERT_TRUE(WaitForEntryScreen(term));
  std::optional<ProcessStat> program;
  ASSERT_TRUE(term.WaitUntil([&] { return (program = FindGrandchild(term.Pid())).has_value(); }, "CREDITME's pid"));
  JobGuard guard{program->group};
  ASSERT_NE(program->group, program->pid) << "the program must not lead its job's group";

  ASSERT_TRUE(term.Send("Jo"));
  ASSERT_TRUE(term.WaitForText("Jo", kValueColumn, kPrompts[0].row));
  ASSERT_NO_FATAL_FAILURE(CtrlZThenFg(term, dir, program->pid, "Jo", 1, commandModes, promptModes));
  ASSERT_TRUE(term.Send("hn"));
  ASSERT_TRUE(term.WaitForText("John", kValueColumn, kPrompts[0].row));
  ASSERT_NO_FATAL_FAILURE(CtrlZThenFg(term, dir, program->pid, "John", 2, commandModes, promptModes));

  ASSERT_TRUE(term.Send("\r"));
  ASSERT_TRUE(EnterValues(term, kTyped, 1));
  ASSERT_TRUE(WaitForReview(term, kTyped));
  ASSERT_TRUE(term.Send("Y\r"));
  std::string status;
  ASSERT_TRUE(WaitForFile(term, dir, "status", status)) << "the job must end";
  EXPECT_EQ(status, "0\n");
  ASSERT_TRUE(WaitForPrompt(term));
  EXPECT_EQ(e2e::ReadFileBytes(dir / "SPONSOR"), creditme::RecordBytes(kTyped));
  std::string modesAfter;
  ASSERT_TRUE(RunInShell(term, dir, "stty -g > modes-after", "modes-after", modesAfter));
  EXPECT_EQ(modesAfter, commandModes);
  EXPECT_TRUE(term.DefaultColours());

  ASSERT_TRUE(term.Send("exit\r"));
  ASSERT_TRUE(term.WaitForExit());
  EXPECT_TRUE(term.ExitedWith(0));
}

// `kill %1` of a job-control shell sends SIGTERM and then SIGCONT to a job
// that Ctrl-Z stopped, and keeps the terminal meanwhile. The program must
// end by the SIGTERM there and then: taking the terminal back from the
// background would only stop it again ("Stopped (tty output)").
TEST(TerminalRestoreInShell, KilledWhileSuspended) {
  ScratchDirectory dir;
  e2e::ProgramOptions options;
  options.program = "/bin/bash";
  options.arguments = {"--norc", "--noprofile", "-i"};
  options.directory = dir.Path();
  options.environment = {{"PS1", "ready> "}};
  PtySession term;
  ASSERT_TRUE(term.Start(options));
  ASSERT_TRUE(term.WaitForTextAnywhere("ready>"));
  // The shell's own modes while a command runs, before and after.
  ASSERT_TRUE(term.Send("stty -g >before; " CREDITME_PATH "\r"));
  ASSERT_NO_FATAL_FAILURE(HalfTyped(term));
  const std::vector<pid_t> children = ChildrenOf(term.Pid());
  ASSERT_FALSE(children.empty()) << "no program started by the shell";
  const pid_t program = children.front();
  ASSERT_TRUE(term.Send("\x1a"));
  ASSERT_TRUE(term.WaitForTextAnywhere("Stopped"));
  ASSERT_TRUE(term.WaitUntil([&] { return !term.OnAlternateScreen(); }, "the main screen while stopped"));
  ASSERT_TRUE(term.Send("kill %1\r"));
  ProcessStat end;
  ASSERT_TRUE(term.WaitUntil(
      [&] {
        end = StatOf(program).value_or(ProcessStat{});
        return end.state == 'Z' || end.pid < 0;
      },
      "the program's end after kill %1"))
      << "state " << end.state;
  if (end.pid > 0) {
    // The shell has not reaped it yet (it may wait for its next command).
    EXPECT_TRUE(WIFSIGNALED(end.waitStatus) && WTERMSIG(end.waitStatus) == SIGTERM) << "status " << end.waitStatus;
  } else {
    ASSERT_TRUE(term.Send("jobs\r"));
    ASSERT_TRUE(term.WaitForTextAnywhere("Terminated")) << "the job must end by the SIGTERM";
  }
  // Quoted, so that only the output shows the word whole.
  ASSERT_TRUE(term.Send("stty -g >after; echo fin''ished\r"));
  ASSERT_TRUE(term.WaitForTextAnywhere("finished"));
  EXPECT_FALSE(term.OnAlternateScreen());
  EXPECT_EQ(e2e::ReadFileBytes(dir / "after"), e2e::ReadFileBytes(dir / "before"));
  EXPECT_FALSE(std::filesystem::exists(dir / "SPONSOR"));
}

}  // namespace
