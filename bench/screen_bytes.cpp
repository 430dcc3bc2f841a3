// The bytes each screen takes, against the fewest that could draw it: its
// characters, one cursor positioning for each text, and a colour set and a
// clear when it is drawn from nothing. CREDITME is taken through every
// screen: entry, the three other prompts, the review with its question, an
// answer that is neither Y nor N, N and the entry drawn over the review,
// the values again and Y. Each screen is meant to go in one write.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "tests/support/screen_texts.h"

namespace bench {

namespace {

using screen_texts::Placed;

std::string Cup(int column, int row) {
  if (column == 1 && row == 1) return "\x1b[H";
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

struct Bound {
  std::size_t bytes = 0;
  std::string arithmetic;
};

Bound LowerBound(const std::vector<Placed>& texts, const std::string& colour, bool clear) {
  std::size_t visible = 0;
  std::size_t moves = 0;
  for (const Placed& p : texts) {
    visible += p.text.size();
    moves += Cup(p.column, p.row).size();
  }
  Bound b;
  b.bytes = visible + moves + colour.size() + (clear ? 4 : 0);
  b.arithmetic = Fmt("%zu visible + %zu (%zu CUP)", visible, moves, texts.size());
  if (!colour.empty()) {
    std::string shown = colour;
    shown.replace(0, 1, "ESC");
    b.arithmetic += Fmt(" + %zu %s", colour.size(), shown.c_str());
  }
  if (clear) b.arithmetic += " + 4 ESC[2J";
  return b;
}

const std::string kYellowOnBlue = "\x1b[93;44m";

std::vector<Placed> EntryScreen() {
  std::vector<Placed> texts(screen_texts::kEntryTexts.begin(), screen_texts::kEntryTexts.end());
  texts.push_back(screen_texts::kPrompts[0]);
  return texts;
}

// The notice with kValues as the record.
std::vector<Placed> NoticeTexts() {
  std::vector<Placed> texts(screen_texts::kNoticeTexts.begin(), screen_texts::kNoticeTexts.end());
  for (std::size_t i = 0; i < kValues.size(); ++i) {
    texts.push_back({screen_texts::kNoticeColumn, screen_texts::kFirstValueRow + static_cast<int>(i), kValues[i]});
  }
  return texts;
}

// What one step sent: its bytes and its write calls.
struct Step {
  std::string data;
  std::uint64_t writes = 0;
};

// Sends `keys` and waits until the program has taken them and waits again
// with all its output in.
Step Exchange(BenchTerminal& t, const std::string& keys) {
  const std::size_t before = t.Raw().size();
  const ProcessIo io = t.Io();
  t.SendTaken(keys);
  return {t.Raw().substr(before), t.Io().syscw - io.syscw};
}

struct Screens {
  Section& section;
  int notOneWrite = 0;

  // A row for a screen sent in `writes` writes (when they are told apart
  // from the end's), judged against its bound when it has one, and against
  // the one write it is meant to take.
  void Drawn(const std::string& key, const std::string& what, std::size_t bytes, std::optional<std::uint64_t> writes,
             const std::optional<Bound>& bound) {
    std::string figure = Thousands(bytes) + " bytes";
    if (writes) {
      figure += Fmt(" in %llu write%s", static_cast<unsigned long long>(*writes), *writes == 1 ? "" : "s");
    }
    double ratio = 0;
    if (bound) {
      ratio = static_cast<double>(bytes) / static_cast<double>(bound->bytes);
      figure += Fmt("; bound %zu = %s: %.3f", bound->bytes, bound->arithmetic.c_str(), ratio);
      if (writes != 1U) ++notOneWrite;
    }
    section.Add(bound ? key : "", what, figure, ratio);
  }
};

void Creditme(const Context& c, Screens& screens) {
  const Subject s = bench::Creditme(c.o);
  const std::unique_ptr<BenchTerminal> started = AtFirstScreen(s, c.Dir("screens-creditme"), screens.section);
  if (!started) return;
  BenchTerminal& t = *started;
  const std::vector<Placed> entry = EntryScreen();
  screens.Drawn("screen.entry", "creditme: entry screen to the first prompt", t.Raw().size(), t.Io().syscw,
                LowerBound(entry, kYellowOnBlue, true));

  Step review;
  for (std::size_t i = 0; i < kValues.size(); ++i) {
    Exchange(t, kValues[i]);
    const Step next = Exchange(t, "\r");
    if (i + 1 < kValues.size()) {
      const Placed prompt = screen_texts::kPrompts[i + 1];
      screens.Drawn("screen.prompt", Fmt("creditme: prompt on row %d", prompt.row), next.data.size(), next.writes,
                    LowerBound({prompt}, "", false));
    } else {
      review = next;
    }
  }
  std::vector<Placed> both;
  for (std::size_t i = 0; i < kValues.size(); ++i) {
    both.push_back({screen_texts::kReviewColumn, screen_texts::kPrompts[i].row, kValues[i]});
  }
  both.push_back(screen_texts::kQuestion);
  screens.Drawn("screen.review", "creditme: review and question", review.data.size(), review.writes,
                LowerBound(both, kYellowOnBlue, true));

  Exchange(t, "X");
  const Step again = Exchange(t, "\r");
  screens.Drawn("", "creditme: the question again (neither Y nor N)", again.data.size(), again.writes, std::nullopt);
  Exchange(t, "N");
  const Step redraw = Exchange(t, "\r");
  screens.Drawn("screen.redraw", "creditme: entry drawn over the review after N", redraw.data.size(), redraw.writes,
                LowerBound(entry, "", false));
  for (const std::string& v : kValues) {
    Exchange(t, v);
    Exchange(t, "\r");
  }
  Exchange(t, "Y");
  const std::size_t before = t.Raw().size();
  TypeToExit(t, screens.section, s, "\r");
  screens.Drawn("", "creditme: end (Y), the terminal given back", t.Raw().size() - before, std::nullopt, std::nullopt);
}

void Intronotice(const Context& c, Screens& screens) {
  const Subject s = bench::Intronotice(c.o);
  const std::unique_ptr<BenchTerminal> started = AtFirstScreen(s, c.Dir("screens-intronotice"), screens.section);
  if (!started) return;
  BenchTerminal& t = *started;
  // One write: a SPONSOR of a few lines is read at once, and the request
  // goes first only when the read takes long.
  screens.Drawn("screen.notice", "intronotice: the notice", t.Raw().size(), t.Io().syscw,
                LowerBound(NoticeTexts(), "\x1b[m", true));
  const std::size_t before = t.Raw().size();
  TypeToExit(t, screens.section, s, s.script);
  screens.Drawn("", "intronotice: end (a key), the terminal given back", t.Raw().size() - before, std::nullopt,
                std::nullopt);
}

// The first screen of a program to compare with.
void Other(const Context& c, Screens& screens, const Subject& s, const std::optional<Bound>& bound) {
  const std::unique_ptr<BenchTerminal> started = AtFirstScreen(s, c.Dir("screens-other"), screens.section);
  if (!started) return;
  BenchTerminal& t = *started;
  screens.Drawn("", s.label + ": first screen", t.Raw().size(), t.Io().syscw, bound);
  screens.section.rows.back().key.clear();  // for scale only
  TypeToExit(t, screens.section, s, s.script);
}

}  // namespace

Section ScreenBytes(const Context& c) {
  Section section{"Bytes sent to draw each screen", ""};
  Screens screens{section};
  Other(c, screens, Limit(c.o.limit, "limit (single write)"), LowerBound(EntryScreen(), kYellowOnBlue, true));
  Creditme(c, screens);
  Intronotice(c, screens);
  if (c.o.compare) {
    Other(c, screens, DialogForm(c.o), std::nullopt);
    Other(c, screens, WhiptailBox(c.o), std::nullopt);
  }
  section.Add("screen.writes", "screens with a bound drawn in other than their writes", Fmt("%d", screens.notOneWrite),
              screens.notOneWrite);
  return section;
}

}  // namespace bench
