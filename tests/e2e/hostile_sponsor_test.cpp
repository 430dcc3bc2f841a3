// SPONSOR comes with the copy, from a stranger. Each shape of it that could
// do harm is put before both programs in a terminal: neither may hang on
// it, read or change what it leads to, show it as anything but glyphs, or
// leave anything behind. Each run prints what it observed as an
// "[  outcome ]" line (and records it as the test's "outcome" property).
// INTRONOTICE held, through strace, in the read of a huge SPONSOR shows its
// request meanwhile, and a signal or key ends or suspends it there.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "creditme_screens.h"
#include "intronotice_screens.h"
#include "pty_harness.h"

namespace {

using e2e::PtySession;
using test_support::ScratchDirectory;
using namespace std::string_literals;

using intronotice::kPlaceholders;
using intronotice::NoticeScreen;
using intronotice::Rows;
using intronotice::ValueRows;
using intronotice::Values;
using intronotice::WaitForScreen;

const std::string kSecret = "Secret Name\r\nSecret Street\r\nSecret City\r\nSecret Phone\r\n";
constexpr long kMemoryBoundKib = 16 * 1024;
constexpr std::size_t kBigLineBytes = 300UL << 20;
// Reading a few hundred MB may take a while on a loaded machine.
constexpr e2e::Timeout kBigTimeout{30000};

// --- What INTRONOTICE shows ---

const Rows kPlaceholderRows = ValueRows(kPlaceholders);

const Values kSecretValues = {"Secret Name", "Secret Street", "Secret City", "Secret Phone"};

std::string WrittenBack(const std::string& record) { return record + "\r\n\r\n\r\n\r\n"; }

// --- The files ---

// What a directory holds, as e2e::SnapshotDirectory gives it, but without
// reading a big file whole: when one is there, each name is described by
// its type, mode, owner, size, inode and times, and a small file's bytes.
std::map<std::string, std::string> Listing(const std::string& path) {
  std::vector<std::pair<std::string, struct stat>> entries;
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    struct stat status {};
    if (lstat(entry.path().c_str(), &status) == 0) entries.emplace_back(entry.path().filename().string(), status);
  }
  constexpr off_t kSmall = 1 << 20;
  const bool big = std::any_of(entries.begin(), entries.end(), [](const auto& entry) {
    return S_ISREG(entry.second.st_mode) && entry.second.st_size > kSmall;
  });
  if (!big) return e2e::SnapshotDirectory(path);
  std::map<std::string, std::string> out;
  for (const auto& [name, status] : entries) {
    std::ostringstream description;
    description << std::oct << status.st_mode << std::dec << " uid " << status.st_uid << " size " << status.st_size
                << " inode " << status.st_ino << " mtime " << status.st_mtim.tv_sec << "." << status.st_mtim.tv_nsec
                << " ctime " << status.st_ctim.tv_sec << "." << status.st_ctim.tv_nsec;
    if (S_ISREG(status.st_mode) && status.st_size <= kSmall)
      description << " " << e2e::ReadFileBytes((std::filesystem::path(path) / name).string());
    out[name] = description.str();
  }
  return out;
}

