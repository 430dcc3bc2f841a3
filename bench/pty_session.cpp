/*
 * Starts a program on a pseudo-terminal, feeds its output to a libvterm screen and reads its state
 * from /proc. Output moves only when Pump runs: it appends to received_, stamps lastArrival_ and
 * updates the emulated screen, so the text, cursor and colour queries show what has been pumped so
 * far. PumpUntil, WaitIdle and WaitExit are loops around Pump with different stopping rules. The
 * process must be reaped once, by WaitExit or Kill, and its resource usage and end time are set
 * only then. RunPlain is separate and measures a command without a terminal.
 */
#include "pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "runtime/cp437.h"

extern char** environ;

namespace {

constexpr int kColumns = 80;
constexpr int kRows = 25;

// A single read of at most 1023 bytes, enough for the short files used here. A failed open or read
// gives an empty string, which callers see as zero counters or as no answer.
std::string ReadProcFile(pid_t pid, const char* name) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/%s", static_cast<int>(pid), name);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buffer[1024];
  const ssize_t got = read(fd, buffer, sizeof buffer - 1);
  close(fd);
  return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
}

// Returns the number that follows `name`, or 0 if it is absent: with "rchar: " the text "rchar:
// 120" gives 120.
std::uint64_t Field(const std::string& text, const char* name) {
  const std::size_t at = text.find(name);
  if (at == std::string::npos) return 0;
  return std::strtoull(text.c_str() + at + std::strlen(name), nullptr, 10);
}

// System calls in which a program sleeps while it waits for a key.
bool IsWaitCall(long number) {
  // The guarded calls do not exist on every Linux architecture; some newer ones have only the
  // ppoll, pselect6 and epoll_pwait forms.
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

PtySession::PtySession(const SpawnOptions& options) {
  // Everything the child needs is prepared before the fork.
  std::vector<char*> argv;
  for (const std::string& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const char* term = std::getenv("KIT_BENCH_TERM");
  std::vector<std::string> envStrings = {std::string("TERM=") + (term != nullptr ? term : "xterm-256color"),
                                         "LANG=C.UTF-8", "LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin", "HOME=/tmp"};
  for (const std::string& e : options.environment) envStrings.push_back(e);
  // The pointers are taken only after the last string is added, because a growing vector moves its
  // strings and would leave earlier pointers dangling.
  std::vector<char*> env;
  for (const std::string& e : envStrings) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);

  winsize size{};
  size.ws_col = kColumns;
  size.ws_row = kRows;
  started_ = Clock::now();
  pid_ = forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ < 0) throw std::runtime_error(std::string("forkpty: ") + std::strerror(errno));
  // The child leaves through _exit, so it does not run the parent's exit handlers or flush its
  // copied stdio buffers. Status 126 means the directory could not be entered, 127 that the
  // program could not be executed.
  if (pid_ == 0) {
    if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), env.data());
    _exit(127);
  }
  // Keeps programs started later from inheriting this terminal's master side.
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  lastArrival_ = started_;
  vterm_ = vterm_new(kRows, kColumns);
  vterm_set_utf8(vterm_, 1);
  screen_ = vterm_obtain_screen(vterm_);
  // Without this libvterm has no second buffer, and a program's switch to the alternate screen
  // would draw over the main one.
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_reset(screen_, 1);
}

PtySession::~PtySession() {
  if (!reaped_) {
    Kill();
  }
  if (master_ >= 0) close(master_);
  // The screen belongs to the VTerm and goes with it, so screen_ is not freed separately.
  if (vterm_ != nullptr) vterm_free(vterm_);
}

void PtySession::Kill() {
  // Once reaped, the pid may belong to another process, so no signal may be sent to it.
  if (reaped_) return;
  kill(pid_, SIGKILL);
  int status = 0;
  wait4(pid_, &status, 0, &usage_);
  reaped_ = true;
  ended_ = Clock::now();
}

bool PtySession::Pump(int timeoutMs) {
  if (closed_) return false;
  pollfd fd{master_, POLLIN, 0};
  const int ready = poll(&fd, 1, timeoutMs);
  // A time-out or an interrupted poll counts as still open; only a closed terminal gives false.
  if (ready <= 0) return true;
  char buffer[65536];
  const ssize_t got = read(master_, buffer, sizeof buffer);
  if (got > 0) {
    // This is the moment the bytes were read here, so a late call to Pump gives a late arrival
    // time.
    lastArrival_ = Clock::now();
    received_.append(buffer, static_cast<std::size_t>(got));
    vterm_input_write(vterm_, buffer, static_cast<std::size_t>(got));
    return true;
  }
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  closed_ = true;  // EIO: every copy of the terminal's other end is closed
  return false;
}

bool PtySession::PumpUntil(std::size_t count, int timeoutMs) {
  const Clock::time_point limit = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (received_.size() < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - Clock::now()).count();
    // The remaining time is cut to whole milliseconds, so the added 1 keeps the last fraction from
    // becoming a busy loop of zero-length polls. The size is compared again because the bytes may
    // be complete when time runs out.
    if (left < 0 || !Pump(static_cast<int>(left) + 1)) return received_.size() >= count;
  }
  return true;
}

