// The kit's benchmark. Runs CREDITME and INTRONOTICE in a pseudo-terminal
// beside a single-write program (the limit) and, when asked, dialog and
// whiptail; prints each scenario's figures beside their targets and writes
// them into the docs' performance page. It reports; it does not pass or
// fail.
#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "bench/report.h"
#include "tests/support/scratch_directory.h"

namespace fs = std::filesystem;

namespace {

using bench::Context;
using bench::Options;
using bench::Section;

struct Scenario {
  const char* name;
  Section (*run)(const Context&);
};

// The order here is the order of running and of the sections handed to the report. The names are
// what --only accepts; main also compares against "long-line" and the usage text lists them all,
// so a renamed scenario must be changed in those places too.
constexpr Scenario kScenarios[] = {
    {"screens", bench::ScreenBytes},
    {"keys", bench::Keystrokes},
    {"timed", bench::TimedRuns},
    {"instructions", bench::Instructions},
    {"waiting", bench::WaitingForAKey},
    {"long-line", bench::LongLine},
    {"paste", bench::Paste},
    {"end", bench::RunEnd},
};

// Leaves through std::exit, which runs no destructors of locals. That costs nothing while only
// Parse calls it, before main has made the scratch directories.
[[noreturn]] void Usage(int status = 2) {
  std::fprintf(status == 0 ? stdout : stderr,
               "usage: kit-bench [--creditme PATH] [--intronotice PATH] [--limit PATH] [--limit-shared PATH]\n"
               "                 [--runs N] [--key-runs N] [--end-runs N] [--big-mib N] [--big-runs N] [--no-big]\n"
               "                 [--compare [--dialog PATH] [--whiptail PATH]] [--work DIR] [--doc PAGE]\n"
               "                 [--only SCENARIO]...\n"
               "scenarios: screens keys timed instructions waiting long-line paste end\n"
               "--compare runs dialog and whiptail beside the kit; --doc replaces the page's generated part\n"
               "(not with --only).\n");
  std::exit(status);
}

Options Parse(int argc, char** argv) {
  Options o;
  // Both maps point into the local o, so they serve only until the return.
  const std::map<std::string, std::string*> paths = {{"--creditme", &o.creditme}, {"--intronotice", &o.intronotice},
                                                     {"--limit", &o.limit},       {"--limit-shared", &o.limitShared},
                                                     {"--dialog", &o.dialog},     {"--whiptail", &o.whiptail},
                                                     {"--work", &o.work},         {"--doc", &o.doc}};
  // Each count with its least value.
  const std::map<std::string, std::pair<int*, int>> counts = {{"--runs", {&o.runs, 5}},
                                                              {"--key-runs", {&o.keyRuns, 1}},
                                                              {"--end-runs", {&o.endRuns, 1}},
                                                              {"--big-runs", {&o.bigRuns, 1}}};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool valued = paths.count(a) > 0 || counts.count(a) > 0 || a == "--big-mib" || a == "--only";
    // Guarantees that each argv[++i] below has an argument to take. That argument is taken
    // whatever it looks like: "--doc --compare" names a page called --compare.
    if (valued && i + 1 >= argc) Usage();
    if (paths.count(a) > 0) {
      *paths.at(a) = argv[++i];
    } else if (counts.count(a) > 0) {
      *counts.at(a).first = std::max(counts.at(a).second, static_cast<int>(std::strtol(argv[++i], nullptr, 10)));
    } else if (a == "--big-mib") {
      // The shift turns MiB into bytes: 1024 gives 1073741824, the default.
      o.bigBytes = std::strtoull(argv[++i], nullptr, 10) << 20;
    } else if (a == "--only") {
      const std::string name = argv[++i];
      // A misspelt name stops here with the usage text, instead of matching nothing in main and
      // giving a report without sections.
      if (std::none_of(std::begin(kScenarios), std::end(kScenarios),
                       [&name](const Scenario& s) { return name == s.name; })) {
        Usage();
      }
      o.only.push_back(name);
    } else if (a == "--no-big") {
      o.big = false;
    } else if (a == "--compare") {
      o.compare = true;
    } else {
      Usage(a == "--help" ? 0 : 2);
    }
  }
  return o;
}