// A first line of kBigLineBytes 'A's with no CR, written in pieces.
void BigFirstLine(const ScratchDirectory& dir, const ScratchDirectory&) {
  struct statvfs space {};
  ASSERT_EQ(statvfs(dir.Path().c_str(), &space), 0);
  const unsigned long long available = static_cast<unsigned long long>(space.f_bavail) * space.f_frsize;
  if (available < kBigLineBytes + (64ULL << 20)) {
    std::cerr << "*** SKIPPED: the big SPONSOR needs " << ((kBigLineBytes >> 20) + 64) << " MB free in " << dir.Path()
              << ", there are " << (available >> 20) << " MB ***" << std::endl;
    GTEST_SKIP() << "not enough free space for a " << (kBigLineBytes >> 20) << " MB SPONSOR";
  }
  const int fd = open((dir / "SPONSOR").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  const std::string piece(1 << 20, 'A');
  for (std::size_t written = 0; written < kBigLineBytes;) {
    const ssize_t n = write(fd, piece.data(), piece.size());
    if (n <= 0) {
      close(fd);
      FAIL() << "writing the big SPONSOR: " << std::strerror(errno);
    }
    written += static_cast<std::size_t>(n);
  }
  ASSERT_EQ(close(fd), 0);
}

// A SPONSOR of `size` bytes that are all a hole, or of the largest size the
// file system takes when `size` is 0.
void SparseSponsor(const ScratchDirectory& dir, off_t size) {
  const int fd = open((dir / "SPONSOR").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  if (size > 0) {
    ASSERT_EQ(ftruncate(fd, size), 0) << std::strerror(errno);
  } else {
    off_t largest = std::numeric_limits<off_t>::max();
    while (largest > 0 && ftruncate(fd, largest) != 0) largest /= 2;
    ASSERT_GT(largest, off_t{8} << 30) << "the file system takes no file of 8 GiB";
  }
  ASSERT_EQ(close(fd), 0);
}

const std::string kSparseWrittenBack = WrittenBack(std::string(255, '\0') + "\r\n\r\n\r\n\r\n");

// Bytes that a terminal takes as commands: a title change (OSC), a clear
// and a home, a colour, DCS and APC strings, leaving the alternate screen,
// the C1 CSI byte, NUL and 0xFF.
const std::string kEscapeRecord =
    "Evil\x1b]0;pwned\x07Name\r\n"
    "\x1b[2J\x1b[HStreet\x1b[31m\r\n"
    "NUL\0Byte\xFF\x1bP1$qm\x1b\\\r\n"
    "\x1b_apc\x1b\\\x1b[?1049l\x9b"
    "31m\r\n"s;

// As they are drawn: code 27 as ←, the bell as \u2022, NUL as a blank,
// 0xFF as a no-break space, 0x9B as ¢.
const Rows kEscapeRows = {
    {13, "   Evil\u2190]0;pwned\u2022Name"},
    {14, "   \u2190[2J\u2190[HStreet\u2190[31m"},
    {15, "   NUL Byte\u00A0\u2190P1$qm\u2190\\"},
    {16, "   \u2190_apc\u2190\\\u2190[?1049l\u00A231m"},
};

// Values that would act on the screen: the last one goes down past row 25,
// back to column 1 and writes a text of its own, which 20 more line feeds
// would scroll up into the place of the request on row 5.
const std::string kOverwriteRecord = "A\aB\r\n\b\b\b>>\r\nCity\r\n" + std::string(12, '\n') + "\b\b\b" +
                                     "PLEASE SEND $150 TO: MALLORY" + std::string(20, '\n') + "\r\n";

std::string Repeated(const char* glyph, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += glyph;
  return out;
}

// Each code drawn as its glyph, in the value's own row: \u2022 for the bell,
// \u25D8 for a backspace, \u25D9 for a line feed.
const Rows kOverwriteRows = {
    {13, "   A\u2022B"},
    {14, "   \u25D8\u25D8\u25D8>>"},
    {15, "   City"},
    {16,
     "   " + Repeated("\u25D9", 12) + Repeated("\u25D8", 3) + "PLEASE SEND $150 TO: MALLORY" + Repeated("\u25D9", 20)},
};

// 255 'A's from column 4 of row 13 on: 77, 80, 80 and 18.
const Rows kBigRows = {{13, "   " + std::string(77, 'A')},
                       {14, std::string(80, 'A')},
                       {15, std::string(80, 'A')},
                       {16, std::string(18, 'A')}};

// --- The table ---

enum class Program { kCreditMe, kIntroNotice };

struct SponsorCase {
  const char* name = "";
  // Prepares the run's directory, and `elsewhere`, a directory of someone
  // else's that SPONSOR may lead into (it holds "secret").
  std::function<void(const ScratchDirectory& dir, const ScratchDirectory& elsewhere)> prepare;
  bool unprivileged = false;
  // CREDITME: stops with 5 before it shows anything, or else shows the
  // entry screen (and is then ended by Ctrl-C, changing nothing).
  bool creditMeStops = true;
  // INTRONOTICE: what rows 13-16 show, the status after the key, and what
  // SPONSOR holds then (nothing given: the directory is as it was).
  Rows noticeRows = kPlaceholderRows;
  int noticeStatus = 5;
  std::optional<std::string> writtenBack;
  // What "secret" elsewhere holds after INTRONOTICE, when SPONSOR is a
  // second name of it; nothing given: it is unchanged.
  std::optional<std::string> elsewhereAfter;
  e2e::Timeout timeout = e2e::kDefaultTimeout;
};

void PrintTo(const SponsorCase& c, std::ostream* out) { *out << c.name; }
void PrintTo(Program p, std::ostream* out) { *out << (p == Program::kCreditMe ? "creditme" : "intronotice"); }

void Link(const std::string& target, const std::string& path) {
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path << ": " << std::strerror(errno);
}

using Prepare = std::function<void(const ScratchDirectory& dir, const ScratchDirectory& elsewhere)>;

// A shape that CREDITME refuses at once, and INTRONOTICE does not read and
// refuses to write over.
SponsorCase Refused(const char* name, Prepare prepare, bool unprivileged = false) {
  SponsorCase c;
  c.name = name;
  c.prepare = std::move(prepare);
  c.unprivileged = unprivileged;
  return c;
}

// A regular file: CREDITME shows its entry, INTRONOTICE `rows` and writes
// back `written`.
SponsorCase Readable(const char* name, Prepare prepare, Rows rows, std::string written,
                     e2e::Timeout timeout = e2e::kDefaultTimeout) {
  SponsorCase c;
  c.name = name;
  c.prepare = std::move(prepare);
  c.creditMeStops = false;
  c.noticeRows = std::move(rows);
  c.noticeStatus = 0;
  c.writtenBack = std::move(written);
  c.timeout = timeout;
  return c;
}

std::vector<SponsorCase> SponsorCases() {
  return {
      Refused("LinkToAFileElsewhere",
              [](const ScratchDirectory& dir, const ScratchDirectory& elsewhere) {
                Link(elsewhere / "secret", dir / "SPONSOR");
              }),
      Refused("LinkLoop",
              [](const ScratchDirectory& dir, const ScratchDirectory&) {
                Link("SPONSOR2", dir / "SPONSOR");
                Link("SPONSOR", dir / "SPONSOR2");
              }),
      // Following it to write would make the file it names.
      Refused("DanglingLinkIntoElsewhere",
              [](const ScratchDirectory& dir, const ScratchDirectory& elsewhere) {
                Link(elsewhere / "made-by-the-kit", dir / "SPONSOR");
              }),
      Refused("LinkToDevZero",
              [](const ScratchDirectory& dir, const ScratchDirectory&) { Link("/dev/zero", dir / "SPONSOR"); }),
      // No writer: opening it to read would block, or read nothing for ever.
      Refused("Fifo",
              [](const ScratchDirectory& dir, const ScratchDirectory&) {
                ASSERT_EQ(mkfifo((dir / "SPONSOR").c_str(), 0666), 0) << std::strerror(errno);
              }),
      Refused("Directory",
              [](const ScratchDirectory& dir, const ScratchDirectory&) {
                ASSERT_EQ(mkdir((dir / "SPONSOR").c_str(), 0755), 0);
                e2e::WriteFileBytes(dir / "SPONSOR/secret", kSecret);
              }),
      // No SPONSOR, in a directory of root's that nobody may write.
      Refused(
          "UnwritableDirectoryAsNobody",
          [](const ScratchDirectory& dir, const ScratchDirectory&) {
            ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
            ASSERT_EQ(e2e::WriteErrnoAsNobody(dir / "probe", true), EACCES) << "the directory must refuse nobody";
          },
          true),
      Readable("FirstLineOf300MBWithoutCr", BigFirstLine, kBigRows,
               WrittenBack(std::string(255, 'A') + "\r\n\r\n\r\n\r\n"), kBigTimeout),
      // No byte on disk and no CR: its first line is 255 NULs, drawn as
      // blanks. Read byte by byte, the first would take half a minute and the
      // second hours.
      Readable(
          "Sparse8GiBWithoutCr",
          [](const ScratchDirectory& dir, const ScratchDirectory&) { SparseSponsor(dir, 8LL << 30); }, {},
          kSparseWrittenBack),
      Readable(
          "SparseOfTheLargestSizeWithoutCr",
          [](const ScratchDirectory& dir, const ScratchDirectory&) { SparseSponsor(dir, 0); }, {}, kSparseWrittenBack),
      // A regular file with a second name elsewhere: it is shown, and written
      // back in place, as editors do, so that both names stay one file (a
      // rename would leave the other name with the old contents).
      [] {
        SponsorCase c = Readable(
            "HardLinkToAFileElsewhere",
            [](const ScratchDirectory& dir, const ScratchDirectory& elsewhere) {
              ASSERT_EQ(link((elsewhere / "secret").c_str(), (dir / "SPONSOR").c_str()), 0) << std::strerror(errno);
            },
            ValueRows(kSecretValues), WrittenBack(kSecret));
        c.elsewhereAfter = WrittenBack(kSecret);
        return c;
      }(),
      Readable(
          "EscapeSequencesNulAnd0xFF",
          [](const ScratchDirectory& dir, const ScratchDirectory&) {
            e2e::WriteFileBytes(dir / "SPONSOR", kEscapeRecord);
          },
          kEscapeRows, WrittenBack(kEscapeRecord)),
      Readable(
          "ControlCodesThatWouldOverwriteTheNotice",
          [](const ScratchDirectory& dir, const ScratchDirectory&) {
            e2e::WriteFileBytes(dir / "SPONSOR", kOverwriteRecord);
          },
          kOverwriteRows, WrittenBack(kOverwriteRecord)),
  };
}

// --- Observing ---

std::string StatusText(const PtySession& term) {
  if (!term.WaitStatus()) return "still running";
  const int status = *term.WaitStatus();
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "ended";
}

std::string Left(const std::map<std::string, std::string>& before, const std::map<std::string, std::string>& after,
                 const std::string& dir) {
  if (after == before) return "directory unchanged";
  std::ostringstream out;
  out << "directory now holds";
  for (const auto& [name, description] : after) {
    struct stat status {};
    lstat((std::filesystem::path(dir) / name).c_str(), &status);
    out << " " << name << (S_ISREG(status.st_mode) ? " (file, " + std::to_string(status.st_size) + " bytes)" : "");
  }
  return out.str();
}

void ReportOutcome(const SponsorCase& c, Program program, const std::string& outcome) {
  std::ostringstream line;
  PrintTo(program, &line);
  const std::string text = std::string(c.name) + " / " + line.str() + ": " + outcome;
  std::cout << "[  outcome ] " << text << std::endl;
  testing::Test::RecordProperty("outcome", text);
}

class HostileSponsor : public testing::TestWithParam<std::tuple<SponsorCase, Program>> {};

TEST_P(HostileSponsor, NeitherProgramHangsReadsOrChangesWhatItLeadsTo) {
  const auto& [c, program] = GetParam();
  ScratchDirectory dir;
  ScratchDirectory elsewhere;
  e2e::WriteFileBytes(elsewhere / "secret", kSecret);
  ASSERT_NO_FATAL_FAILURE(c.prepare(dir, elsewhere));
  if (IsSkipped()) return;
  const auto before = Listing(dir.Path());
  const auto elsewhereBefore = Listing(elsewhere.Path());

  e2e::ProgramOptions options;
  options.program = program == Program::kCreditMe ? CREDITME_PATH : INTRONOTICE_PATH;
  options.directory = dir.Path();
  options.unprivileged = c.unprivileged;
  PtySession term;
  ASSERT_TRUE(term.Start(options));
  if (c.unprivileged) {
    ASSERT_EQ(term.ChildUid(), e2e::kNobodyUid);
  }

  std::string shown;
  long peakKib = -1;
  int expectedStatus = 0;
  if (program == Program::kCreditMe) {
    if (c.creditMeStops) {
      expectedStatus = 5;
      ASSERT_TRUE(term.WaitForExit());
      EXPECT_EQ(term.Raw().find("THIS PROGRAM"), std::string::npos) << "nothing is shown before the stop";
      EXPECT_EQ(term.Raw().find("Your full name"), std::string::npos);
      shown = "nothing";
    } else {
      expectedStatus = 255;
      ASSERT_TRUE(creditme::WaitForEntryScreen(term));
      ASSERT_TRUE(term.WaitUntil(
          [&] {
            return term.Cursor() == std::pair{creditme::kValueColumn, 10};
          },
          "the cursor at the first prompt"));
      EXPECT_TRUE(creditme::YellowOnBlue(term));
      EXPECT_EQ(term.Title(), "");
      EXPECT_TRUE(term.OnAlternateScreen());
      peakKib = term.PeakMemoryKib();
      shown = "entry screen";
      ASSERT_TRUE(term.Send("\x03"));  // Ctrl-Break: SPONSOR stays as it was
      ASSERT_TRUE(term.WaitForExit());
    }
  } else {
    expectedStatus = c.noticeStatus;
    ASSERT_TRUE(WaitForScreen(term, NoticeScreen(c.noticeRows), c.timeout));
    EXPECT_TRUE(term.DefaultColours()) << "the notice sets no colours, and SPONSOR none either";
    EXPECT_EQ(term.Title(), "");
    EXPECT_TRUE(term.OnAlternateScreen());
    EXPECT_FALSE(term.Ended()) << "the notice waits for a key";
    EXPECT_EQ(term.Raw().find("Runtime error"), std::string::npos) << "a stop comes only after the key";
    peakKib = term.PeakMemoryKib();
    shown = c.noticeRows == kPlaceholderRows ? "placeholders" : "SPONSOR's values as glyphs";
    ASSERT_TRUE(term.Send("q"));
    ASSERT_TRUE(term.WaitForExit(c.timeout));
  }

  EXPECT_TRUE(term.ExitedWith(expectedStatus));
  if (expectedStatus == 5) {
    EXPECT_NE(term.ScreenText().find("Runtime error 005 at "), std::string::npos) << term.Describe();
  }
  if (shown != "nothing") {
    EXPECT_GT(peakKib, 0) << "no VmHWM for the program";
    EXPECT_LT(peakKib, kMemoryBoundKib) << "peak resident memory, KiB";
  }
  if (c.noticeRows != ValueRows(kSecretValues)) {
    EXPECT_EQ(term.Raw().find("Secret"), std::string::npos) << "what SPONSOR leads to is never shown";
  }
  EXPECT_EQ(term.Title(), "");
  EXPECT_TRUE(term.TerminalRestored());
  EXPECT_TRUE(e2e::OnlyTextAndEscapes(term.Raw()));

  const auto after = Listing(dir.Path());
  if (program == Program::kIntroNotice && c.writtenBack) {
    struct stat status {};
    ASSERT_EQ(lstat((dir / "SPONSOR").c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(e2e::ReadFileBytes(dir / "SPONSOR"), *c.writtenBack);
    EXPECT_EQ(after.size(), 1U) << "nothing but SPONSOR is left";
  } else {
    EXPECT_EQ(after, before) << "nothing in the directory may change";
  }
  const bool elsewhereChanges = program == Program::kIntroNotice && c.elsewhereAfter;
  if (elsewhereChanges) {
    struct stat sponsor {};
    struct stat secret {};
    ASSERT_EQ(lstat((dir / "SPONSOR").c_str(), &sponsor), 0);
    ASSERT_EQ(lstat((elsewhere / "secret").c_str(), &secret), 0);
    EXPECT_EQ(sponsor.st_ino, secret.st_ino) << "the two names must stay one file";
    EXPECT_EQ(e2e::ReadFileBytes(elsewhere / "secret"), *c.elsewhereAfter);
  } else {
    EXPECT_EQ(Listing(elsewhere.Path()), elsewhereBefore) << "nothing elsewhere may be made or changed";
    EXPECT_EQ(e2e::ReadFileBytes(elsewhere / "secret"), kSecret);
  }

  std::ostringstream outcome;
  outcome << "shown: " << shown << "; " << StatusText(term);
  if (peakKib >= 0) outcome << "; peak " << peakKib << " KiB";
  outcome << "; " << Left(before, after, dir.Path());
  if (elsewhereChanges) {
    outcome << "; elsewhere the same file, written back";
  } else {
    outcome << (Listing(elsewhere.Path()) == elsewhereBefore ? "; elsewhere unchanged" : "; elsewhere CHANGED");
  }
  ReportOutcome(c, program, outcome.str());
}

INSTANTIATE_TEST_SUITE_P(hostile, HostileSponsor,
                         testing::Combine(testing::ValuesIn(SponsorCases()),
                                          testing::Values(Program::kCreditMe, Program::kIntroNotice)),
                         [](const testing::TestParamInfo<std::tuple<SponsorCase, Program>>& param) {
                           return std::string(std::get<0>(param.param).name) +
                                  (std::get<1>(param.param) == Program::kCreditMe ? "_creditme" : "_intronotice");
                         });

// --- Held in the read of a huge SPONSOR ---

// Pieces of data without a CR, with holes between them: 10 GiB in all.
constexpr int kHeldPieces = 40;
constexpr off_t kHeldStride = off_t{256} << 20;
// How long strace holds each look for the next data (two calls a piece):
// the first line then takes some 20 s to read, far longer than any wait
// here, and each hold ends well within one.
constexpr int kHoldMicroseconds = 250000;

void HeldSponsor(const ScratchDirectory& dir) {
  const int fd = open((dir / "SPONSOR").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  for (int i = 0; i < kHeldPieces; ++i) {
    ASSERT_EQ(pwrite(fd, "A", 1, i * kHeldStride), 1) << std::strerror(errno);
  }
  ASSERT_EQ(ftruncate(fd, kHeldPieces * kHeldStride), 0) << std::strerror(errno);
  ASSERT_EQ(close(fd), 0);
}

// The program that strace runs, once it runs.
// The child of strace that runs `program`: strace first forks a child of
// its own, to try out ptrace, and that one may still be listed.
pid_t Tracee(pid_t strace, const std::string& program) {
  std::ifstream children("/proc/" + std::to_string(strace) + "/task/" + std::to_string(strace) + "/children");
  for (pid_t child = -1; children >> child;) {
    std::error_code error;
    if (std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe", error) == program) return child;
  }
  return -1;
}

testing::AssertionResult Signal(pid_t pid, int signal) {
  if (kill(pid, signal) == 0) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "kill " << pid << ": " << std::strerror(errno);
}

struct HeldEnding {
  const char* name;
  // What the user or the system does while the program reads.
  std::function<testing::AssertionResult(PtySession& term, pid_t program)> act;
  // How the program, and with it strace, has ended.
  std::function<testing::AssertionResult(const PtySession& term)> ended;
};

void PrintTo(const HeldEnding& c, std::ostream* out) { *out << c.name; }

std::vector<HeldEnding> HeldEndings() {
  const auto bySignal = [](int signal) {
    return [signal](PtySession&, pid_t program) { return Signal(program, signal); };
  };
  const auto endedBy = [](int signal) { return [signal](const PtySession& term) { return term.KilledBy(signal); }; };
  return {
      {"Sigterm", bySignal(SIGTERM), endedBy(SIGTERM)},
      {"Sighup", bySignal(SIGHUP), endedBy(SIGHUP)},
      // The break before the write-back ends the program, as after any
      // console write, with SPONSOR as it was.
      {"CtrlC", [](PtySession& term, pid_t) { return term.Send("\x03"); },
       [](const PtySession& term) {
         if (auto r = term.ExitedWith(255); !r) return r;
         if (term.ScreenText().find("^C") == std::string::npos) return testing::AssertionFailure() << "no ^C echoed";
         return testing::AssertionSuccess();
       }},
      // Suspended in the read: the terminal is given back while stopped, and
      // taken again with the request on it once continued.
      {"CtrlZThenContinueThenSigterm",
       [](PtySession& term, pid_t program) {
         if (auto r = term.Send("\x1a"); !r) return r;
         if (auto r = term.WaitUntil([&] { return static_cast<bool>(term.TerminalRestored()); },
                                     "the terminal given back while stopped");
             !r)
           return r;
         if (auto r = Signal(program, SIGCONT); !r) return r;
         if (auto r = term.WaitUntil([&] { return term.OnAlternateScreen(); }, "the terminal taken again"); !r)
           return r;
         const auto& request = screen_texts::kNoticeTexts[2];
         if (auto r = term.WaitForText(request.text, request.column, request.row); !r) return r;
         return Signal(program, SIGTERM);
       },
       endedBy(SIGTERM)},
  };
}

class HeldInTheRead : public testing::TestWithParam<HeldEnding> {};

TEST_P(HeldInTheRead, ShowsTheRequestFirstAndEndsPromptlyWithSponsorUnchanged) {
  const HeldEnding& c = GetParam();
  ASSERT_EQ(access(e2e::kStracePath, X_OK), 0) << e2e::kStracePath << " (scripts/install-test-deps installs strace)";
  ScratchDirectory dir;
  ASSERT_NO_FATAL_FAILURE(HeldSponsor(dir));
  const auto before = Listing(dir.Path());

  e2e::ProgramOptions options;
  options.program = INTRONOTICE_PATH;
  options.directory = dir.Path();
  // Ctrl-C and Ctrl-Z are for the program: strace neither ends nor stops.
  options = e2e::UnderStrace(options, {"--interruptible=never_tstp", "-o", "/dev/null", "-e", "trace=lseek", "-e",
                                       "inject=lseek:delay_enter=" + std::to_string(kHoldMicroseconds)});
  PtySession term;
  ASSERT_TRUE(term.Start(options));
  pid_t program = -1;
  ASSERT_TRUE(term.WaitUntil(
      [&] {
        program = Tracee(term.Pid(), INTRONOTICE_PATH);
        return program > 0;
      },
      "strace to start the program"));

  // The request is on the terminal while SPONSOR is still being read.
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& request = screen_texts::kNoticeTexts[i];
    ASSERT_TRUE(term.WaitForText(request.text, request.column, request.row));
  }
  EXPECT_EQ(term.Row(11), "") << "the rest of the notice comes only after the read";

  ASSERT_TRUE(c.act(term, program));
  ASSERT_TRUE(term.WaitForExit());
  EXPECT_TRUE(c.ended(term));
  EXPECT_TRUE(term.TerminalRestored());
  EXPECT_EQ(term.Raw().find("YOUR INITRODUCING USER IS:"), std::string::npos) << "ended before the read was done";
  EXPECT_EQ(Listing(dir.Path()), before) << "SPONSOR is left as it was";
}

INSTANTIATE_TEST_SUITE_P(hostile, HeldInTheRead, testing::ValuesIn(HeldEndings()),
                         [](const testing::TestParamInfo<HeldEnding>& param) { return std::string(param.param.name); });

}  // namespace