// The kernel counts the bytes of all read and write calls, files included, not just the
// terminal's.
ProcessIo PtySession::Io() const {
  const std::string text = ReadProcFile(pid_, "io");
  return {Field(text, "rchar: "), Field(text, "wchar: "), Field(text, "syscr: "), Field(text, "syscw: ")};
}

std::uint64_t PtySession::CpuNs() const {
  const std::string text = ReadProcFile(pid_, "schedstat");
  // The first number in schedstat is the time spent on the CPU; strtoull stops at the space after
  // it.
  return std::strtoull(text.c_str(), nullptr, 10);
}

bool PtySession::WaitingForInput() const {
  const std::string stat = ReadProcFile(pid_, "stat");
  // The program's name stands in parentheses and may itself contain one, so the last ')' is
  // sought: in "12 (a) b) S 1" the state letter is two places after it.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'S') return false;
  const std::string call = ReadProcFile(pid_, "syscall");
  // Without leave to read it (no ptrace access), sleeping has to do.
  if (call.empty()) return true;
  // The file holds "running" for a process that is not blocked, otherwise the number of the system
  // call it is in.
  if (call.compare(0, 7, "running") == 0) return false;
  return IsWaitCall(std::strtol(call.c_str(), nullptr, 10));
}

bool PtySession::WaitIdle(std::uint64_t readTarget, int timeoutMs) {
  const Clock::time_point limit = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Clock::now() < limit) {
    if (!Pump(0)) return false;
    const ProcessIo before = Io();
    // With 1200 bytes written and 1100 received, 100 are still on their way, so the loop pumps
    // again before it trusts the sleeping state.
    if (before.rchar >= readTarget && received_.size() >= before.wchar && WaitingForInput()) {
      // Still asleep with nothing more written: the screen is complete.
      const ProcessIo after = Io();
      // The counters and the state come from separate reads, so the program could have woken in
      // between. Unchanged counters rule out that it read or wrote meanwhile.
      if (after.wchar == before.wchar && after.rchar == before.rchar && received_.size() >= after.wchar) return true;
    }
    if (!Pump(0)) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(30));
  }
  return false;
}

Clock::time_point PtySession::Send(std::string_view bytes) {
  const Clock::time_point at = Clock::now();
  // A write may take only part of the bytes, so the rest is sent in further rounds.
  while (!bytes.empty()) {
    const ssize_t n = write(master_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return at;
}

int PtySession::WaitExit(int timeoutMs) {
  const Clock::time_point limit = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // Output has to be drained while waiting, or a program with much to write would block on a full
  // terminal buffer and not exit. The 100 ms slices let the time limit be checked during silence.
  while (!closed_) {
    if (Clock::now() > limit) {
      Kill();
      return -1;
    }
    Pump(100);
  }
  int status = 0;
  wait4(pid_, &status, 0, &usage_);
  ended_ = Clock::now();
  reaped_ = true;
  // A death by signal is reported as a shell does: SIGKILL, 9, gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string PtySession::Text(int column, int row, int length) const {
  std::string out;
  // Stops at the right edge: column 79 with length 5 yields two cells. An empty cell holds 0 and
  // becomes a space, so columns keep their places.
  for (int i = 0; i < length && column - 1 + i < kColumns; ++i) {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1 + i}, &cell);
    AppendUtf8(out, cell.chars[0] == 0 ? U' ' : cell.chars[0]);
  }
  return out;
}

std::string PtySession::Screen() const {
  std::string out;
  for (int row = 1; row <= kRows; ++row) {
    std::string line = Text(1, row, kColumns);
    // On a blank row the search gives npos, and adding 1 wraps it to 0, so the whole row is
    // erased.
    line.erase(line.find_last_not_of(' ') + 1);
    out += line;
    if (row < kRows) out += '\n';
  }
  return out;
}

void PtySession::Cursor(int& column, int& row) const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &pos);
  column = pos.col + 1;
  row = pos.row + 1;
}

void PtySession::Colours(int column, int row, int& foreground, int& background) const {
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
  // The default test comes first, because a default colour can also carry an index. -2 marks a
  // direct RGB colour, which has no palette index.
  foreground = VTERM_COLOR_IS_DEFAULT_FG(&cell.fg) ? -1 : VTERM_COLOR_IS_INDEXED(&cell.fg) ? cell.fg.indexed.idx : -2;
  background = VTERM_COLOR_IS_DEFAULT_BG(&cell.bg) ? -1 : VTERM_COLOR_IS_INDEXED(&cell.bg) ? cell.bg.indexed.idx : -2;
}

// The first argument must be a path, as posix_spawn does not search PATH. Unlike a session, the
// command inherits this process's environment. If it cannot be started, the result keeps its zero
// time and status -1; a death by signal also gives -1, but with the time and usage filled in.
PlainRun RunPlain(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  PlainRun run;
  const Clock::time_point start = Clock::now();
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return run;
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  wait4(pid, &status, 0, &run.usage);
  run.microseconds = Microseconds(Clock::now() - start);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}
