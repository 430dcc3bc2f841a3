/*
 * Runs a program on a pseudo-terminal and feeds what it writes into a libvterm screen that the
 * checks then read. Start forks a session leader, which forks the program; the leader sends the
 * program's pid, stops and end through the report pipe, while a second pipe shows whether the exec
 * worked. Nothing runs in the background on the harness side: Pump moves output into the raw copy
 * and the emulator, takes in reports and sends delayed answers, and the waits, pauses and blocked
 * sends are loops around it. The const checks see the state as the last pump left it. Start comes
 * first, and Stop, run by the destructor, ends whatever is left.
 */
#include "tests/support/pty_session.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "runtime/cp437.h"
#include "tests/support/pty_start.h"

namespace test_support {

namespace {

// What the session leader and the program tell the harness. Each is one
// write of less than PIPE_BUF bytes, so it arrives whole.
struct Report {
  enum Kind : std::int32_t {
    kStarted,  // a = the program's pid
    kStopped,  // a = the stopping signal
    kContinued,
    kEnded,        // a = the wait status
    kCredentials,  // a, b, c = uid, euid, gid just before exec
    kFailed,       // a = errno, text = the step that failed
  };
  std::int32_t kind = kStarted;
  std::int32_t a = 0, b = 0, c = 0;
  // Zero-filled, so a step name cut to 47 bytes by SendFailure still ends in a null byte.
  char text[48] = {};
};

// For the forked children: async-signal-safe reporting only.
void SendFailure(int fd, const char* step, int error) {
  Report report;
  report.kind = Report::kFailed;
  report.a = error;
  std::strncpy(report.text, step, sizeof report.text - 1);
  WriteAll(fd, &report, sizeof report);
}

// Takes the raw status from waitpid, not an exit code: exit(3) gives "exit status 3".
std::string DescribeStatus(int status) {
  char text[64];
  if (WIFEXITED(status)) {
    std::snprintf(text, sizeof text, "exit status %d", WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    std::snprintf(text, sizeof text, "killed by signal %d (%s)", WTERMSIG(status), strsignal(WTERMSIG(status)));
  } else {
    std::snprintf(text, sizeof text, "wait status %#x", status);
  }
  return text;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx). "Größe" has 7 bytes, two of
// them continuations, so the result is 5.
std::size_t CodePoints(std::string_view utf8) {
  return static_cast<std::size_t>(
      std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The default flag is separate from the form of the colour: a default colour still carries an
// index or rgb value here, so callers have to look at isDefault first.
CellColour FromVTerm(const VTermColor& colour, bool foreground) {
  CellColour out;
  out.isDefault = foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour);
  out.indexed = VTERM_COLOR_IS_INDEXED(&colour);
  if (out.indexed) {
    out.index = colour.indexed.idx;
  } else {
    out.red = colour.rgb.red;
    out.green = colour.rgb.green;
    out.blue = colour.rgb.blue;
  }
  return out;
}

}  // namespace

// The libvterm callbacks, with access to the session they serve.
struct VTermCallbacks {
  static int SetTermProp(VTermProp prop, VTermValue* value, void* user) {
    auto* session = static_cast<PtySession*>(user);
    if (prop == VTERM_PROP_ALTSCREEN) session->altScreen_ = value->boolean != 0;
    // A null title leaves the previous one in place.
    if (prop == VTERM_PROP_TITLE && value->string != nullptr) session->title_ = value->string;
    return 1;
  }
  // The terminal's answers (to a status query, say) go back as input.
  static void Output(const char* bytes, std::size_t length, void* user) {
    static_cast<PtySession*>(user)->Answer({bytes, length});
  }
};

namespace {

// The initialiser goes by position: the fourth slot is the terminal property callback. Damage,
// cursor moves, scrollback and the rest stay null because the screen is read cell by cell when a
// check asks for it.
const VTermScreenCallbacks kScreenCallbacks = {
    nullptr, nullptr, nullptr, &VTermCallbacks::SetTermProp, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

std::string CellColour::Describe() const {
  char text[64];
  if (isDefault) return "default";
  if (indexed) {
    std::snprintf(text, sizeof text, "index %d", index);
  } else {
    std::snprintf(text, sizeof text, "rgb(%u,%u,%u)", red, green, blue);
  }
  return text;
}

// For program P with argument a this gives `sh -c SCRIPT P a`, so the script sees P as $0 and a as
// $1. The old program and arguments are copied into the new list before they are overwritten.
ProgramOptions ThroughShell(ProgramOptions options, std::string_view script) {
  std::vector<std::string> arguments = {"-c", std::string(script), options.program};
  arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
  options.program = "/bin/sh";
  options.arguments = std::move(arguments);
  return options;
}

// Builds `strace OPTIONS PROGRAM ARGUMENTS`; the options have to come first, since strace takes
// the first word that is not an option as the command.
ProgramOptions UnderStrace(ProgramOptions options, std::vector<std::string> tracing) {
  tracing.push_back(options.program);
  tracing.insert(tracing.end(), options.arguments.begin(), options.arguments.end());
  options.program = kStracePath;
  options.arguments = std::move(tracing);
  return options;
}

std::string DescribeModes(int fd) {
  termios modes{};
  // A failure comes back as text in place of the modes, so it shows up in a comparison with modes
  // read earlier.
  if (tcgetattr(fd, &modes) != 0) return std::string("tcgetattr failed: ") + std::strerror(errno);
  char text[64];
  std::snprintf(text, sizeof text, "%lx:%lx:%lx:%lx", static_cast<unsigned long>(modes.c_iflag),
                static_cast<unsigned long>(modes.c_oflag), static_cast<unsigned long>(modes.c_cflag),
                static_cast<unsigned long>(modes.c_lflag));
  std::string out = text;
  for (cc_t c : modes.c_cc) {
    std::snprintf(text, sizeof text, ":%x", static_cast<unsigned>(c));
    out += text;
  }
  return out;
}

// ---------------------------------------------------------------------------

PtySession::PtySession() = default;

PtySession::~PtySession() { Stop(); }

// Ends the program, then the leader, then the terminal. Each handle is reset once released, so a
// second call finds nothing to do, and a start that failed halfway is cleaned up too.
void PtySession::Stop() {
  if (leader_ > 0) {
    ReadReports();  // an end already reported must not be killed again
    if (pid_ > 0 && !waitStatus_) {
      // The negative pid reaches the program's whole process group, including children that stayed
      // in it; the second call reaches the program itself. SIGKILL also ends a stopped program.
      kill(-pid_, SIGKILL);
      kill(pid_, SIGKILL);
    }
    // The leader reaps the program and ends; it is killed if it does not.
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    // WNOHANG gives 0 while the leader still runs. Once the program is dead the leader's own
    // waitpid returns, it reports the end and exits, which normally finishes this loop well before
    // the deadline.
    while (waitpid(leader_, nullptr, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        kill(leader_, SIGKILL);
        waitpid(leader_, nullptr, 0);
        break;
      }
      Pump(Timeout{20});
    }
    leader_ = -1;
  }
  if (master_ >= 0) close(master_);
  if (reports_ >= 0) close(reports_);
  master_ = reports_ = -1;
  // The screen and state belong to vterm_ and are freed with it, so they need no release of their
  // own.
  if (vterm_ != nullptr) vterm_free(vterm_);
  vterm_ = nullptr;
}

void PtySession::MakeTerminal() {
  vterm_ = vterm_new(rows_, columns_);
  vterm_set_utf8(vterm_, 1);
  // libvterm keeps `this` as the callback argument, so the session must stay at its address while
  // the terminal exists; the deleted copy operations help to keep that so.
  vterm_output_set_callback(vterm_, &VTermCallbacks::Output, this);
  screen_ = vterm_obtain_screen(vterm_);
  state_ = vterm_obtain_state(vterm_);
  // Without this libvterm keeps no second buffer, and a program's switch to the alternate screen
  // would not take effect. The reset comes last, when the callbacks are in place to hear of the
  // properties it sets.
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_set_callbacks(screen_, &kScreenCallbacks, this);
  vterm_screen_reset(screen_, 1);
}

// Opens the pty, forks the leader, then waits on two pipes in turn: first until the exec has
// worked or failed, then for the pid. Both waits share one deadline. A session can be started
// once; after a failure the destructor clears up what had been set.
Outcome PtySession::Start(const ProgramOptions& options) {
  if (master_ >= 0) return Outcome::Failure() << "the session was started already";
  columns_ = options.columns;
  rows_ = options.rows;
  answers_ = options.answers;
  answerDelay_ = options.answerDelay;

  const PtyMaster pty = OpenPtyMaster(columns_, rows_);
  if (pty.fd < 0) return Outcome::Failure() << pty.error;
  master_ = pty.fd;
  slaveName_ = pty.slaveName;
  const char* slaveName = slaveName_.c_str();
  // Taken before any program can touch the terminal; TerminalRestored compares against this text.
  modesBefore_ = DescribeModes(master_);

  // The report pipe lives as long as the leader. The exec pipe lives only until execve: O_CLOEXEC
  // closes the program's write end there, and the end of file is the sign of success.
  int reportPipe[2] = {-1, -1};
  int execPipe[2] = {-1, -1};
  if (pipe2(reportPipe, O_CLOEXEC) != 0 || pipe2(execPipe, O_CLOEXEC) != 0) {
    return Outcome::Failure() << "pipe2: " << std::strerror(errno);
  }

  // Everything the children need is made before the fork.
  std::vector<std::string> argvStrings = {options.program};
  argvStrings.insert(argvStrings.end(), options.arguments.begin(), options.arguments.end());
  std::vector<std::string> envStrings = ProgramEnvironment(options.directory, options.environment);
  // These arrays point into argvStrings and envStrings, which therefore must not change or go out
  // of scope before the exec.
  std::vector<char*> argv = Pointers(argvStrings);
  std::vector<char*> envp = Pointers(envStrings);
  const bool unprivileged = options.unprivileged;
  const char* directory = options.directory.c_str();
  const char* program = options.program.c_str();

  // Output still in stdio buffers would otherwise be duplicated into the forked processes.
  std::fflush(nullptr);
  leader_ = fork();
  if (leader_ < 0) return Outcome::Failure() << "fork: " << std::strerror(errno);
  if (leader_ == 0) {
    // The session leader: owns the terminal, starts the program as the
    // foreground group, and reports what becomes of it.
    close(master_);
    close(reportPipe[0]);
    close(execPipe[0]);
    const int out = reportPipe[1];
    ResetSignals();
    signal(SIGTTOU, SIG_IGN);  // lets the child take the terminal from its new background group
    // A hangup of the terminal sends SIGHUP to the session leader, whose default action would end
    // it before it had reaped the program and reported the end.
    signal(SIGHUP, SIG_IGN);
    const char* failedStep = nullptr;
    int slave = TakeControllingTerminal(slaveName, &failedStep);
    if (slave < 0) {
      SendFailure(execPipe[1], failedStep, errno);
      _exit(127);
    }
    const pid_t child = fork();
    if (child < 0) {
      SendFailure(execPipe[1], "fork", errno);
      _exit(127);
    }
    if (child == 0) {
      int report = MoveHigh(execPipe[1]);
      slave = MoveHigh(slave);
      // Both the child and the leader make this call, since either may run first after the fork.
      // The group has to exist before tcsetpgrp can make it the foreground one.
      setpgid(0, 0);
      if (tcsetpgrp(slave, getpid()) != 0) {
        SendFailure(report, "tcsetpgrp", errno);
        _exit(127);
      }
      SlaveAsStandardStreams(slave);
      // Ignored signals stay ignored across execve, so the program would inherit what the leader
      // set. This has to come after tcsetpgrp, which relies on SIGTTOU still being ignored.
      ResetSignals();
      // An end by SIGQUIT leaves no core file in the test's directory; the
      // hard limit stays, for a test that asks for core files on purpose.
      rlimit core{};
      getrlimit(RLIMIT_CORE, &core);
      core.rlim_cur = 0;
      setrlimit(RLIMIT_CORE, &core);
      // Comes before chdir, so the working directory is entered with the rights the program will
      // have, and a directory closed to that user fails here.
      if (unprivileged && !BecomeNobody()) {
        SendFailure(report, "dropping privileges", errno);
        _exit(127);
      }
      if (chdir(directory) != 0) {
        SendFailure(report, "chdir", errno);
        _exit(127);
      }
      Report credentials;
      credentials.kind = Report::kCredentials;
      credentials.a = static_cast<std::int32_t>(getuid());
      credentials.b = static_cast<std::int32_t>(geteuid());
      credentials.c = static_cast<std::int32_t>(getgid());
      WriteAll(report, &credentials, sizeof credentials);
      // The report descriptor must still work if execve returns, yet be gone once it succeeds,
      // because Start waits for its end of file.
      CloseOnExecFrom3();
      execve(program, argv.data(), envp.data());
      // Reached only when execve failed. The harness then gets the credentials first and this
      // failure second, and the failure decides.
      SendFailure(report, "execve", errno);
      _exit(127);
    }
    // The leader outlives the exec, so a write end left open here would keep the harness from ever
    // seeing the end of file.
    close(execPipe[1]);
    setpgid(child, child);
    Report started;
    started.kind = Report::kStarted;
    started.a = child;
    // Sent before the first waitpid, so the pid comes ahead of any stop or end report.
    WriteAll(out, &started, sizeof started);
    for (;;) {
      int status = 0;
      // Without the two flags waitpid would return only for the end. With them, Ctrl-Z yields a
      // stopped status carrying SIGTSTP, and a later SIGCONT yields a continued one.
      const pid_t got = waitpid(child, &status, WUNTRACED | WCONTINUED);
      if (got < 0) {
        if (errno == EINTR) continue;
        _exit(1);
      }
      Report report;
      if (WIFSTOPPED(status)) {
        report.kind = Report::kStopped;
        report.a = WSTOPSIG(status);
      } else if (WIFCONTINUED(status)) {
        report.kind = Report::kContinued;
      } else {
        report.kind = Report::kEnded;
        report.a = status;
      }
      WriteAll(out, &report, sizeof report);
      // The exit closes the report pipe, whose end of file tells ReadReports that no more can
      // follow.
      if (report.kind == Report::kEnded) _exit(0);
    }
  }

  MakeTerminal();
  // The harness gives up its own copies of the write ends; while it held them, neither pipe could
  // reach end of file.
  close(reportPipe[1]);
  close(execPipe[1]);
  reports_ = reportPipe[0];
  // ReadReports reads until nothing is left, so the last read must give EAGAIN and not block.
  fcntl(reports_, F_SETFL, fcntl(reports_, F_GETFL) | O_NONBLOCK);

  // The exec pipe closes when the program has been exec'd; before that it
  // carries the credentials, or why the start failed.
  std::string failure;
  const auto deadline = Clock::now() + kDefaultTimeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<Timeout>(deadline - Clock::now()).count();
    pollfd fd{execPipe[0], POLLIN, 0};
    if (left <= 0 || poll(&fd, 1, static_cast<int>(left)) == 0) {
      close(execPipe[0]);
      return Outcome::Failure() << "the program was not started in time";
    }
    Report report;
    const ssize_t got = read(execPipe[0], &report, sizeof report);
    if (got < 0 && errno == EINTR) continue;
    // End of file ends the loop after success and failure alike; `failure` tells them apart. A
    // missing program gives the credentials, then "execve" with ENOENT, then end of file.
    if (got <= 0) break;
    if (report.kind == Report::kCredentials) {
      childUid_ = static_cast<uid_t>(report.a);
      childEuid_ = static_cast<uid_t>(report.b);
      childGid_ = static_cast<gid_t>(report.c);
    } else if (report.kind == Report::kFailed) {
      failure = std::string(report.text) + ": " + std::strerror(report.a);
    }
  }
  close(execPipe[0]);
  // The leader says which pid the program has.
  while (pid_ < 0 && failure.empty()) {
    if (Clock::now() > deadline) return Outcome::Failure() << "no report of the program's pid";
    pollfd fd{reports_, POLLIN, 0};
    poll(&fd, 1, 50);
    ReadReports();
    // The pipe closed without a start report, so no pid can come any more and waiting for the
    // deadline would be pointless.
    if (reports_ < 0 && pid_ < 0) return Outcome::Failure() << "the session leader ended early";
  }
  if (!failure.empty()) return Outcome::Failure() << "starting " << options.program << ": " << failure;
  // Uses the ids the child read back just before exec, not the fact that the step for dropping
  // privileges returned success.
  if (unprivileged && (childUid_ != kNobodyUid || childEuid_ != kNobodyUid || childGid_ != kNobodyGid)) {
    return Outcome::Failure() << "the program did not run as " << kNobodyUid;
  }
  return Outcome::Success();
}

// Takes plain integers because Report is local to this source file and the header cannot name it.
// Credentials and failures travel on the exec pipe and are handled in Start, so the default case
// ignores them.
void PtySession::HandleReport(int kind, int value) {
  switch (kind) {
    case Report::kStarted:
      pid_ = value;
      break;
    case Report::kStopped:
      stopped_ = true;
      break;
    case Report::kContinued:
      stopped_ = false;
      break;
    case Report::kEnded:
      // A program killed while stopped is no longer stopped, so Stopped() and Ended() do not both
      // hold.
      stopped_ = false;
      waitStatus_ = value;
      break;
    default:
      break;
  }
}

// Takes in every report that is waiting. EAGAIN means none for now; end of file or another error
// closes the pipe, and reports_ = -1 then counts as one half of Settled.
void PtySession::ReadReports() {
  while (reports_ >= 0) {
    Report report;
    const ssize_t got = read(reports_, &report, sizeof report);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return;
    if (got <= 0) {
      close(reports_);
      reports_ = -1;
      return;
    }
    if (static_cast<std::size_t>(got) == sizeof report) HandleReport(report.kind, report.a);
  }
}

void PtySession::ReadOutput() {
  if (master_ < 0 || outputClosed_) return;
  outputClosed_ = ReadWaiting(master_, [this](std::string_view bytes) {
    raw_.append(bytes);
    // The emulator may call Output from inside this write, which leads to Answer and a write to
    // the same pty, so replies go out in the middle of reading.
    vterm_input_write(vterm_, bytes.data(), bytes.size());
  });
}

// The program's end alone is not enough: output it wrote earlier may still wait in the pty, or a
// child of it may hold the terminal open.
bool PtySession::Settled() const { return outputClosed_ && reports_ < 0; }

void PtySession::Answer(std::string_view bytes) {
  if (!answers_ || master_ < 0) return;
  if (answerDelay_.count() == 0) {
    WriteAll(master_, bytes.data(), bytes.size());
    return;
  }
  // The delay is the same for all answers of a session, so the list stays sorted by due time;
  // SendDueAnswers relies on that.
  delayedAnswers_.push_back({Clock::now() + answerDelay_, std::string(bytes)});
}

// Sends from the front up to the first answer that is not yet due, then drops what was sent.
// Returns nothing when the list is empty.
std::optional<Timeout> PtySession::SendDueAnswers() {
  std::size_t sent = 0;
  for (; sent < delayedAnswers_.size() && delayedAnswers_[sent].due <= Clock::now(); ++sent) {
    if (master_ >= 0) WriteAll(master_, delayedAnswers_[sent].bytes.data(), delayedAnswers_[sent].bytes.size());
  }
  delayedAnswers_.erase(delayedAnswers_.begin(), delayedAnswers_.begin() + static_cast<std::ptrdiff_t>(sent));
  if (delayedAnswers_.empty()) return std::nullopt;
  // Rounded up, so that a wait of this length does not end too early: 2.3 ms left becomes 3 ms,
  // not 2.
  return std::chrono::ceil<Timeout>(delayedAnswers_.front().due - Clock::now());
}

// The wait is cut to the next delayed answer: with 50 ms asked and an answer due in 12, poll
// sleeps at most 12 and the second SendDueAnswers can send it.
bool PtySession::Pump(Timeout wait) {
  if (const auto next = SendDueAnswers()) wait = std::min(wait, *next);
  pollfd fds[2];
  nfds_t count = 0;
  // A closed descriptor is left out, since its hangup would make poll return at once every time.
  // With both gone, Pump returns without waiting.
  if (master_ >= 0 && !outputClosed_) fds[count++] = {master_, POLLIN, 0};
  if (reports_ >= 0) fds[count++] = {reports_, POLLIN, 0};
  if (count > 0) {
    poll(fds, count, static_cast<int>(wait.count()));
    ReadOutput();
    ReadReports();
    SendDueAnswers();
  }
  return !Settled();
}

// Pumps before the first test, so the condition is tried at least once even with a zero timeout,
// and on fresh state. Settled is asked only after the condition, which has then seen the final
// output before the wait gives up.
Outcome PtySession::WaitUntil(const std::function<bool()>& condition, std::string_view what, Timeout timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    Pump();
    if (condition()) return Outcome::Success();
    const bool settled = Settled();
    const auto left = std::chrono::duration_cast<Timeout>(deadline - Clock::now());
    if (settled || left.count() <= 0) {
      return Outcome::Failure() << (settled ? "the program ended before " : "timed out waiting for ") << what << "\n"
                                << Describe();
    }
    // Waits in slices of at most 50 ms, so a condition that depends on something other than the
    // two descriptors is still tried again regularly.
    Pump(std::min(left, Timeout{50}));
  }
}

Outcome PtySession::WaitForText(std::string_view text, int column, int row, Timeout timeout) {
  const int length = static_cast<int>(CodePoints(text));
  std::ostringstream what;
  what << '"' << text << "\" at (" << column << "," << row << ")";
  return WaitUntil([&] { return Text(column, row, length) == text; }, what.str(), timeout);
}

// ScreenText cuts trailing blanks and puts a newline after each row, so text that wraps onto the
// next row, or ends in blanks at the end of a line, is not found.
Outcome PtySession::WaitForTextAnywhere(std::string_view text, Timeout timeout) {
  return WaitUntil([&] { return ScreenText().find(text) != std::string::npos; },
                   "\"" + std::string(text) + "\" on the screen", timeout);
}

Outcome PtySession::WaitForStop(Timeout timeout) {
  return WaitUntil([&] { return stopped_; }, "the program to stop", timeout);
}

Outcome PtySession::WaitForExit(Timeout timeout) {
  // Also waits for the output to close, so that the screen and raw_ are complete when the caller
  // checks them.
  Outcome ended = WaitUntil([&] { return waitStatus_.has_value() && outputClosed_; }, "the program to end", timeout);
  if (!ended) return ended;
  modesAfter_ = CurrentModes();
  return Outcome::Success();
}

// Writes may be partial, so the sent part is cut off and the rest tried again. The deadline covers
// the whole call and is not renewed by progress. Reading output meanwhile matters because a
// program blocked on its own writes would never get round to its input.
Outcome PtySession::Send(std::string_view bytes) {
  const auto deadline = Clock::now() + kDefaultTimeout;
  while (!bytes.empty()) {
    const ssize_t n = write(master_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      return Outcome::Failure() << "writing to the pty: " << std::strerror(errno);
    }
    if (Clock::now() > deadline) return Outcome::Failure() << "the program takes no more input";
    Pump(Timeout{10});  // keeps its output flowing meanwhile
  }
  return Outcome::Success();
}

Outcome PtySession::SendSplit(const std::vector<std::string>& pieces, Timeout gap) {
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // The gap lies between pieces only: three pieces with a gap of 20 ms give two pauses.
    if (i > 0) Pause(gap);
    if (Outcome sent = Send(pieces[i]); !sent) return sent;
  }
  return Outcome::Success();
}

// The later of the last "on" and the last "off" in the raw stream decides; on, off, on counts as
// on.
bool PtySession::BracketedPaste() const {
  const std::size_t on = raw_.rfind("\x1b[?2004h");
  const std::size_t off = raw_.rfind("\x1b[?2004l");
  return on != std::string::npos && (off == std::string::npos || off < on);
}

Outcome PtySession::Paste(std::string_view text) {
  // Brings in a mode switch the program has already written, so the choice below does not rest on
  // old output.
  Pump();
  if (!BracketedPaste()) return Send(text);
  return Send("\x1b[200~" + std::string(text) + "\x1b[201~");
}

void PtySession::Pause(Timeout time) {
  const auto until = Clock::now() + time;
  // Pump returns as soon as something arrives, so the time left is worked out anew each round;
  // rounding up keeps the pause from ending a fraction early.
  for (auto left = time; left.count() > 0; left = std::chrono::ceil<Timeout>(until - Clock::now())) {
    Pump(left);
    // Once nothing more can come, what is left of the pause is slept.
    if (Settled()) std::this_thread::sleep_for(std::chrono::ceil<Timeout>(until - Clock::now()));
  }
}

Outcome PtySession::Resize(int columns, int rows) {
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = static_cast<unsigned short>(rows);
  if (ioctl(master_, TIOCSWINSZ, &size) != 0) return Outcome::Failure() << "TIOCSWINSZ: " << std::strerror(errno);
  columns_ = columns;
  rows_ = rows;
  // Nothing is read between the ioctl and this call, so whatever the program draws in response to
  // SIGWINCH meets an emulator of the new size. A failed ioctl leaves all sizes as they were.
  vterm_set_size(vterm_, rows, columns);
  return Outcome::Success();
}

Outcome PtySession::Kill(int signal) {
  if (pid_ <= 0) return Outcome::Failure() << "no program";
  // The leader has reaped an ended program, so its pid may by now belong to another process.
  if (waitStatus_) return Outcome::Failure() << "the program has ended already";
  if (kill(pid_, signal) != 0) return Outcome::Failure() << "kill: " << std::strerror(errno);
  return Outcome::Success();
}

Outcome PtySession::HoldOutput(bool held) {
  // O_NOCTTY keeps the pty from becoming the harness's own controlling terminal; the descriptor is
  // needed only for the tcflow call.
  const int slave = open(slaveName_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slave < 0) return Outcome::Failure() << "opening the pty slave: " << std::strerror(errno);
  const int done = tcflow(slave, held ? TCOOFF : TCOON);
  // Saved because close may change errno before the message is made.
  const int error = errno;
  close(slave);
  if (done != 0) return Outcome::Failure() << "tcflow: " << std::strerror(error);
  return Outcome::Success();
}

Outcome PtySession::ExitedWith(int status) const {
  if (!waitStatus_) return Outcome::Failure() << "the program has not ended\n" << Describe();
  if (WIFEXITED(*waitStatus_) && WEXITSTATUS(*waitStatus_) == status) return Outcome::Success();
  return Outcome::Failure() << "expected exit status " << status << ", got " << DescribeStatus(*waitStatus_) << "\n"
                            << Describe();
}

Outcome PtySession::KilledBy(int signal) const {
  if (!waitStatus_) return Outcome::Failure() << "the program has not ended\n" << Describe();
  if (WIFSIGNALED(*waitStatus_) && WTERMSIG(*waitStatus_) == signal) return Outcome::Success();
  return Outcome::Failure() << "expected the end by signal " << signal << ", got " << DescribeStatus(*waitStatus_)
                            << "\n"
                            << Describe();
}

// Clips to the screen: on 80 columns, five cells from column 79 give just cells 79 and 80. A row
// outside the screen, or no terminal yet, gives an empty string.
std::string PtySession::Text(int column, int row, int length) const {
  std::string out;
  if (vterm_ == nullptr || row < 1 || row > rows_) return out;
  for (int c = column; c < column + length && c <= columns_; ++c) {
    if (c < 1) continue;
    VTermScreenCell cell{};
    // libvterm counts from 0 and puts the row first, so (column 1, row 1) becomes {0, 0}.
    vterm_screen_get_cell(screen_, VTermPos{row - 1, c - 1}, &cell);
    if (cell.chars[0] == 0) {
      out += ' ';
      continue;
    }
    if (cell.chars[0] == static_cast<std::uint32_t>(-1)) continue;  // right half of a wide glyph
    // A cell holds a base character and any combining marks after it, ended by a zero unless the
    // array is full.
    for (std::uint32_t ch : cell.chars) {
      if (ch == 0) break;
      AppendUtf8(out, ch);
    }
  }
  return out;
}

std::string PtySession::Row(int row) const {
  std::string line = Text(1, row, columns_);
  // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole line is
  // erased. "ab  " gives 1, and the erase starts at 2.
  line.erase(line.find_last_not_of(' ') + 1);
  return line;
}

std::string PtySession::ScreenText() const {
  std::string out;
  for (int row = 1; row <= rows_; ++row) out += Row(row) + "\n";
  return out;
}

// Makes no range check as Text does: the position must be on the screen and the terminal must
// exist. The same holds for Background.
CellColour PtySession::Foreground(int column, int row) const {
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
  return FromVTerm(cell.fg, true);
}

CellColour PtySession::Background(int column, int row) const {
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
  return FromVTerm(cell.bg, false);
}

std::pair<int, int> PtySession::Cursor() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(state_, &pos);
  return {pos.col + 1, pos.row + 1};
}

bool PtySession::DefaultColours() const {
  VTermValue fg{};
  VTermValue bg{};
  vterm_state_get_penattr(state_, VTERM_ATTR_FOREGROUND, &fg);
  vterm_state_get_penattr(state_, VTERM_ATTR_BACKGROUND, &bg);
  // The pen is checked as well as the cells, since a colour left on would tint whatever is written
  // next even if the screen looks plain.
  if (!FromVTerm(fg.color, true).isDefault || !FromVTerm(bg.color, false).isDefault) return false;
  for (int row = 1; row <= rows_; ++row) {
    for (int column = 1; column <= columns_; ++column) {
      if (!Foreground(column, row).isDefault || !Background(column, row).isDefault) return false;
    }
  }
  return true;
}

std::string PtySession::CurrentModes() const { return master_ >= 0 ? DescribeModes(master_) : "no pty"; }

// Collects every difference before failing, so one message shows all that was left behind.
Outcome PtySession::TerminalRestored() const {
  std::ostringstream problems;
  const std::string now = CurrentModes();
  if (now != modesBefore_)
    problems << "terminal modes differ:\n  before " << modesBefore_ << "\n  now    " << now << "\n";
  if (altScreen_) problems << "the alternate screen is still shown\n";
  if (BracketedPaste()) problems << "bracketed paste is still on\n";
  if (!DefaultColours()) {
    VTermValue fg{};
    VTermValue bg{};
    vterm_state_get_penattr(state_, VTERM_ATTR_FOREGROUND, &fg);
    vterm_state_get_penattr(state_, VTERM_ATTR_BACKGROUND, &bg);
    problems << "colours are not the default ones (pen " << FromVTerm(fg.color, true).Describe() << " on "
             << FromVTerm(bg.color, false).Describe() << ")\n";
  }
  if (problems.str().empty()) return Outcome::Success();
  return Outcome::Failure() << problems.str() << Describe();
}

std::string PtySession::TakeWaitingInput() {
  // Answers still on their way arrive whoever reads next.
  while (const auto next = SendDueAnswers()) std::this_thread::sleep_for(*next);
  const int slave = open(slaveName_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // The error comes back in place of the input, so a comparison with expected bytes shows it.
  if (slave < 0) return std::string("(opening the pty slave: ") + std::strerror(errno) + ")";
  std::string waiting = TakeUnreadInput(slave);
  close(slave);
  return waiting;
}

int PtySession::InputQueued() const {
  const int slave = open(slaveName_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slave < 0) return -1;
  int queued = -1;
  // Only looks and takes nothing. On Linux, a terminal in canonical mode counts just the finished
  // lines here.
  if (ioctl(slave, FIONREAD, &queued) != 0) queued = -1;
  close(slave);
  return queued;
}

bool PtySession::SignalPending(int signal) const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  // The masks in /proc are hexadecimal with signal 1 in the lowest bit: SIGINT, 2, is 0x2 and
  // SIGTERM, 15, is 0x4000. A process already gone has no status file, which gives false.
  const unsigned long long bit = 1ULL << (signal - 1);
  for (std::string line; std::getline(status, line);) {
    // Sent to the process, or to its group.
    if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
      // Skips the seven characters of the label; stoull passes over the tab after it.
      if ((std::stoull(line.substr(7), nullptr, 16) & bit) != 0) return true;
    }
  }
  return false;
}

