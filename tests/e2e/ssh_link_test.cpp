// Both programs over a real remote link: an sshd of the test's own on the
// loopback, reached by `ssh -tt` from the pseudo-terminal, so that what the
// programs send and read crosses OpenSSH's channel and the network stack.
// The record and the status arrive as typed, keys typed ahead reach the
// remote shell whole, INTRONOTICE's key is left for it, and a connection
// that drops leaves the old record, no copy of it and no process.
//
// The sshd has a private configuration, host and user keys made here, and
// a free port; the test skips, saying why, where it cannot start.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "creditme_screens.h"
#include "intronotice_screens.h"
#include "pty_harness.h"
#include "tests/support/pty_start.h"

extern char** environ;

namespace {

using creditme::RecordBytes;
using creditme::Values;
using creditme::WaitForEntryScreen;
using e2e::PtySession;
using e2e::Timeout;
using test_support::ScratchDirectory;

constexpr const char* kSshd = "/usr/sbin/sshd";
constexpr const char* kSsh = "/usr/bin/ssh";
constexpr const char* kSshKeygen = "/usr/bin/ssh-keygen";

int Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A port nothing listens on now.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

bool Listening(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

// The sshd of one test, stopped when it ends.
class LoopbackSshd {
 public:
  LoopbackSshd() { why_ = StartServer(); }
  LoopbackSshd(const LoopbackSshd&) = delete;
  LoopbackSshd& operator=(const LoopbackSshd&) = delete;
  ~LoopbackSshd() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Empty once the server listens; else why it does not.
  [[nodiscard]] const std::string& WhyNot() const { return why_; }

  [[nodiscard]] int Port() const { return port_; }

  // `ssh -tt` running `command` through the remote shell, connecting to
  // `port` (the server's own, or a relay's in front of it).
  [[nodiscard]] e2e::ProgramOptions Client(const std::string& command) const { return Client(command, port_); }
  [[nodiscard]] e2e::ProgramOptions Client(const std::string& command, int port) const {
    e2e::ProgramOptions options;
    options.program = kSsh;
    options.directory = dir_.Path();
    options.arguments = {"-tt",
                         "-F",
                         "/dev/null",
                         "-p",
                         std::to_string(port),
                         "-i",
                         dir_ / "user_key",
                         "-o",
                         "StrictHostKeyChecking=no",
                         "-o",
                         "UserKnownHostsFile=/dev/null",
                         "-o",
                         "BatchMode=yes",
                         "-o",
                         "LogLevel=ERROR",
                         "root@127.0.0.1",
                         command};
    return options;
  }

 private:
  std::string StartServer() {
    if (geteuid() != 0) return "sshd needs root to start sessions";
    for (const char* tool : {kSshd, kSsh, kSshKeygen}) {
      if (access(tool, X_OK) != 0) return std::string(tool) + " is missing: scripts/install-test-deps installs it";
    }
    // The privilege separation folder Debian's sshd wants.
    std::filesystem::create_directories("/run/sshd");
    for (const char* key : {"host_key", "user_key"}) {
      if (Run(std::string(kSshKeygen) + " -q -t ed25519 -N '' -f " + Quoted(dir_ / key)) != 0) {
        return std::string("ssh-keygen could not make ") + key;
      }
    }
    std::filesystem::copy_file(dir_ / "user_key.pub", dir_ / "authorized_keys");
    port_ = FreePort();
    const std::string config = dir_ / "sshd_config";
    e2e::WriteFileBytes(config, "Port " + std::to_string(port_) +
                                    "\n"
                                    "ListenAddress 127.0.0.1\n"
                                    "HostKey " +
                                    (dir_ / "host_key") +
                                    "\n"
                                    "AuthorizedKeysFile " +
                                    (dir_ / "authorized_keys") +
                                    "\n"
                                    "PidFile " +
                                    (dir_ / "sshd.pid") +
                                    "\n"
                                    "UsePAM no\nStrictModes no\nPermitRootLogin prohibit-password\n"
                                    "PasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                                    "PrintMotd no\nPrintLastLog no\n");
    const std::string log = dir_ / "sshd.log";
    if (Run(std::string(kSshd) + " -t -f " + Quoted(config)) != 0) return "sshd refuses its configuration";
    std::vector<std::string> arguments = {kSshd, "-D", "-e", "-f", config, "-E", log};
    const std::vector<char*> argv = test_support::Pointers(arguments);
    if (posix_spawn(&pid_, kSshd, nullptr, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
      return "sshd could not be started";
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!Listening(port_)) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return "sshd ended at its start: " + e2e::ReadFileBytes(log);
      }
      if (std::chrono::steady_clock::now() > deadline) return "sshd does not listen: " + e2e::ReadFileBytes(log);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "";
  }

  ScratchDirectory dir_;
  pid_t pid_ = -1;
  int port_ = -1;
  std::string why_;
};

// A slow link that splits what it carries: a TCP relay on the loopback in
// front of `port`, which holds each chunk for `delay` in each direction and
// sends it in two halves, the second `gap` after the first.
class SlowLink {
 public:
  SlowLink(int port, std::chrono::milliseconds delay, std::chrono::milliseconds gap) : delay_(delay), gap_(gap) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 1) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    relay_ = std::thread([this, port] { Relay(port); });
  }
  SlowLink(const SlowLink&) = delete;
  SlowLink& operator=(const SlowLink&) = delete;
  ~SlowLink() {
    stop_ = true;
    if (relay_.joinable()) relay_.join();
    close(listener_);
  }

  // Where the client connects; -1 when the relay could not listen.
  [[nodiscard]] int Port() const { return port_; }

 private:
  using Clock = std::chrono::steady_clock;
  struct Chunk {
    Clock::time_point due;
    std::string bytes;
  };

  void Relay(int port) {
    pollfd accepting{listener_, POLLIN, 0};
    while (!stop_ && poll(&accepting, 1, 50) == 0) {
    }
    if (stop_) return;
    const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (client >= 0 && connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      Carry(client, server);
    }
    close(client);
    close(server);
  }

  // Carries both ways until either side closes and all it sent is through.
  void Carry(int client, int server) {
    const int ends[2] = {client, server};
    std::deque<Chunk> queued[2];  // towards ends[0], towards ends[1]
    bool open[2] = {true, true};
    while (!stop_ && (open[0] || open[1] || !queued[0].empty() || !queued[1].empty())) {
      pollfd fds[2] = {{ends[0], static_cast<short>(open[0] ? POLLIN : 0), 0},
                       {ends[1], static_cast<short>(open[1] ? POLLIN : 0), 0}};
      poll(fds, 2, 10);
      for (int from = 0; from < 2; ++from) {
        if ((fds[from].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        char bytes[4096];
        const ssize_t got = read(ends[from], bytes, sizeof bytes);
        if (got <= 0) {
          open[from] = false;
          shutdown(ends[1 - from], SHUT_WR);
          continue;
        }
        const auto half = static_cast<std::size_t>(got) / 2;
        const Clock::time_point due = Clock::now() + delay_;
        queued[1 - from].push_back({due, std::string(bytes, half)});
        queued[1 - from].push_back({due + gap_, std::string(bytes + half, static_cast<std::size_t>(got) - half)});
      }
      for (int to = 0; to < 2; ++to) {
        while (!queued[to].empty() && queued[to].front().due <= Clock::now()) {
          const std::string& bytes = queued[to].front().bytes;
          if (!bytes.empty() && send(ends[to], bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) return;
          queued[to].pop_front();
        }
      }
    }
  }

  std::chrono::milliseconds delay_;
  std::chrono::milliseconds gap_;
  int listener_ = -1;
  int port_ = -1;
  std::atomic<bool> stop_{false};
  std::thread relay_;
};

// The remote shell runs `program` in `directory`, then reads `count` bytes
// left in its terminal's queue, and prints the status and those bytes in
// hex: "status=S next=HEX".
std::string RunThenReadLeft(const std::string& directory, const std::string& program, int count) {
  return "cd " + Quoted(directory) + " && " + Quoted(program) +
         "; s=$?; stty raw -echo; k=$(dd bs=1 count=" + std::to_string(count) +
         " 2>/dev/null | od -An -tx1 | tr -d ' \\n'); stty sane; echo \"status=$s next=$k\"";
}

std::string Hex(std::string_view bytes) {
  std::string out;
  char digits[3];
  for (const char c : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(c));
    out += digits;
  }
  return out;
}

// Processes running `program` in `directory`, by their executable and
// their working directory: other tests run the same program elsewhere.
int Running(const std::string& program, const std::string& directory) {
  int count = 0;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return -1;
  while (const dirent* entry = readdir(proc)) {
    std::error_code error;
    const auto exe = std::filesystem::read_symlink(std::string("/proc/") + entry->d_name + "/exe", error);
    if (error || exe != program) continue;
    const auto cwd = std::filesystem::read_symlink(std::string("/proc/") + entry->d_name + "/cwd", error);
    if (!error && cwd == directory) ++count;
  }
  closedir(proc);
  return count;
}

constexpr std::string_view kNextCommand = "ls -l\r";

TEST(SshLink, CreditMeWritesTheRecordAndLeavesTheKeysTypedAheadWhole) {
  const LoopbackSshd sshd;
  if (!sshd.WhyNot().empty()) GTEST_SKIP() << sshd.WhyNot();
  ScratchDirectory dir;
  PtySession term;
  ASSERT_TRUE(term.Start(sshd.Client(RunThenReadLeft(dir.Path(), CREDITME_PATH, kNextCommand.size()))));
  // The run in one burst, and the next command a moment after it, as typed
  // ahead of a slow screen.
  ASSERT_TRUE(WaitForEntryScreen(term));
  ASSERT_TRUE(term.Send("Sam Shell\r1 Tunnel Way\rPortsmouth\r555-0022\rY\r"));
  term.Pause(Timeout{200});
  ASSERT_TRUE(term.Send(kNextCommand));
  ASSERT_TRUE(term.WaitForExit(Timeout{10000}));
  EXPECT_TRUE(term.ExitedWith(0));
  EXPECT_NE(term.ScreenText().find("status=0 next=" + Hex(kNextCommand)), std::string::npos) << term.Describe();
  EXPECT_EQ(e2e::ReadFileBytes(dir / "SPONSOR"), RecordBytes({"Sam Shell", "1 Tunnel Way", "Portsmouth", "555-0022"}));
}

// Over a link that holds everything 120 ms each way and splits each chunk,
// the next command typed a moment after the run still reaches the remote
// shell whole.
TEST(SshLink, OverASlowSplittingLinkTheKeysTypedAheadStayWhole) {
  const LoopbackSshd sshd;
  if (!sshd.WhyNot().empty()) GTEST_SKIP() << sshd.WhyNot();
  const SlowLink link(sshd.Port(), std::chrono::milliseconds{120}, std::chrono::milliseconds{60});
  ASSERT_GT(link.Port(), 0) << "the relay does not listen";
  ScratchDirectory dir;
  PtySession term;
  ASSERT_TRUE(term.Start(sshd.Client(RunThenReadLeft(dir.Path(), CREDITME_PATH, kNextCommand.size()), link.Port())));
  ASSERT_TRUE(term.WaitForTextAnywhere("PLEASE ENTER THE FOLLOWING INFORMATION", Timeout{15000}));
  ASSERT_TRUE(WaitForEntryScreen(term));
  ASSERT_TRUE(term.Send("Sal Slow\r3 Lag Lane\rLatency\r555-0044\rY\r"));
  term.Pause(Timeout{200});
  ASSERT_TRUE(term.Send(kNextCommand));
  ASSERT_TRUE(term.WaitForExit(Timeout{15000}));
  EXPECT_TRUE(term.ExitedWith(0));
  EXPECT_NE(term.ScreenText().find("status=0 next=" + Hex(kNextCommand)), std::string::npos) << term.Describe();
  EXPECT_EQ(e2e::ReadFileBytes(dir / "SPONSOR"), RecordBytes({"Sal Slow", "3 Lag Lane", "Latency", "555-0044"}));
}

TEST(SshLink, IntroNoticeLeavesItsKeyAndWritesTheRecordBack) {
  const LoopbackSshd sshd;
  if (!sshd.WhyNot().empty()) GTEST_SKIP() << sshd.WhyNot();
  ScratchDirectory dir;
  const std::string record = "Ida Intro\r\n2 Notice St\r\nReadville\r\n555-0033\r\n";
  e2e::WriteFileBytes(dir / "SPONSOR", record);
  PtySession term;
  ASSERT_TRUE(term.Start(sshd.Client(RunThenReadLeft(dir.Path(), INTRONOTICE_PATH, 1))));
  ASSERT_TRUE(term.WaitForTextAnywhere("< press any key to continue >"));
  ASSERT_TRUE(term.WaitForTextAnywhere("Ida Intro"));
  ASSERT_TRUE(term.Send("x"));
  ASSERT_TRUE(term.WaitForExit(Timeout{10000}));
  EXPECT_NE(term.ScreenText().find("status=0 next=" + Hex("x")), std::string::npos) << term.Describe();
  EXPECT_EQ(e2e::ReadFileBytes(dir / "SPONSOR"), record + "\r\n\r\n\r\n\r\n");
}

// The client killed mid-entry: sshd hangs the remote terminal up, and the
// program ends by SIGHUP without touching the record.
TEST(SshLink, ADroppedConnectionLeavesTheOldRecordNoCopyAndNoProcess) {
  const LoopbackSshd sshd;
  if (!sshd.WhyNot().empty()) GTEST_SKIP() << sshd.WhyNot();
  ScratchDirectory dir;
  const std::string old = "Old Name\r\nOld Street\r\nOld City\r\nOld Phone\r\n";
  e2e::WriteFileBytes(dir / "SPONSOR", old);
  const auto before = e2e::SnapshotDirectory(dir.Path());
  PtySession term;
  ASSERT_TRUE(term.Start(sshd.Client("cd " + Quoted(dir.Path()) + " && exec " + Quoted(CREDITME_PATH))));
  ASSERT_TRUE(WaitForEntryScreen(term));
  ASSERT_TRUE(term.Send("New Name\rNew St"));
  ASSERT_TRUE(term.WaitForTextAnywhere("New St"));
  ASSERT_EQ(Running(CREDITME_PATH, dir.Path()), 1);
  ASSERT_TRUE(term.Kill(SIGKILL));
  ASSERT_TRUE(term.WaitForExit());
  const auto deadline = std::chrono::steady_clock::now() + e2e::kDefaultTimeout;
  while (Running(CREDITME_PATH, dir.Path()) != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(Running(CREDITME_PATH, dir.Path()), 0) << "CREDITME still runs after the connection dropped";
  EXPECT_EQ(e2e::ReadFileBytes(dir / "SPONSOR"), old);
  EXPECT_EQ(e2e::SnapshotDirectory(dir.Path()), before) << "no temporary file, nothing changed";
}

}  // namespace