std::string FileSystemOf(const std::string& path) {
  struct statfs info {};
  // A failed call and a type not listed below both come out as "disk".
  if (statfs(path.c_str(), &info) != 0) return "disk";
  switch (info.f_type) {
    case TMPFS_MAGIC:
      return "tmpfs";
    case EXT4_SUPER_MAGIC:
      return "ext4";
    case BTRFS_SUPER_MAGIC:
      return "btrfs";
    case XFS_SUPER_MAGIC:
      return "xfs";
    case OVERLAYFS_SUPER_MAGIC:
      return "overlayfs";
    default:
      return "disk";
  }
}

}  // namespace

int main(int argc, char** argv) {
  Context c;
  c.o = Parse(argc, argv);
  // Pointers into c.o, so that the absolute path found in the loop replaces the option itself.
  // Each run starts in a scratch directory, where a relative path such as build-run/creditme would
  // no longer lead to the program.
  std::vector<std::string*> programs = {&c.o.creditme, &c.o.intronotice, &c.o.limit, &c.o.limitShared};
  if (c.o.compare) programs.insert(programs.end(), {&c.o.dialog, &c.o.whiptail});
  for (std::string* p : programs) {
    // The shared limit is empty unless asked for.
    if (p->empty()) continue;
    if (access(p->c_str(), X_OK) != 0) {
      std::fprintf(stderr, "kit-bench: cannot run %s\n", p->c_str());
      return 2;
    }
    *p = fs::absolute(*p).string();
  }
  const char* tmp = std::getenv("TMPDIR");
  // The tests' scratch directories: each made under its parent and removed
  // with all in it at the end.
  std::optional<test_support::ScratchDirectory> scratch, memory;
  try {
    // --work comes first, then TMPDIR, then /tmp. The object lives until main returns, so the
    // directory outlasts every scenario and is also removed on the early returns below.
    scratch.emplace(c.o.work.empty() ? (tmp != nullptr ? tmp : "/tmp") : fs::absolute(c.o.work).string());
  } catch (const std::runtime_error& e) {
    std::fprintf(stderr, "kit-bench: cannot make a scratch directory: %s\n", e.what());
    return 2;
  }
  struct statfs shm {};
  // The type is checked as well as the path, since /dev/shm can exist as a plain directory on a
  // disk, where fsync would have its usual cost.
  if (statfs("/dev/shm", &shm) == 0 && shm.f_type == TMPFS_MAGIC) {
    try {
      memory.emplace("/dev/shm");
    } catch (const std::runtime_error&) {
      // Without one the runs meant for tmpfs are left out.
    }
  }
  c.work = scratch->Path();
  c.workFs = FileSystemOf(c.work);
  if (memory) c.memoryWork = memory->Path();

  std::vector<Section> sections;
  for (const Scenario& s : kScenarios) {
    // Searches the list for each scenario, so neither the order of the --only options nor a name
    // given twice changes what runs.
    if (!c.o.only.empty() && std::find(c.o.only.begin(), c.o.only.end(), s.name) == c.o.only.end()) continue;
    // --no-big wins even over --only long-line; the two together run nothing.
    if (std::string(s.name) == "long-line" && !c.o.big) continue;
    bench::Progress(s.name);
    // A section is kept even when it holds nothing but problems, and those do not change the exit
    // status.
    sections.push_back(s.run(c));
  }
  const std::string report = bench::Report(c, sections);
  // Printed before the page is touched, so the figures are still on stdout when writing them into
  // the page fails.
  std::fputs(report.c_str(), stdout);
  if (!c.o.doc.empty()) {
    // The page's generated part is replaced as a whole, so a partial run would drop the figures of
    // the scenarios it left out. Leaving the page alone still ends with status 0; 1 means the page
    // could not be written, and 2 that the run never began.
    if (!c.o.only.empty() || !c.o.big) {
      std::fprintf(stderr, "kit-bench: %s left as it is: not every scenario ran\n", c.o.doc.c_str());
    } else if (!bench::WriteIntoPage(c.o.doc, report)) {
      std::fprintf(stderr, "kit-bench: cannot write the figures into %s (its markers?)\n", c.o.doc.c_str());
      return 1;
    }
  }
  return 0;
}
