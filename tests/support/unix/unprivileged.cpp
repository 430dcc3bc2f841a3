/*
 * Drops a root process to an unprivileged user for good and probes what that user may write. The
 * Child functions end the calling process with an exit status of their own, 95 to 97, when their
 * condition fails. WriteErrnoAsNobody forks for itself, so its caller keeps its privileges.
 */
#include "tests/support/unprivileged.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace test_support {

bool BecomeNobody() {
  // Groups and gid go first: once the uid is dropped, the process may no longer change them.
  if (setgroups(0, nullptr) != 0) return false;
  if (setresgid(kNobodyGid, kNobodyGid, kNobodyGid) != 0) return false;
  if (setresuid(kNobodyUid, kNobodyUid, kNobodyUid) != 0) return false;
  if (getuid() != kNobodyUid || geteuid() != kNobodyUid || getgid() != kNobodyGid || getegid() != kNobodyGid) {
    return false;
  }
  return setresuid(0, 0, 0) != 0;  // must not be able to come back
}

bool RunningAsRoot() { return geteuid() == 0; }

void ChildBecomeNobody() {
  if (!BecomeNobody()) {
    std::fputs("could not become uid 65534\n", stderr);
    _exit(97);
  }
}

void ChildRequireDirectoryUnwritable() {
  char name[] = "probe-XXXXXX";
  const int fd = mkstemp(name);
  if (fd >= 0) {
    close(fd);
    unlink(name);
    std::fputs("the directory takes new files\n", stderr);
    _exit(96);
  }
}

void ChildRequireFileWritable(const char* name, bool wantWritable) {
  // Without O_NONBLOCK a FIFO with no reader would block here; with it the open fails and counts
  // as not writable.
  const int fd = open(name, O_WRONLY | O_NONBLOCK);
  if (fd >= 0) close(fd);
  if ((fd >= 0) != wantWritable) {
    std::fprintf(stderr, "%s is %s\n", name, fd >= 0 ? "writable" : "not writable");
    _exit(95);
  }
}

// The open's errno travels as the exit status: EACCES (13) returns 13 and a success 0, while 255
// is kept for a failed drop and becomes -1.
int WriteErrnoAsNobody(const std::string& path, bool create) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (!BecomeNobody()) _exit(255);
    const int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT | O_EXCL : 0), 0600);
    if (fd < 0) _exit(errno);
    if (create) unlink(path.c_str());
    _exit(0);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 255) return -1;
  return WEXITSTATUS(status);
}

}  // namespace test_support
