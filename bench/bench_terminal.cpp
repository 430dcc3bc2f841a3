/*
 * Runs a program on a pseudo-terminal, feeds it keys and collects its raw output, reading from
 * /proc when it has gone to sleep for more. The constructor forks; Pump is the step the waits are
 * built on, polling the master, appending to raw_ and, once the output has closed, reaping the
 * child. raw_ and the kernel's counters are compared to decide that a screen is complete. After
 * the child is reaped its times, status and usage stay in the object, while /proc no longer has
 * it, so counters are read before the end.
 */
#include "bench/bench_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <thread>

#include "tests/support/pty_start.h"

extern char** environ;

namespace bench {

namespace {

// xterm's answers, so that the programs draw as they do for it.
constexpr std::string_view kAskType = "\x1b[>c";
constexpr std::string_view kTypeAnswer = "\x1b[>41;354;0c";
constexpr std::string_view kAskPrimary = "\x1b[c";
constexpr std::string_view kPrimaryAnswer = "\x1b[?64;1;2;6;22c";

// Takes the first place where `name` stands and reads the digits after it; a missing name gives 0,
// the same as a counter at zero.
std::uint64_t Field(const std::string& text, const char* name) {
  const std::size_t at = text.find(name);
  if (at == std::string::npos) return 0;
  return std::strtoull(text.c_str() + at + std::strlen(name), nullptr, 10);
}

// System calls in which a program sleeps while it waits for a key.
bool IsWaitCall(long number) {
  switch (number) {
#ifdef SYS_read
    case SYS_read:
#endif
#ifdef SYS_poll
    case SYS_poll:
#endif
#ifdef SYS_select
    case SYS_select:
#endif
#ifdef SYS_epoll_wait
    case SYS_epoll_wait:
#endif
    case SYS_ppoll:
    case SYS_pselect6:
    case SYS_epoll_pwait:
      return true;
    default:
      return false;
  }
}

}  // namespace

BenchTerminal::BenchTerminal(const Start& start) : answers_(start.answersTypeQuery) {
  // The times are from here, the terminal made as part of the start, as
  // forkpty makes it.
  started_ = lastArrival_ = Clock::now();
  const test_support::PtyMaster pty = test_support::OpenPtyMaster(80, 25);
  // master_ and pid_ stay -1, so Pump gives false and WaitExit -1 without touching a process.
  if (pty.fd < 0) {
    std::fprintf(stderr, "kit-bench: no pseudo-terminal: %s\n", pty.error.c_str());
    return;
  }
  master_ = pty.fd;

  std::vector<std::string> argvStrings = start.argv;
  std::map<std::string, std::string> extra = {{"LC_ALL", "C.UTF-8"}};
  if (const char* term = std::getenv("KIT_BENCH_TERM")) extra["TERM"] = term;
  std::vector<std::string> envStrings = test_support::FixedEnvironment("/tmp", extra);
  std::vector<char*> argv = test_support::Pointers(argvStrings);
  std::vector<char*> envp = test_support::Pointers(envStrings);
  const char* directory = start.directory.c_str();
  const char* slaveName = pty.slaveName.c_str();

  // Buffered output would otherwise exist in both processes after the fork and could be written
  // twice.
  std::fflush(nullptr);
  pid_ = fork();
  if (pid_ < 0) {
    std::fprintf(stderr, "kit-bench: fork: %s\n", std::strerror(errno));
    return;
  }
  if (pid_ == 0) {
    const char* failedStep = nullptr;
    const int slave = test_support::TakeControllingTerminal(slaveName, &failedStep);
    // _exit skips the parent's exit handlers and stdio buffers copied by the fork. 126 says the
    // set-up failed and 127 that the exec did; WaitExit returns them like a program's own status.
    if (slave < 0) _exit(126);
    test_support::SlaveAsStandardStreams(slave);
    if (chdir(directory) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
}

BenchTerminal::~BenchTerminal() {
  if (pid_ > 0 && !ended_) {
    kill(pid_, SIGKILL);
    Reap(true);
  }
  if (master_ >= 0) close(master_);
}

void BenchTerminal::ReadOutput() {
  if (master_ < 0 || outputClosed_) return;
  outputClosed_ = test_support::ReadWaiting(master_, [this](std::string_view bytes) {
    lastArrival_ = Clock::now();
    raw_.append(bytes);
    if (answers_) AnswerQueries();
  });
}

// Answers each query once it has come whole; one split between two reads
// is answered after the second.
void BenchTerminal::AnswerQueries() {
  std::string answer;
  std::size_t next = raw_.size();
  for (std::size_t at = raw_.find('\x1b', scanned_); at != std::string::npos; at = raw_.find('\x1b', at + 1)) {
    const std::string_view rest{raw_.data() + at, raw_.size() - at};
    // With ESC [ at the end of raw_, both queries are still possible, so scanned_ stays on that
    // ESC and the next read starts there again.
    if ((rest.size() < kAskType.size() && kAskType.starts_with(rest)) ||
        (rest.size() < kAskPrimary.size() && kAskPrimary.starts_with(rest))) {
      next = at;  // not all in yet
      break;
    }
    if (rest.starts_with(kAskType)) answer += kTypeAnswer;
    if (rest.starts_with(kAskPrimary)) answer += kPrimaryAnswer;
  }
  scanned_ = next;
  for (std::size_t sent = 0; sent < answer.size();) {
    const ssize_t n = write(master_, answer.data() + sent, answer.size() - sent);
    if (n > 0) sent += static_cast<std::size_t>(n);
    if (n < 0 && errno != EINTR && errno != EAGAIN) break;
  }
}

void BenchTerminal::Reap(bool wait) {
  // Once reaped, the process id may belong to another process, so it is neither waited for nor
  // killed again.
  if (pid_ <= 0 || ended_) return;
  if (test_support::Reap(pid_, wait, &status_, &usage_)) {
    ended_ = true;
    endTime_ = Clock::now();
  }
}

bool BenchTerminal::Pump(Timeout wait) {
  if (pid_ <= 0) return false;
  if (master_ >= 0 && !outputClosed_) {
    pollfd fd{master_, POLLIN, 0};
    poll(&fd, 1, static_cast<int>(wait.count()));
    ReadOutput();
  }
  // Looked for without waiting, so that the end is seen as soon as it comes.
  if (outputClosed_) Reap(false);
  return !(outputClosed_ && ended_);
}

bool BenchTerminal::Send(std::string_view bytes) {
  const auto deadline = Clock::now() + Timeout{20000};
  while (!bytes.empty()) {
    const ssize_t n = write(master_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    if (Clock::now() > deadline || !Running()) return false;
    // The terminal's input queue is full until the program reads: its
    // output keeps flowing meanwhile.
    pollfd fds{master_, POLLIN | POLLOUT, 0};
    poll(&fds, 1, 10);
    ReadOutput();
  }
  return true;
}

bool BenchTerminal::PumpUntil(std::size_t count, Timeout timeout) {
  const auto deadline = Clock::now() + timeout;
  while (raw_.size() < count) {
    const auto left = std::chrono::duration_cast<Timeout>(deadline - Clock::now());
    // The cast drops part of a millisecond: 0.4 ms left becomes 0, and the added 1 makes Pump wait
    // instead of spin. When the program has ended, the bytes already in decide.
    if (left.count() < 0 || (!Pump(left + Timeout{1}) && raw_.size() < count)) return raw_.size() >= count;
  }
  return true;
}

bool BenchTerminal::WaitIdle(std::uint64_t readTarget, Timeout timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (!Pump() || outputClosed_) return false;
    const ProcessIo before = Io();
    // The terminal can add bytes of its own, such as a CR before an LF, hence at least wchar and
    // not exactly.
    if (before.rchar >= readTarget && raw_.size() >= before.wchar && WaitingForInput()) {
      // Still asleep with nothing more written: the screen is complete.
      const ProcessIo after = Io();
      if (after.wchar == before.wchar && after.rchar == before.rchar && raw_.size() >= after.wchar) return true;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(30));
  }
  return false;
}

bool BenchTerminal::SendTaken(std::string_view bytes, Timeout timeout) {
  // Read before sending, or bytes taken at once would be missed: at 1000, one key makes the target
  // 1001.
  const std::uint64_t taken = Io().rchar;
  return Send(bytes) && WaitIdle(taken + bytes.size(), timeout);
}

int BenchTerminal::WaitExit(Timeout timeout) {
  if (pid_ <= 0) return -1;  // never started
  const auto deadline = Clock::now() + timeout;
  while (Pump(Timeout{5})) {
    if (Clock::now() > deadline) {
      kill(pid_, SIGKILL);
      Reap(true);
      return -1;
    }
  }
  // SIGKILL, signal 9, gives 137.
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
}

ProcessIo BenchTerminal::Io() const {
  const std::string text = test_support::ReadProcFile(pid_, "io");
  return {Field(text, "rchar: "), Field(text, "wchar: "), Field(text, "syscr: "), Field(text, "syscw: ")};
}

std::uint64_t BenchTerminal::CpuNs() const {
  const std::string text = test_support::ReadProcFile(pid_, "schedstat");
  // The first number in schedstat is the time on the CPU in nanoseconds; the parse stops at the
  // space after it.
  return std::strtoull(text.c_str(), nullptr, 10);
}

bool BenchTerminal::WaitingForInput() const {
  const std::optional<long> call = test_support::SleepingIn(pid_);
  if (!call) return false;
  // Without leave to read which call it is in, sleeping has to do.
  return *call == -1 || IsWaitCall(*call);
}

PlainRun RunPlain(const std::vector<std::string>& argv) {
  std::vector<std::string> strings = argv;
  std::vector<char*> args = test_support::Pointers(strings);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  PlainRun run;
  const Clock::time_point start = Clock::now();
  pid_t pid = -1;
  // posix_spawn does not search PATH, so args[0] has to be a path. The clock already runs, so the
  // start is part of the time.
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // status keeps its -1 and the time its 0.
  if (spawned != 0) return run;
  int status = 0;
  wait4(pid, &status, 0, &run.usage);
  run.microseconds = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  // A death by signal gives -1 here, not 128 and the signal.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace bench