// Usable at any time, even before Start, when there is no screen to add. It does not pump, so it
// shows what had been read when it was called.
std::string PtySession::Describe() const {
  std::ostringstream out;
  out << "program pid " << pid_ << ": "
      << (waitStatus_ ? DescribeStatus(*waitStatus_)
          : stopped_  ? std::string("stopped")
                      : std::string("running"))
      << "; " << raw_.size() << " bytes received; " << (altScreen_ ? "alternate" : "main") << " screen";
  if (vterm_ != nullptr) {
    const auto [column, row] = Cursor();
    out << "; cursor (" << column << "," << row << ")\n";
    for (int r = 1; r <= rows_; ++r) {
      char label[16];
      std::snprintf(label, sizeof label, "%2d|", r);
      out << label << Row(r) << "\n";
    }
  }
  return out.str();
}

// ---------------------------------------------------------------------------

long PtySession::PeakMemoryKib() const {
  const std::string text = ReadProcFile(pid_, "status");
  const std::size_t at = text.find("VmHWM:");
  // "VmHWM:" has six characters; strtol skips the blanks after it and stops at the unit, so
  // "VmHWM:   5120 kB" gives 5120. A zombie has no such line and gives -1.
  return at == std::string::npos ? -1 : std::strtol(text.c_str() + at + 6, nullptr, 10);
}

bool PtySession::WaitingToWrite() const {
  // An empty result, when no system call is known, counts as not waiting.
  const std::optional<long> call = SleepingIn(pid_);
  return call && (*call == SYS_write || *call == SYS_writev);
}

}  // namespace test_support
