/*
 * Runs a program with its whole input already waiting in a pipe, its output going to an unlinked
 * temporary file and its errors coming back through a second pipe. The parent drains the errors
 * until that pipe closes or the deadline passes, then reaps the child, killing it if it is still
 * running. The output file is read last, after the reaping.
 */
#include "tests/support/pipe_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace test_support {

bool PipeRun::ExitedWith(int status) const {
  return finished && WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == status;
}

PipeRun RunWithPipes(const std::string& program, const std::string& directory, std::string_view input,
                     Timeout timeout) {
  PipeRun run;
  int in[2];
  int err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
  // The whole input waits in the pipe, as after `printf ... |`.
  if (static_cast<long>(input.size()) > fcntl(in[1], F_GETPIPE_SZ)) throw std::runtime_error("input too long");
  WriteAll(in[1], input.data(), input.size());
  // Closed before the fork, so no writer is left and the child meets end of file right after the
  // input.
  close(in[1]);
  char outName[] = "/tmp/e2e-stdout-XXXXXX";
  const int out = mkostemp(outName, O_CLOEXEC);
  if (out < 0) throw std::runtime_error("mkostemp");
  unlink(outName);

  std::vector<std::string> argvStrings = {program};
  std::vector<std::string> envStrings = ProgramEnvironment(directory, {});
  std::vector<char*> argv = Pointers(argvStrings);
  std::vector<char*> envp = Pointers(envStrings);

  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork");
  if (child == 0) {
    setsid();  // no controlling terminal at all
    // Moved above 2 first: if `out` were descriptor 0, the dup2 onto 0 would replace it before it
    // became standard output.
    const int stdinFd = MoveHigh(in[0]);
    const int stdoutFd = MoveHigh(out);
    const int stderrFd = MoveHigh(err[1]);
    dup2(stdinFd, 0);
    dup2(stdoutFd, 1);
    dup2(stderrFd, 2);
    ResetSignals();
    if (chdir(directory.c_str()) != 0) _exit(126);
    CloseOnExecFrom3();
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(in[0]);
  // While the parent held this write end, the loop below would never see end of file.
  close(err[1]);

  // Standard error closes when the program ends.
  const auto deadline = Clock::now() + timeout;
  bool reading = true;
  while (reading) {
    const auto left = std::chrono::duration_cast<Timeout>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd fd{err[0], POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left)) <= 0) continue;
    char bytes[4096];
    const ssize_t got = read(err[0], bytes, sizeof bytes);
    if (got > 0) {
      run.errors.append(bytes, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      reading = false;
    }
  }
  close(err[0]);
  // Closed errors do not prove that the child ended, so it is polled for every 10 ms until the
  // deadline; a killed run keeps `finished` false, though waitStatus is filled.
  for (;;) {
    const pid_t got = waitpid(child, &run.waitStatus, WNOHANG);
    if (got == child) {
      run.finished = true;
      break;
    }
    if (got < 0 && errno == EINTR) continue;
    if (Clock::now() > deadline || got < 0) {
      kill(child, SIGKILL);
      waitpid(child, &run.waitStatus, 0);
      break;
    }
    pollfd none{-1, 0, 0};
    poll(&none, 1, 10);
  }
  struct stat status {};
  fstat(out, &status);
  run.output.resize(static_cast<std::size_t>(status.st_size));
  // Read by position from 0, as the child's writes moved the offset this descriptor shares.
  if (!run.output.empty() && pread(out, run.output.data(), run.output.size(), 0) < 0) run.output.clear();
  close(out);
  return run;
}

}  // namespace test_support
