// The program ends, each in a child process: what they report and exit
// with, and that the terminal restore set by whoever took the terminal
// runs first, with the keys typed ahead thrown away on a Ctrl-Break only.
// Without a restore set, as for the text files alone, an end needs none.
#include "runtime/program_end.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <new>
#include <string_view>

#include "runtime/signals.h"

namespace {

void WriteToStderr(std::string_view text) {
  [[maybe_unused]] const ssize_t ignored = write(STDERR_FILENO, text.data(), text.size());
}

// Stands for the console's restore; reports itself on standard error,
// which is what a death test sees.
void RecordingRestore(bool discardWaitingKeys) {
  WriteToStderr(discardWaitingKeys ? "[keys discarded, restored]" : "[restored]");
}

// Standard output onto standard error, for what an end echoes there.
void OutputToStderr() { dup2(STDERR_FILENO, STDOUT_FILENO); }

TEST(ProgramEndDeathTest, RunTimeStopWithoutARestore) {
  EXPECT_EXIT(RunTimeStop(5, "OpenText(SPONSOR)"), ::testing::ExitedWithCode(5),
              "^Runtime error 005 at OpenText\\(SPONSOR\\)\\.\r\n$");
}

TEST(ProgramEndDeathTest, RunTimeStopRestoresBeforeTheReport) {
  const auto stop = [] {
    SetTerminalRestore(RecordingRestore);
    RunTimeStop(101, "CloseText(SPONSOR): write");
  };
  EXPECT_EXIT(stop(), ::testing::ExitedWithCode(101),
              "^\\[restored\\]Runtime error 101 at CloseText\\(SPONSOR\\): write\\.\r\n$");
}

// Memory that cannot be had is a run-time stop like any other, after the
// restore, never an abort by an uncaught exception. The handler is called
// as the allocator calls it when it finds no memory (a sanitizer's
// allocator would not let a real failure come that far).
TEST(ProgramEndDeathTest, MemoryRunningOutRestoresThenStopsWith203) {
  const auto outOfMemory = [] {
    SetTerminalRestore(RecordingRestore);
    StopOnHeapOverflow();
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) _exit(90);
    handler();
  };
  EXPECT_EXIT(outOfMemory(), ::testing::ExitedWithCode(203),
              "^\\[restored\\]Runtime error 203 at New: heap overflow\\.\r\n$");
}

TEST(ProgramEndDeathTest, BreakDiscardsKeysRestoresThenEchoes) {
  const auto breakThenEnd = [] {
    OutputToStderr();
    InstallSignalHandlers();
    SetTerminalRestore(RecordingRestore);
    raise(SIGINT);
    // A Ctrl-Break still pending wins over the status asked for.
    EndProgram(0);
  };
  EXPECT_EXIT(breakThenEnd(), ::testing::ExitedWithCode(255), "^\\[keys discarded, restored\\]\\^C\r\n$");
}

TEST(ProgramEndDeathTest, TerminationRestoresThenEndsBySignal) {
  const auto terminated = [] {
    InstallSignalHandlers();
    SetTerminalRestore(RecordingRestore);
    raise(SIGTERM);
    NoticeSignals();
    WriteToStderr("[not ended]");
  };
  EXPECT_EXIT(terminated(), ::testing::KilledBySignal(SIGTERM), "^\\[restored\\]$");
}

TEST(ProgramEndDeathTest, EndProgramRestoresOnceAndExits) {
  const auto end = [] {
    OutputToStderr();
    InstallSignalHandlers();
    SetTerminalRestore(RecordingRestore);
    NoticeSignals();  // nothing pending: returns
    EndProgram(3);
  };
  EXPECT_EXIT(end(), ::testing::ExitedWithCode(3), "^\\[restored\\]$");
}

}  // namespace
