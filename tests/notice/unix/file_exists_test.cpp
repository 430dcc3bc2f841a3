#include "notice/file_exists.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "tests/support/pty_start.h"
#include "tests/support/scratch_directory_test.h"
#include "tests/support/unprivileged.h"

namespace fs = std::filesystem;

namespace {

// Each case works in a fresh directory that the unprivileged user may use.
class FileExistsTest : public ScratchDirectoryTest {
 protected:
  void SetUp() override {
    chmod(dir_.Path().c_str(), 0777);
    ScratchDirectoryTest::SetUp();
  }

  static int OpenDescriptors() {
    return static_cast<int>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{}));
  }
};

// Runs the check in a child as the unprivileged user; as root, a read-only
// file is still writable and the case would prove nothing.
bool FileExistsAsNobody(const std::string& name, bool writable) {
  const pid_t child = fork();
  if (child == 0) {
    test_support::ChildBecomeNobody();
    test_support::ChildRequireFileWritable(name.c_str(), writable);
    _exit(FileExists(LineText(name)) ? 1 : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_LE(WEXITSTATUS(status), 1) << "the unprivileged check could not run";
  return WEXITSTATUS(status) == 1;
}

struct Case {
  const char* what;
  std::function<void()> arrange;
  const char* name;
  bool expected;
};

TEST_F(FileExistsTest, AnswersForEachKindOfName) {
  const Case cases[] = {
      {"empty name", [] {}, "", false},
      {"no such file", [] {}, "SPONSOR", false},
      {"path that does not exist", [] {}, "missing/SPONSOR", false},
      {"directory", [] { fs::create_directory("SPONSOR"); }, "SPONSOR", false},
      {"writable file of 0 bytes", [] { WriteFile("SPONSOR", "", 0600); }, "SPONSOR", true},
      {"writable file with a record", [] { WriteFile("SPONSOR", "A\r\nB\r\n", 0644); }, "SPONSOR", true},
      {"link to a writable file",
       [] {
         WriteFile("target", "secret", 0666);
         fs::create_symlink("target", "SPONSOR");
       },
       "SPONSOR", false},
      {"dangling link", [] { fs::create_symlink("nowhere", "SPONSOR"); }, "SPONSOR", false},
      {"FIFO, which must not block", [] { ASSERT_EQ(mkfifo("SPONSOR", 0666), 0); }, "SPONSOR", false},
      {"character device", [] { ASSERT_EQ(mknod("SPONSOR", S_IFCHR | 0666, makedev(1, 3)), 0); }, "SPONSOR", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all("SPONSOR");
    fs::remove_all("target");
    c.arrange();
    const int before = OpenDescriptors();
    EXPECT_EQ(FileExists(LineText(c.name)), c.expected);
    EXPECT_EQ(OpenDescriptors(), before) << "a file was left open";
  }
}

TEST_F(FileExistsTest, ReadOnlyFileIsFalseForAnOrdinaryUser) {
  WriteFile("SPONSOR", "A\r\n", 0444);
  EXPECT_FALSE(FileExistsAsNobody("SPONSOR", false));
  WriteFile("writable", "A\r\n", 0666);
  EXPECT_TRUE(FileExistsAsNobody("writable", true)) << "the unprivileged user must see a writable file";
}

TEST_F(FileExistsTest, LeavesTheFileUnchanged) {
  WriteFile("SPONSOR", "A\r\nB\r\n", 0644);
  struct stat before {};
  ASSERT_EQ(stat("SPONSOR", &before), 0);
  ASSERT_TRUE(FileExists(LineText("SPONSOR")));
  struct stat after {};
  ASSERT_EQ(stat("SPONSOR", &after), 0);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(ReadFile("SPONSOR"), "A\r\nB\r\n");
}

// Whether `pid` waits inside an open call.
bool WaitsInOpen(pid_t pid) { return test_support::SleepingIn(pid) == SYS_openat; }

// A writer waiting in open() for a reader of a FIFO still waits after the
// check: the check never opens the FIFO, which would give the writer its
// reader (and a reader could hang the check).
TEST_F(FileExistsTest, LeavesAWriterOfTheFifoWaiting) {
  ASSERT_EQ(mkfifo("SPONSOR", 0666), 0);
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    const int fd = open("SPONSOR", O_WRONLY | O_CLOEXEC);
    _exit(fd >= 0 ? 0 : 1);
  }
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, writer, 0));
  ASSERT_GE(pidfd, 0);
  for (int tries = 0; tries < 2000 && !WaitsInOpen(writer); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(WaitsInOpen(writer)) << "the writer never reached its open";
  EXPECT_FALSE(FileExists(LineText("SPONSOR")));
  // A writer given a reader would end at once; a fifth of a second is ample.
  pollfd ended{pidfd, POLLIN, 0};
  EXPECT_EQ(poll(&ended, 1, 200), 0) << "the check opened the FIFO";
  // Let the writer go: a reader of our own.
  const int reader = open("SPONSOR", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  int status = 0;
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  if (reader >= 0) close(reader);
  close(pidfd);
}

}  // namespace
