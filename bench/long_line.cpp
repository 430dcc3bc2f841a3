// INTRONOTICE with a SPONSOR whose first line is 1 GiB with no CR, against
// `wc -l` reading the same file, the cache warm: the time and the peak
// memory.
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench.h"

namespace bench {

namespace fs = std::filesystem;

namespace {

constexpr Timeout kLong{120000};

// Real bytes, written out: a sparse file would be read as zeros straight
// from nowhere.
bool WriteLongLine(const std::string& path, std::uint64_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const std::vector<char> block(1 << 20, 'A');
  bool ok = true;
  for (std::uint64_t left = size; left > 0 && ok;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
    ok = write(fd, block.data(), n) == static_cast<ssize_t>(n);
    left -= n;
  }
  return close(fd) == 0 && ok;
}

}  // namespace

Section LongLine(const Context& c) {
  Section section{Fmt("SPONSOR with a first line of %s bytes and no CR", Thousands(c.o.bigBytes).c_str()),
                  Fmt("Medians of %d runs, the cache warm; the key is sent once the notice is shown.", c.o.bigRuns)};
  const std::string dir = c.Dir("long-line");
  const std::string big = dir + "/first-line";
  const std::string sponsor = dir + "/SPONSOR";
  struct statvfs space {};
  if (statvfs(dir.c_str(), &space) == 0 &&
      static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize < 2 * c.o.bigBytes + (256ull << 20)) {
    section.Problem("not enough free space in " + dir + " for the long line");
    return section;
  }
  if (!WriteLongLine(big, c.o.bigBytes)) {
    section.Problem("cannot write " + big);
    fs::remove(big);
    return section;
  }
  // Each run gets its own copy: a SPONSOR with a second name is rewritten
  // in place, so a hard link would leave the long file holding the record.
  // The copy is held open over the run, so that freeing its gigabyte when
  // the write-back's rename drops it is not counted in the program's time.
  int heldCopy = -1;
  const auto freshSponsor = [&] {
    if (heldCopy >= 0) close(heldCopy);
    fs::copy_file(big, sponsor, fs::copy_options::overwrite_existing);
    heldCopy = open(sponsor.c_str(), O_RDONLY | O_CLOEXEC);
    sync();  // no writeback of the copy during the timed run
  };
  const Subject notice = Intronotice(c.o);
  RunPlain({"/usr/bin/wc", "-l", big});  // warms the cache
  freshSponsor();
  Subject calibration = notice;
  calibration.keepSponsor = true;  // the long one
  const std::optional<std::string> first = Calibrate(calibration, dir, section, kLong);
  std::vector<double> whole, screen, cpu, wc;
  long rss = 0, wcRss = 0;
  for (int run = 0; first && run < c.o.bigRuns; ++run) {
    freshSponsor();
    BenchTerminal t({notice.argv, dir});
    if (!t.PumpUntil(first->size(), kLong)) {
      section.Problem("intronotice: no notice in a long-line run");
      continue;
    }
    screen.push_back(Microseconds(t.LastArrival() - t.StartTime()));
    if (!TypeToExit(t, section, notice, notice.script, " with the long line", kLong)) continue;
    whole.push_back(Microseconds(t.EndTime() - t.StartTime()));
    cpu.push_back(CpuMs(t.Usage()));
    rss = std::max(rss, t.Usage().ru_maxrss);
    const PlainRun w = RunPlain({"/usr/bin/wc", "-l", big});
    wc.push_back(w.microseconds);
    wcRss = std::max(wcRss, w.usage.ru_maxrss);
  }
  if (heldCopy >= 0) close(heldCopy);
  if (fs::file_size(big) != c.o.bigBytes) section.Problem("the long file changed during the runs");
  fs::remove(sponsor);
  fs::remove(big);
  if (whole.empty()) return section;
  const double wcUs = Median(wc);
  section.Add("long_line.time", "intronotice: start to end, to wc -l's time",
              Fmt("%.1f ms: %.2f x; CPU %.1f ms", Median(whole) / 1e3, Median(whole) / wcUs, Median(cpu)),
              Median(whole) / wcUs);
  section.Add("", "intronotice: start to the notice on the screen, to wc -l's time",
              Fmt("%.1f ms: %.2f x", Median(screen) / 1e3, Median(screen) / wcUs));
  section.Add("long_line.memory", "intronotice: peak memory (ru_maxrss)", Fmt("%ld KiB", rss),
              static_cast<double>(rss));
  section.Add("", "wc -l: time, peak memory", Fmt("%.1f ms, %ld KiB", wcUs / 1e3, wcRss));
  return section;
}

}  // namespace bench
