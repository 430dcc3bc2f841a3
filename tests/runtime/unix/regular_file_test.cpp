// Opening by name: a regular file opens with its length, and anything else
// of that name - missing, a link (even to a regular file), a directory, a
// FIFO with no writer, a device - is refused at once, with the descriptor
// closed again when the open got that far.
#include "runtime/unix/regular_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>

#include "tests/support/scratch_directory_test.h"

namespace {

using RegularFileTest = ScratchDirectoryTest;

TEST_F(RegularFileTest, RegularFileOpensWithItsLength) {
  WriteFile("SPONSOR", "NAME\r\nSTREET\r\n");
  for (const int access : {O_RDONLY, O_WRONLY, O_RDWR}) {
    const RegularFile file = OpenRegularFile("SPONSOR", access);
    ASSERT_GE(file.fd, 0) << access;
    EXPECT_EQ(file.error, 0);
    EXPECT_FALSE(file.notRegular);
    EXPECT_EQ(file.version.size, 14);
    EXPECT_EQ(fcntl(file.fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << "not passed to a program started later";
    EXPECT_EQ(fcntl(file.fd, F_GETFL) & O_ACCMODE, access);
    close(file.fd);
  }
}

struct RefusedCase {
  const char* name;
  std::function<void()> make;  // puts something at "SPONSOR"
  int access;
  int error;
  bool notRegular;  // the open succeeded and the check refused it
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RegularFileRefused : public RegularFileTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RegularFileRefused, GivesTheErrorAndLeavesNothingOpen) {
  const RefusedCase& c = GetParam();
  c.make();
  const int probe = dup(0);
  ASSERT_GE(probe, 0);
  close(probe);
  const RegularFile file = OpenRegularFile("SPONSOR", c.access);
  EXPECT_EQ(file.fd, -1);
  EXPECT_EQ(file.error, c.error) << std::strerror(file.error);
  EXPECT_EQ(file.notRegular, c.notRegular);
  // The lowest free descriptor is still free: nothing was left open.
  const int next = dup(0);
  EXPECT_EQ(next, probe);
  close(next);
}

void MakeLinkToRegular() {
  WriteFile("real", "R\r\n");
  ASSERT_EQ(symlink("real", "SPONSOR"), 0);
}
void MakeDirectory() { ASSERT_EQ(mkdir("SPONSOR", 0755), 0); }
void MakeFifo() { ASSERT_EQ(mkfifo("SPONSOR", 0644), 0); }
void MakeLinkToDevice() { ASSERT_EQ(symlink("/dev/null", "SPONSOR"), 0); }

INSTANTIATE_TEST_SUITE_P(
    Names, RegularFileRefused,
    ::testing::Values(RefusedCase{"Missing", [] {}, O_RDONLY, ENOENT, false},
                      RefusedCase{"LinkToARegularFile", MakeLinkToRegular, O_RDONLY, ELOOP, false},
                      RefusedCase{"LinkToADevice", MakeLinkToDevice, O_RDWR, ELOOP, false},
                      RefusedCase{"DirectoryForReading", MakeDirectory, O_RDONLY, EACCES, true},
                      RefusedCase{"DirectoryForWriting", MakeDirectory, O_RDWR, EISDIR, false},
                      // Opening a FIFO for reading would wait for a writer.
                      RefusedCase{"FifoForReading", MakeFifo, O_RDONLY, EACCES, true},
                      RefusedCase{"FifoForBoth", MakeFifo, O_RDWR, EACCES, true},
                      RefusedCase{"FifoForWritingWithoutReader", MakeFifo, O_WRONLY, ENXIO, false}),
    [](const ::testing::TestParamInfo<RefusedCase>& param) { return std::string(param.param.name); });

}  // namespace
