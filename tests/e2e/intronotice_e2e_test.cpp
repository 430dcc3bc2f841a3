// INTRONOTICE run as a user would run it: in a terminal, each run in a
// directory of its own.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "intronotice_screens.h"
#include "pty_harness.h"
#include "tests/support/screen_texts.h"

namespace {

using e2e::BreakWithKeysTypedAhead;
using e2e::ProgramOptions;
using e2e::PtySession;
using e2e::ReadFileBytes;
using e2e::WriteFileBytes;
using test_support::ScratchDirectory;

using intronotice::kPlaceholders;
using intronotice::NoticeScreen;
using intronotice::Options;
using intronotice::ValueRows;
using intronotice::Values;
using intronotice::WaitForNotice;
using intronotice::WaitForScreen;
using screen_texts::kNoticeTexts;

// The file as the program writes it back: the four values, then four
// empty lines, each ended by CR LF.
std::string WrittenBack(const Values& values) {
  std::string out;
  for (const std::string& value : values) out += value + "\r\n";
  return out + "\r\n\r\n\r\n\r\n";
}

// Runs the notice inside a shell that afterwards reads one byte from the
// terminal, as the product started next would, and shows it in hex after
// "next reader got:" (nothing when no byte comes within two seconds). The
// shell ends with the notice's status and puts the modes back as it found
// them.
constexpr const char* kNextReaderScript =
    "saved=$(stty -g); \"$0\"; status=$?; stty -icanon -echo min 0 time 20; "
    "printf 'next reader got:'; head -c 1 | od -An -tx1; echo; stty \"$saved\"; exit $status";

ProgramOptions WithNextReader(ProgramOptions options) {
  return e2e::ThroughShell(std::move(options), kNextReaderScript);
}

TEST(IntroNotice, WithoutSponsorShowsThePlaceholdersAndWritesThemBack) {
  ScratchDirectory dir;
  PtySession term;
  ASSERT_TRUE(term.Start(Options(dir)));
  ASSERT_TRUE(WaitForNotice(term, kPlaceholders));
  EXPECT_TRUE(term.DefaultColours()) << "the notice sets no colours";
  EXPECT_TRUE(term.OnAlternateScreen());
  EXPECT_EQ(term.Cursor(), std::pair(33, 23)) << "the cursor waits after the prompt";
  EXPECT_FALSE(term.Ended()) << "the notice waits for a key";
  EXPECT_TRUE(e2e::SnapshotDirectory(dir.Path()).empty()) << "nothing is written before the key";

  ASSERT_TRUE(term.Send("q"));
  ASSERT_TRUE(term.WaitForExit());
  EXPECT_TRUE(term.ExitedWith(0));
  EXPECT_EQ(ReadFileBytes(dir / "SPONSOR"), WrittenBack(kPlaceholders));
  const auto entries = e2e::SnapshotDirectory(dir.Path());
  EXPECT_EQ(entries.size(), 1U) << "no temporary file is left";
  EXPECT_EQ(entries.count("SPONSOR"), 1U);
  EXPECT_TRUE(term.TerminalRestored());
  EXPECT_EQ(term.ModesAfter(), term.ModesBefore());
  EXPECT_EQ(term.ScreenText().find("ENTER YOUR"), std::string::npos) << "the notice went with the alternate screen";
  EXPECT_TRUE(e2e::OnlyTextAndEscapes(term.Raw()));
}

// A distinct character at each position, so that a cut or a shift shows.
std::string Pattern(std::size_t length) {
  static constexpr std::string_view kChars = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string out;
  for (std::size_t i = 0; i < length; ++i) out += kChars[i % kChars.size()];
  return out;
}

struct ShapeCase {
  const char* name;
  std::string file;
  intronotice::Rows rows;  // rows 13 and below, whole
  std::string written;
};

std::vector<ShapeCase> ShapeCases() {
  std::vector<ShapeCase> cases;
  cases.push_back({"ZeroBytes", "", {}, WrittenBack({"", "", "", ""})});
  cases.push_back({"TwoLines", "Ann Example\r\n4 Pine Way\r\n", ValueRows({"Ann Example", "4 Pine Way", "", ""}),
                   WrittenBack({"Ann Example", "4 Pine Way", "", ""})});
  {
    std::string file;
    for (int i = 1; i <= 10; ++i) file += "Line " + std::to_string(i) + "\r\n";
    const Values first = {"Line 1", "Line 2", "Line 3", "Line 4"};
    cases.push_back({"TenLines", file, ValueRows(first), WrittenBack(first)});
  }
  {
    // Lines ended by LF alone are all one value; a value from the file
    // shows each LF as its glyph, on the value's own row.
    const std::string file = "Name\nStreet\nCity\n";
    cases.push_back({"LinesEndedByLineFeedAlone",
                     file,
                     {{13, "   Name\u25D9Street\u25D9City\u25D9"}},
                     WrittenBack({file, "", "", ""})});
  }
  {
    // The first 255 characters are kept, the rest of the line is skipped
    // and the next line is the next value; each later value overwrites the
    // continuation from column 4 of its row.
    const std::string line = Pattern(300);
    const std::string value = line.substr(0, 255);
    cases.push_back({"LineOf300Characters",
                     line + "\r\nB\r\nC\r\nD\r\n",
                     {{13, "   " + value.substr(0, 77)},
                      {14, value.substr(77, 3) + "B" + value.substr(81, 76)},
                      {15, value.substr(157, 3) + "C" + value.substr(161, 76)},
                      {16, value.substr(237, 3) + "D" + value.substr(241)}},
                     WrittenBack({value, "B", "C", "D"})});
  }
  cases.push_back({"CtrlZEndsTheFile", "Name\r\nStr\032eet\r\nCity\r\nPhone\r\n", ValueRows({"Name", "Str", "", ""}),
                   WrittenBack({"Name", "Str", "", ""})});
  // A CR alone ends a line; only one LF after a CR goes with it; the last
  // line needs no end.
  // The third value starts with the LF, shown as its glyph.
  cases.push_back({"CrAloneAndCrLfLf", "A\rB\r\n\nC\r\nD", ValueRows({"A", "B", "\u25D9C", "D"}),
                   WrittenBack({"A", "B", "\nC", "D"})});
  return cases;
}

void PrintTo(const ShapeCase& c, std::ostream* out) { *out << c.name; }

class SponsorShape : public testing::TestWithParam<ShapeCase> {};

TEST_P(SponsorShape, ShowsItsValuesAndWritesThemBack) {
  const ShapeCase& c = GetParam();
  ScratchDirectory dir;
  WriteFileBytes(dir / "SPONSOR", c.file);
  {
    PtySession term;
    ASSERT_TRUE(term.Start(Options(dir)));
    ASSERT_TRUE(WaitForScreen(term, NoticeScreen(c.rows)));
    ASSERT_TRUE(term.Send(" "));
    ASSERT_TRUE(term.WaitForExit());
    EXPECT_TRUE(term.ExitedWith(0));
    EXPECT_TRUE(e2e::OnlyTextAndEscapes(term.Raw()));
  }
  EXPECT_EQ(ReadFileBytes(dir / "SPONSOR"), c.written);
  EXPECT_EQ(e2e::SnapshotDirectory(dir.Path()).size(), 1U) << "no temporary file is left";

  // Its own output read again is written again byte for byte.
  PtySession again;
  ASSERT_TRUE(again.Start(Options(dir)));
  ASSERT_TRUE(again.WaitForText(kNoticeTexts.back().text, 4, 23));
  ASSERT_TRUE(again.Send(" "));
  ASSERT_TRUE(again.WaitForExit());
  EXPECT_TRUE(again.ExitedWith(0));
  EXPECT_EQ(ReadFileBytes(dir / "SPONSOR"), c.written);
}

INSTANTIATE_TEST_SUITE_P(IntroNotice, SponsorShape, testing::ValuesIn(ShapeCases()),
                         [](const testing::TestParamInfo<ShapeCase>& param) { return param.param.name; });

// Bytes of SPONSOR that a terminal would take as control sequences are
// drawn as glyphs: the title is not changed, nothing is cleared, and the
// bytes are written back as they were.
TEST(IntroNotice, HostileBytesInSponsorAreDrawnAsGlyphs) {
  ScratchDirectory dir;
  const std::string file =
      std::string("Evil\x1b]0;pwned\x07Name\r\n\x1b[2JStreet\r\nNUL") + '\0' + "Byte\xFF\r\n\x1b[31mRed\r\n";
  WriteFileBytes(dir / "SPONSOR", file);
  PtySession term;
  ASSERT_TRUE(term.Start(Options(dir)));
  ASSERT_TRUE(WaitForScreen(term, NoticeScreen({
                                      {13, "   Evil\xE2\x86\x90]0;pwned\xE2\x80\xA2Name"},  // ← and •
                                      {14, "   \xE2\x86\x90[2JStreet"},
                                      {15, "   NUL Byte\xC2\xA0"},  // code 0 a blank, 0xFF a no-break space
                                      {16, "   \xE2\x86\x90[31mRed"},
                                  })));
  EXPECT_EQ(term.Title(), "") << "the title must not change";
  EXPECT_TRUE(term.DefaultColours());
  EXPECT_TRUE(e2e::OnlyTextAndEscapes(term.Raw()));
  EXPECT_EQ(term.Raw().find("\x1b]0;pwned"), std::string::npos);
  EXPECT_EQ(term.Raw().find("\x1b[2JStreet"), std::string::npos);

  ASSERT_TRUE(term.Send("q"));
  ASSERT_TRUE(term.WaitForExit());
  EXPECT_TRUE(term.ExitedWith(0));
  EXPECT_EQ(term.Title(), "");
  EXPECT_EQ(ReadFileBytes(dir / "SPONSOR"), file + "\r\n\r\n\r\n\r\n");
  EXPECT_TRUE(term.TerminalRestored());
}

TEST(IntroNotice, LeavesTheKeyForTheNextReader) {
  ScratchDirectory dir;
  PtySession term;
  ASSERT_TRUE(term.Start(WithNextReader(Options(dir))));
  ASSERT_TRUE(WaitForNotice(term, kPlaceholders));
  ASSERT_TRUE(term.Send("q"));
  ASSERT_TRUE(term.WaitForTextAnywhere("next reader got: 71"));  // 'q'
  ASSERT_TRUE(term.WaitForExit());
  EXPECT_TRUE(term.ExitedWith(0));
  EXPECT_EQ(ReadFileBytes(dir / "SPONSOR"), WrittenBack(kPlaceholders));
}

// Ctrl-Break, typed or as SIGINT, ends the wait as a key does; SPONSOR is
// still written back, then the program ends with 255 and "^C" stays to be
// seen on the restored terminal.
struct BreakCase {
  const char* name;
  std::function<testing::AssertionResult(PtySession&)> press;
};

const BreakCase kBreakCases[] = {
    {"CtrlC", [](PtySession& term) { return term.Send("\x03"); }},
    {"Sigint", [](PtySession& term) { return term.Kill(SIGINT); }},
};

void PrintTo(const BreakCase& c, std::ostream* out) { *out << c.name; }

class CtrlBreak : public testing::TestWithParam<BreakCase> {};

TEST_P(CtrlBreak, EndsTheWaitWritesBackAndExitsWith255) {
  ScratchDirectory dir;
  const Values values = {"Bea Break", "7 Stop St", "Haltville", "555-0111"};
  std::string record;
  for (const std::string& value : values) record += value + "\r\n";
  WriteFileBytes(dir / "SPONSOR", record);
  PtySession term;
  ASSERT_TRUE(term.Start(Options(dir)));
  ASSERT_TRUE(WaitForNotice(term, values));
  ASSERT_TRUE(GetParam().press(term));
  ASSERT_TRUE(term.WaitForExit());

  EXPECT_TRUE(term.ExitedWith(255));
  EXPECT_EQ(ReadFileBytes(dir / "SPONSOR"), WrittenBack(values));
  EXPECT_EQ(e2e::SnapshotDirectory(dir.Path()).size(), 1U) << "no temporary file is left";
  EXPECT_FALSE(term.OnAlternateScreen());
  EXPECT_NE(term.ScreenText().find("^C"), std::string::npos) << term.Describe();
  EXPECT_TRUE(term.TerminalRestored());
  EXPECT_EQ(term.ModesAfter(), term.ModesBefore());
}

INSTANTIATE_TEST_SUITE_P(IntroNotice, CtrlBreak, testing::ValuesIn(kBreakCases),
                         [](const testing::TestParamInfo<BreakCase>& param) { return param.param.name; });

// The key the notice waits for stays for the next program, but not after
// Ctrl-Break: keys typed after it, which the notice never read, go with it.
// The notice is stopped while they arrive, so that it cannot end first.
TEST(IntroNotice, CtrlBreakDiscardsTheKeysTypedAhead) {
  ScratchDirectory dir;
  PtySession term;
  ASSERT_TRUE(term.Start(Options(dir)));
  ASSERT_TRUE(WaitForNotice(term, kPlaceholders));
  ASSERT_TRUE(BreakWithKeysTypedAhead(term, "rm -rf ~\r"));
  ASSERT_TRUE(term.WaitForExit());

  EXPECT_TRUE(term.ExitedWith(255));
  EXPECT_EQ(term.TakeWaitingInput(), "");
  EXPECT_EQ(ReadFileBytes(dir / "SPONSOR"), WrittenBack(kPlaceholders));
  EXPECT_TRUE(term.TerminalRestored());
}

// Ctrl-C throws the input queue away: the key that woke the wait may be
// gone by the time the program looks how many wait. strace holds that look
// at its entry, and the break comes meanwhile: a readable terminal with an
// empty queue is no end of input, and the break ends the run as a key
// would, with SPONSOR written back.
TEST(IntroNotice, CtrlBreakBetweenTheWakeAndTheLookAtTheQueue) {
  ScratchDirectory dir;
  const std::string log = dir / "strace.log";
  // Signals are blocked in strace itself, so that the break reaches only
  // the program.
  const auto underStrace = [&](std::vector<std::string> tracing) {
    tracing.insert(tracing.begin(), {"-I4", "-o", log, "-e", "trace=ioctl,poll"});
    return e2e::UnderStrace(Options(dir), std::move(tracing));
  };
  // The terminal calls before the wait go unheld: a clean run counts them.
  std::size_t beforeWait = 0;
  {
    PtySession clean;
    ASSERT_TRUE(clean.Start(underStrace({})));
    ASSERT_TRUE(WaitForNotice(clean, kPlaceholders));
    ASSERT_TRUE(
        clean.WaitUntil([&] { return ReadFileBytes(log).find("poll(") != std::string::npos; }, "the wait for the key"));
    const std::string text = ReadFileBytes(log);
    for (std::size_t at = text.find("ioctl("); at < text.find("poll("); at = text.find("ioctl(", at + 1)) ++beforeWait;
    ASSERT_TRUE(clean.Send("q"));
    ASSERT_TRUE(clean.WaitForExit());
  }
  std::filesystem::remove(dir / "SPONSOR");
  std::filesystem::remove(log);

  PtySession term;
  ASSERT_TRUE(
      term.Start(underStrace({"-e", "inject=ioctl:delay_enter=300000:when=" + std::to_string(beforeWait + 1) + "+"})));
  ASSERT_TRUE(WaitForNotice(term, kPlaceholders));
  ASSERT_TRUE(term.Send("q"));
  ASSERT_TRUE(term.WaitUntil(
      [&] {
        // The log's last line, unfinished.
        const std::string text = ReadFileBytes(log);
        const std::size_t lineEnd = text.rfind('\n');
        const std::size_t lastLine = lineEnd == std::string::npos ? 0 : lineEnd + 1;
        return lastLine < text.size() && text.compare(lastLine, 17, "ioctl(0, FIONREAD") == 0;
      },
      "the look at the queue held"));
  ASSERT_TRUE(term.Send("\x03"));
  ASSERT_TRUE(term.WaitForExit());

  EXPECT_TRUE(term.ExitedWith(255));
  EXPECT_EQ(ReadFileBytes(dir / "SPONSOR"), WrittenBack(kPlaceholders));
  EXPECT_NE(term.ScreenText().find("^C"), std::string::npos) << term.Describe();
  EXPECT_EQ(term.ScreenText().find("Runtime error"), std::string::npos) << term.Describe();
  EXPECT_TRUE(term.TerminalRestored());
}

// A SPONSOR that cannot be used shows the placeholders; after the key the
// program stops with run-time error 5, changes nothing, and still leaves
// the key unread.
struct UnusableCase {
  const char* name;
  bool unprivileged;
  std::function<void(const ScratchDirectory&)> prepare;
};

const std::string kSecret = "Secret Name\r\nSecret Street\r\nSecret City\r\nSecret Phone\r\n";

const UnusableCase kUnusableCases[] = {
    {"ReadOnlyFileAsNobody", true,
     [](const ScratchDirectory& dir) {
       dir.GiveToNobody();
       WriteFileBytes(dir / "SPONSOR", kSecret, 0444);
       ASSERT_EQ(chown((dir / "SPONSOR").c_str(), e2e::kNobodyUid, e2e::kNobodyGid), 0);
       ASSERT_EQ(e2e::WriteErrnoAsNobody(dir / "SPONSOR"), EACCES) << "SPONSOR must be unwritable for nobody";
       ASSERT_EQ(e2e::WriteErrnoAsNobody(dir / "probe", true), 0) << "only the file may refuse, not the directory";
     }},
    {"LinkToAFile", false,
     [](const ScratchDirectory& dir) {
       WriteFileBytes(dir / "target", kSecret);
       ASSERT_EQ(symlink("target", (dir / "SPONSOR").c_str()), 0);
     }},
    {"Fifo", false, [](const ScratchDirectory& dir) { ASSERT_EQ(mkfifo((dir / "SPONSOR").c_str(), 0666), 0); }},
    {"Directory", false,
     [](const ScratchDirectory& dir) {
       ASSERT_EQ(mkdir((dir / "SPONSOR").c_str(), 0755), 0);
       WriteFileBytes(dir / "SPONSOR/inside", kSecret);
     }},
    {"CharacterDevice", false,
     [](const ScratchDirectory& dir) {
       if (mknod((dir / "SPONSOR").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
         GTEST_SKIP() << "no device node can be made here: " << std::strerror(errno);
       }
     }},
};

void PrintTo(const UnusableCase& c, std::ostream* out) { *out << c.name; }

class UnusableSponsor : public testing::TestWithParam<UnusableCase> {};

TEST_P(UnusableSponsor, ShowsPlaceholdersThenStopsWithRunTimeError5) {
  const UnusableCase& c = GetParam();
  ScratchDirectory dir;
  ASSERT_NO_FATAL_FAILURE(c.prepare(dir));
  if (IsSkipped()) return;
  const auto before = e2e::SnapshotDirectory(dir.Path());

  ProgramOptions options = WithNextReader(Options(dir));
  options.unprivileged = c.unprivileged;
  PtySession term;
  ASSERT_TRUE(term.Start(options));
  if (c.unprivileged) {
    ASSERT_EQ(term.ChildUid(), e2e::kNobodyUid);
  }
  ASSERT_TRUE(WaitForNotice(term, kPlaceholders));
  EXPECT_EQ(term.Raw().find("Runtime error"), std::string::npos) << "the stop comes only after the key";
  ASSERT_TRUE(term.Send("q"));
  ASSERT_TRUE(term.WaitForTextAnywhere("next reader got: 71"));
  ASSERT_TRUE(term.WaitForExit());

  EXPECT_TRUE(term.ExitedWith(5));
  EXPECT_NE(term.ScreenText().find("Runtime error 005 at "), std::string::npos) << term.Describe();
  EXPECT_EQ(term.Raw().find("Secret"), std::string::npos) << "what SPONSOR leads to is never shown";
  EXPECT_EQ(e2e::SnapshotDirectory(dir.Path()), before);
  EXPECT_FALSE(term.OnAlternateScreen());
}

INSTANTIATE_TEST_SUITE_P(IntroNotice, UnusableSponsor, testing::ValuesIn(kUnusableCases),
                         [](const testing::TestParamInfo<UnusableCase>& param) { return param.param.name; });

// User plus system CPU time of a process so far, from /proc/PID/stat.
std::chrono::milliseconds CpuTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The fields after the command name, which is in parentheses and may hold blanks.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 14) ticks += std::stoll(field);  // utime, stime
  }
  return std::chrono::milliseconds(ticks * 1000 / sysconf(_SC_CLK_TCK));
}

