/*
 * Uses the Linux console tty1 as a test screen: bash runs with it as controlling terminal, bytes
 * are pushed into its input queue, and the kernel's vcs devices give the screen back as cells.
 * Unavailable tells beforehand whether this can work. The constructor saves the terminal modes and
 * resets the console; Start, Type, WaitUntil and WaitForLeader then carry a run through, and the
 * destructor ends a session still running and puts the console back. The member functions that
 * report errors keep the text in failure_.
 */
#include "tests/support/virtual_console.h"

#include <fcntl.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

#include "runtime/cp437.h"
#include "tests/support/pty_start.h"

namespace test_support {

namespace {

constexpr const char* kConsole = "/dev/tty1";
constexpr const char* kAttributes = "/dev/vcsa1";
constexpr const char* kCharacters = "/dev/vcsu1";
// A full reset: the screen cleared, the console's own colours, UTF-8 as
// the kernel's default, the cursor home.
constexpr std::string_view kReset =
    "\x1b"
    "c";

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// A device that does not open gives an empty vector, which Read turns into a snapshot without
// cells.
std::vector<unsigned char> ReadAll(const char* path) {
  std::vector<unsigned char> bytes;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  unsigned char buffer[16384];
  for (ssize_t n = 0; (n = read(fd, buffer, sizeof buffer)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
  close(fd);
  return bytes;
}

// A process other than this one whose controlling terminal is the console
// (a getty, a login shell), whose keyboard the tests must not type into.
std::string ConsoleUser() {
  // tty1 has major number 4 and minor 1, and the tty_nr field uses the same encoding: 4 * 256 + 1
  // = 1025.
  const auto console = static_cast<long>(makedev(4, 1));
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename();
    // Only the names made of digits are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos || std::stol(name) == getpid()) continue;
    const std::string stat = ReadProcFile(static_cast<pid_t>(std::stol(name)), "stat");
    // pid (comm) state ppid pgrp session tty_nr: comm may hold anything but ')'.
    const std::size_t close = stat.rfind(')');
    // The process may have ended since the directory was listed, which leaves stat empty.
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    long ppid = 0;
    long group = 0;
    long session = 0;
    long tty = 0;
    if (fields >> state >> ppid >> group >> session >> tty && tty == console) {
      // Cuts the number off the front and puts it back after "pid": "812 (agetty) S ..." becomes
      // "pid 812 (agetty)".
      return "pid " + name + " " + stat.substr(0, close + 1).substr(name.size() + 1);
    }
  }
  return {};
}

}  // namespace

const ConsoleCell& ConsoleSnapshot::At(int column, int row) const {
  // Columns and rows count from 1: with 80 columns, column 3 of row 2 is cell 1 * 80 + 2 = 82. The
  // caller must keep both within the screen.
  return cells[static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(columns) +
               static_cast<std::size_t>(column - 1)];
}

std::string ConsoleSnapshot::Text(int column, int row, int length) const {
  std::string out;
  // Stops at the right edge without wrapping, and a row below the screen gives an empty string.
  for (int c = column; c < column + length && c <= columns && row <= rows; ++c) AppendUtf8(out, At(c, row).character);
  return out;
}

std::string ConsoleSnapshot::Row(int row) const {
  std::string out = Text(1, row, columns);
  // For a blank row the search gives npos, and npos + 1 is 0, so the whole text is erased.
  out.erase(out.find_last_not_of(' ') + 1);
  return out;
}

// An empty result means that every cell has the attribute. The cursor's cell is reported first and
// counts again in the scan of the screen.
std::string ConsoleSnapshot::AttributeProblems(std::uint8_t attribute) const {
  std::string out;
  if (cursorColumn <= columns && cursorRow <= rows && At(cursorColumn, cursorRow).attribute != attribute) {
    char text[64];
    std::snprintf(text, sizeof text, "the cursor's cell has 0x%02X\n", At(cursorColumn, cursorRow).attribute);
    out += text;
  }
  int wrong = 0;
  for (int row = 1; row <= rows; ++row) {
    for (int column = 1; column <= columns; ++column) {
      const std::uint8_t shown = At(column, row).attribute;
      if (shown == attribute) continue;
      // The first five are listed and the others only counted: 8 wrong cells give five lines and
      // "3 more cells".
      if (++wrong > 5) continue;
      char text[64];
      std::snprintf(text, sizeof text, "cell (%d, %d) has 0x%02X\n", column, row, shown);
      out += text;
    }
  }
  if (wrong > 5) out += std::to_string(wrong - 5) + " more cells\n";
  return out;
}

std::string VirtualConsole::Unavailable() {
  for (const char* device : {kConsole, kAttributes, kCharacters}) {
    if (access(device, F_OK) != 0) return std::string("no virtual console here: ") + device + " is missing";
  }
  if (geteuid() != 0) return "the virtual console needs root (TIOCSTI, TIOCSCTTY, /dev/vcsa1)";
  // O_NOCTTY keeps the test process from getting the console as its own controlling terminal.
  const int fd = open(kConsole, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Errno("/dev/tty1 does not open");
  int mode = KD_TEXT;
  const bool text = ioctl(fd, KDGETMODE, &mode) == 0 && mode == KD_TEXT;
  close(fd);
  if (!text) return "/dev/tty1 is not in text mode (a display server has it)";
  if (const std::string user = ConsoleUser(); !user.empty()) return "/dev/tty1 is in use by " + user;
  return {};
}

VirtualConsole::VirtualConsole() {
  fd_ = open(kConsole, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) {
    failure_ = Errno("open /dev/tty1");
    return;
  }
  // Taken before a program can change the modes; the destructor restores them only if this worked.
  modesSaved_ = tcgetattr(fd_, &modes_) == 0;
  Reset();
  const ConsoleSnapshot cleared = Read();
  if (cleared.cells.empty()) {
    failure_ = "/dev/vcsa1 or /dev/vcsu1 gave no cells";
    return;
  }
  // The screen has just been cleared, so the first cell shows the console's default colours.
  ownAttribute_ = cleared.At(1, 1).attribute;
}

VirtualConsole::~VirtualConsole() {
  if (leader_ > 0) {
    kill(-leader_, SIGKILL);  // its session's one process group, ours to end
    // Reaps the shell, and makes sure that its hang-up is over before the console is opened again
    // below.
    waitpid(leader_, nullptr, 0);
  }
  if (fd_ < 0) return;
  // The leader's end hung the console up, and with it every descriptor
  // open on it then.
  close(fd_);
  fd_ = open(kConsole, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) return;
  Reset();
  int mode = KD_TEXT;
  // Text mode is also set when the current mode cannot be read.
  if (ioctl(fd_, KDGETMODE, &mode) != 0 || mode != KD_TEXT) ioctl(fd_, KDSETMODE, KD_TEXT);
  if (modesSaved_) tcsetattr(fd_, TCSANOW, &modes_);
  close(fd_);
}

void VirtualConsole::Reset() {
  // Drops typed bytes that were not read, so that they do not reach the next program.
  tcflush(fd_, TCIFLUSH);
  // An earlier failure text is kept, as the first one tells more than what follows from it.
  if (write(fd_, kReset.data(), kReset.size()) != static_cast<ssize_t>(kReset.size()) && failure_.empty()) {
    failure_ = Errno("reset /dev/tty1");
  }
  tcdrain(fd_);
}

bool VirtualConsole::Start(const std::string& script, const std::vector<std::string>& arguments) {
  std::vector<std::string> words = {"bash", "-c", script};
  // With bash -c the first argument becomes $0 and the following ones $1 onwards.
  words.insert(words.end(), arguments.begin(), arguments.end());
  // This array and envp are built before the fork, since allocating in the child could hang on a
  // lock that another thread held. They point into words and variables, which must stay unchanged
  // until exec.
  const std::vector<char*> argv = Pointers(words);
  std::vector<std::string> variables = {"TERM=linux", "LANG=C.UTF-8"};
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string_view entry = *variable;
    // TERM and LANG are set above, and LC_ALL would override LANG.
    if (entry.rfind("TERM=", 0) != 0 && entry.rfind("LANG=", 0) != 0 && entry.rfind("LC_ALL=", 0) != 0) {
      variables.emplace_back(entry);
    }
  }
  const std::vector<char*> envp = Pointers(variables);
  const pid_t pid = fork();
  if (pid < 0) {
    failure_ = Errno("fork");
    return false;
  }
  if (pid == 0) {
    // Only system calls from here on.
    const char* failedStep = nullptr;
    const int fd = TakeControllingTerminal(kConsole, &failedStep);
    if (fd < 0) _exit(120);
    SlaveAsStandardStreams(fd);
    // An ignored signal stays ignored across exec, so both go back to their defaults first.
    signal(SIGINT, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    execvpe("bash", argv.data(), envp.data());
    _exit(127);
  }
  // The child's setsid makes this pid the number of its session and process group too, which the
  // destructor's kill relies on.
  leader_ = pid;
  return true;
}

bool VirtualConsole::Type(std::string_view bytes) {
  for (const char byte : bytes) {
    // TIOCSTI queues one byte as if it had been typed. After a failure the bytes before it remain
    // queued.
    if (ioctl(fd_, TIOCSTI, &byte) != 0) {
      failure_ = Errno("TIOCSTI on /dev/tty1");
      return false;
    }
  }
  return true;
}

ConsoleSnapshot VirtualConsole::Read() const {
  ConsoleSnapshot snapshot;
  const std::vector<unsigned char> attributes = ReadAll(kAttributes);
  const std::vector<unsigned char> characters = ReadAll(kCharacters);
  // Four bytes come first: rows, columns, and the cursor's column and row, which count from 0 and
  // so get 1 added below.
  if (attributes.size() < 4) return snapshot;
  const int rows = attributes[0];
  const int columns = attributes[1];
  const std::size_t cells = static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns);
  // Attributes take two bytes a cell after the header, characters four bytes a cell with no
  // header. A screen of 80 by 25 has 2000 cells and needs 4004 and 8000 bytes.
  if (attributes.size() < 4 + 2 * cells || characters.size() < 4 * cells) return snapshot;
  snapshot.rows = rows;
  snapshot.columns = columns;
  snapshot.cursorColumn = attributes[2] + 1;
  snapshot.cursorRow = attributes[3] + 1;
  snapshot.cells.resize(cells);
  for (std::size_t i = 0; i < cells; ++i) {
    std::uint32_t character = 0;
    std::memcpy(&character, &characters[4 * i], sizeof character);
    // The second byte of each pair is the attribute; the first is passed over, as the character
    // comes from the Unicode device.
    snapshot.cells[i] = ConsoleCell{static_cast<char32_t>(character), attributes[4 + 2 * i + 1]};
  }
  return snapshot;
}

bool VirtualConsole::WaitUntil(const std::function<bool(const ConsoleSnapshot&)>& condition, ConsoleSnapshot& last,
                               std::chrono::milliseconds timeout) const {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    last = Read();
    // The condition is tried at least once on a readable screen, even with a timeout of 0. On
    // failure last still holds the latest screen, which the caller can report.
    if (!last.cells.empty() && condition(last)) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds{20});
  }
}

int VirtualConsole::WaitForLeader(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (leader_ > 0) {
    int status = 0;
    const pid_t done = waitpid(leader_, &status, WNOHANG);
    if (done == leader_) {
      // Once reaped, the pid may be given to another process, so the destructor must not signal
      // it.
      leader_ = -1;
      return status;
    }
    // -1 stands for a timeout, a failed wait or no shell at all; otherwise the result is the raw
    // wait status, for WIFEXITED and its kin. A shell that outlasts the timeout is left running
    // for a later call or the destructor.
    if (done < 0 || std::chrono::steady_clock::now() >= end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds{20});
  }
  return -1;
}

}  // namespace test_support
