/*
 * Runs a routine in a forked child whose console is a scripted device, and collects its output,
 * its recorded frames and the way it ended. The parent drains three pipes until all are closed or
 * the time is up, then reaps the child and decodes the frames. One deadline covers both the
 * reading and the waiting. Separate exit statuses mark a failed set-up and a routine that came
 * back.
 */
#include "tests/support/program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "runtime/console.h"

namespace test_support {

namespace {

struct Pipe {
  int read = -1;
  int write = -1;
};

Pipe MakePipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
  return {fds[0], fds[1]};
}

// Leaves -1 behind, so that a second call does nothing and the reading loop can tell a finished
// source.
void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

[[noreturn]] void ChildFails(const char* what) {
  const std::string message = std::string("test child: ") + what + ": " + std::strerror(errno) + "\n";
  [[maybe_unused]] const ssize_t ignored = write(STDERR_FILENO, message.data(), message.size());
  // _exit skips the exit handlers and the stdio buffers inherited from the test process.
  _exit(kChildSetUpFailed);
}

// Runs in the child; never returns.
[[noreturn]] void RunChild(const std::filesystem::path& directory, const KeyScript& script,
                           const std::function<void()>& routine, Pipe& out, Pipe& err, Pipe& frames) {
  // dup2 clears close-on-exec on the copies; the originals close on exec.
  if (dup2(out.write, STDOUT_FILENO) < 0 || dup2(err.write, STDERR_FILENO) < 0) ChildFails("dup2");
  const int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (nothing < 0 || dup2(nothing, STDIN_FILENO) < 0) ChildFails("stdin");
  close(nothing);
  // Of the pipes' own descriptors only frames.write stays open, for the device; stdout and stderr
  // live on as the copies made above.
  CloseFd(out.read);
  CloseFd(err.read);
  CloseFd(frames.read);
  CloseFd(out.write);
  CloseFd(err.write);
  // The test process may run with signals blocked; the program must not.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (chdir(directory.c_str()) != 0) ChildFails("chdir");

  ScriptedDevice device(script, frames.write);
  StartConsole(device);
  routine();
  ShutDownConsole();
  // Tells a routine that returned from one that ended the process itself.
  _exit(kRoutineReturned);
}

}  // namespace

RunResult RunProgram(const std::filesystem::path& directory, const KeyScript& script,
                     const std::function<void()>& routine, const RunOptions& options) {
  Pipe out = MakePipe();
  Pipe err = MakePipe();
  Pipe frames = MakePipe();
  // Nothing buffered here may be written a second time by the child.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) RunChild(directory, script, routine, out, err, frames);

  // A pipe reaches its end only when no writer is left. With these ends still open here, the loop
  // below would run until the deadline.
  CloseFd(out.write);
  CloseFd(err.write);
  CloseFd(frames.write);

  RunResult result;
  std::string frameBytes;
  struct Source {
    int fd;
    std::string* into;
  };
  Source sources[] = {{out.read, &result.out}, {err.read, &result.err}, {frames.read, &frameBytes}};
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;

  auto remaining = [&] {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Clamped at 0 because poll takes a negative timeout as no limit. Less than a whole
    // millisecond left also counts as 0.
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
  };

  // Reads all three pipes together, so that none fills up and stalls the
  // child, until each reaches its end or the time is up.
  for (;;) {
    // Both arrays are filled side by side without the closed sources, so index i means the same
    // pipe in each: once out is closed, err moves to index 0.
    pollfd fds[3];
    nfds_t count = 0;
    Source* polled[3];
    for (Source& source : sources) {
      if (source.fd < 0) continue;
      fds[count] = {source.fd, POLLIN, 0};
      polled[count++] = &source;
    }
    if (count == 0) break;
    const int wait = remaining();
    if (wait == 0) {
      result.timedOut = true;
      break;
    }
    const int ready = poll(fds, count, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
    for (nfds_t i = 0; i < count; ++i) {
      // A hang-up or error is reported here too, though only POLLIN was asked for; the read then
      // gives the remaining data, 0 or the error.
      if (fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t got = read(polled[i]->fd, buffer, sizeof buffer);
      if (got > 0) {
        polled[i]->into->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        CloseFd(polled[i]->fd);
      }
    }
  }

  // The pipes can end before the child does; wait for it within the limit.
  if (result.timedOut) kill(pid, SIGKILL);
  int status = 0;
  for (;;) {
    // After SIGKILL a blocking wait is enough, as the signal cannot be caught. Before that,
    // WNOHANG lets the loop look at the deadline about every millisecond.
    const pid_t done = waitpid(pid, &status, result.timedOut ? 0 : WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) throw std::runtime_error(std::string("waitpid: ") + std::strerror(errno));
    // A child that closed its pipes but runs on ends up here; the next pass blocks until it is
    // reaped.
    if (remaining() == 0) {
      result.timedOut = true;
      kill(pid, SIGKILL);
      continue;
    }
    usleep(1000);
  }
  // After a timeout some read ends are still open.
  for (Source& source : sources) CloseFd(source.fd);

  if (WIFEXITED(status)) {
    result.exited = true;
    result.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  // The device sends its frames only in Restore, so a child killed before that leaves an empty
  // list.
  result.frames = DecodeFrames(frameBytes);
  return result;
}

}  // namespace test_support
