// What a crash does before the process dies: the restore that was set runs,
// and the process then ends by the signal, through whatever handled it
// before (a sanitizer reports a fault and exits 1 instead).
#include "runtime/signals.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KIT_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KIT_ASAN 1
#endif

void SayRestored() {
  constexpr char kText[] = "restored\n";
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, kText, sizeof kText - 1);
}

// Ended by `signal`, or (for a fault under a sanitizer) by its report.
bool EndedBy(int status, int signal, bool fault) {
#ifdef KIT_ASAN
  if (fault) return WIFEXITED(status) && WEXITSTATUS(status) == 1;
#else
  static_cast<void>(fault);
#endif
  return WIFSIGNALED(status) && WTERMSIG(status) == signal;
}

void NullWrite() {
  volatile int* nowhere = nullptr;
  *nowhere = 1;
}

TEST(CrashSignalDeathTest, AFaultRestoresThenEndsByIt) {
  const auto child = [] {
    InstallSignalHandlers();
    SetCrashRestore(SayRestored);
    NullWrite();
    _exit(0);
  };
  EXPECT_EXIT(
      child(), [](int status) { return EndedBy(status, SIGSEGV, true); }, "restored");
}

TEST(CrashSignalDeathTest, ASentCrashSignalRestoresThenEndsByIt) {
  for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS}) {
    SCOPED_TRACE(signal);
    const auto child = [signal] {
      InstallSignalHandlers();
      SetCrashRestore(SayRestored);
      kill(getpid(), signal);
      _exit(0);
    };
    EXPECT_EXIT(
        child(), [signal](int status) { return EndedBy(status, signal, false); }, "restored");
  }
}

}  // namespace