// While it waits for the key the program sleeps: over a second and a half
// it uses next to no CPU time and sends nothing.
TEST(IntroNotice, WaitsForTheKeyWithoutBusyLooping) {
  ScratchDirectory dir;
  PtySession term;
  ASSERT_TRUE(term.Start(Options(dir)));
  ASSERT_TRUE(WaitForNotice(term, kPlaceholders));
  const auto cpuBefore = CpuTime(term.Pid());
  const std::size_t bytesBefore = term.BytesReceived();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  while (std::chrono::steady_clock::now() < until && !term.Ended()) term.Pump(e2e::Timeout{100});
  ASSERT_FALSE(term.Ended()) << term.Describe();
  const auto used = CpuTime(term.Pid()) - cpuBefore;
  EXPECT_LT(used.count(), 100) << "CPU time used while waiting, in ms";
  EXPECT_EQ(term.BytesReceived(), bytesBefore) << "nothing is drawn while nothing changes";

  ASSERT_TRUE(term.Send("q"));
  ASSERT_TRUE(term.WaitForExit());
  EXPECT_TRUE(term.ExitedWith(0));
}

// A resize while waiting draws the notice again: larger, it keeps its
// place at the top left; smaller, the part that fits; back at 80x25 it is
// whole again, which only a new drawing can give after the cut.
TEST(IntroNotice, ResizeWhileWaitingRedrawsTheNotice) {
  ScratchDirectory dir;
  PtySession term;
  ASSERT_TRUE(term.Start(Options(dir)));
  ASSERT_TRUE(WaitForNotice(term, kPlaceholders));
  const std::vector<std::string> notice = NoticeScreen(ValueRows(kPlaceholders));

  std::size_t bytes = term.BytesReceived();
  ASSERT_TRUE(term.Resize(100, 30));
  ASSERT_TRUE(term.WaitUntil([&] { return term.BytesReceived() > bytes; }, "a new drawing at 100x30"));
  ASSERT_TRUE(WaitForScreen(term, [&] {
    std::vector<std::string> rows = notice;
    rows.resize(30);
    return rows;
  }()));

  ASSERT_TRUE(term.Resize(40, 12));
  // What fits of each text in 40 columns from column 4.
  for (const std::size_t k : {0U, 3U}) {
    const screen_texts::Placed& placed = kNoticeTexts[k];
    ASSERT_TRUE(term.WaitForText(placed.text.substr(0, 37), placed.column, placed.row));
  }

  bytes = term.BytesReceived();
  ASSERT_TRUE(term.Resize(80, 25));
  ASSERT_TRUE(term.WaitUntil([&] { return term.BytesReceived() > bytes; }, "a new drawing at 80x25"));
  ASSERT_TRUE(WaitForScreen(term, notice));
  EXPECT_EQ(term.Cursor(), std::pair(33, 23));

  ASSERT_TRUE(term.Send("q"));
  ASSERT_TRUE(term.WaitForExit());
  EXPECT_TRUE(term.ExitedWith(0));
  EXPECT_EQ(ReadFileBytes(dir / "SPONSOR"), WrittenBack(kPlaceholders));
  EXPECT_TRUE(term.TerminalRestored());
}

}  // namespace
