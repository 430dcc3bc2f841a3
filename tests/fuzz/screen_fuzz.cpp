// Runs arbitrary programs of screen operations on the screen model and
// shows the result through the renderer on a terminal of arbitrary size.
//
// The strict model terminal (tests/support/model_terminal.h) takes the
// renderer's bytes. After each render it must show what the model holds,
// its cursor where the model's is, and a second render of the unchanged
// screen must send nothing. Only the first few renders of an input are
// made, and the last state is always shown.
//
// The first two bytes give the terminal's size, 1-80 columns and 1-25 rows,
// so that most renders draw few cells: every rule of the renderer shows on
// a small terminal, and each input costs little. The second also says
// whether its erases fill in the current colours (the byte / 25 even) or,
// as GNU screen's by default, in its own (odd).
//
// Program: an operation byte (taken modulo 10) and its arguments. A number
// is one byte less 16, or after a byte of 0xF0 and up, the next four bytes
// as a 32-bit integer, so both small and extreme values are near.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "runtime/renderer.h"
#include "runtime/screen.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/support/model_terminal.h"

namespace {

class Program {
 public:
  Program(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  [[nodiscard]] bool Done() const { return position_ == size_; }
  std::uint8_t Byte() { return position_ < size_ ? data_[position_++] : 0; }
  int Number() {
    const std::uint8_t first = Byte();
    if (first < 0xF0) return first - 16;
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = value << 8 | Byte();
    return static_cast<int>(value);
  }
  std::string_view Bytes(std::size_t count) {
    count = std::min(count, size_ - position_);
    const std::string_view bytes(reinterpret_cast<const char*>(data_ + position_), count);
    position_ += count;
    return bytes;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

// Renders beyond these are skipped, so that each input costs little: a long
// program finds nothing that a short one does not.
constexpr int kMostShows = 3;

// The checks of a render fail with what the model terminal saw.
void Check(bool ok, const std::string& why) {
  if (!ok) {
    std::fprintf(stderr, "%s\n", why.c_str());
    FuzzCheckFailed("the terminal shows the screen", __FILE__, __LINE__);
  }
}

void CheckCursor(const Screen& screen) {
  FUZZ_CHECK(screen.CursorColumn() >= 1 && screen.CursorColumn() <= kColumns);
  FUZZ_CHECK(screen.CursorRow() >= 1 && screen.CursorRow() <= kRows);
}

struct Session {
  Screen screen;
  Renderer renderer;
  int columns = kColumns;
  int rows = kRows;
  test_support::ModelTerminal terminal;
  unsigned bellsShown = 0;
  int shows = 0;
  std::string out;
  std::string again;

  explicit Session(test_support::ModelTerminal::Kind kind) : terminal(kColumns, kRows, kind) {}

  // As new, but in the memory of the last input: fresh memory for each
  // input would cost more than the input itself. The model terminal counts
  // bells on, so only the ones an input rings are compared.
  void Start(int newColumns, int newRows, test_support::ModelTerminal::Kind kind) {
    // Copies of these are one block each, where building them is a loop
    // over every cell.
    static const Screen kFreshScreen;
    static const Renderer kFreshRenderer;
    screen = kFreshScreen;
    renderer = kFreshRenderer;
    columns = newColumns;
    rows = newRows;
    renderer.SetSize(columns, rows);
    switch (kind) {
      case test_support::ModelTerminal::Kind::kLinuxConsole:
        renderer.SetErases(Renderer::Erases::kDroppingIntensity);
        break;
      case test_support::ModelTerminal::Kind::kErasesInOwnColours:
        renderer.SetErases(Renderer::Erases::kInOwnColours);
        break;
      case test_support::ModelTerminal::Kind::kErasesInColour:
      case test_support::ModelTerminal::Kind::kUnderWineConsole:  // never drawn by the renderer here
        renderer.SetErases(Renderer::Erases::kInColour);
        break;
    }
    terminal.Reset(columns, rows);
    bellsShown = 0;
    shows = 0;
  }

  void Show() {
    if (++shows > kMostShows) return;
    out.clear();
    renderer.Render(screen, out);
    const unsigned bellsBefore = terminal.Bells();
    Check(terminal.Take(out), terminal.Failure());
    FUZZ_CHECK(terminal.Bells() - bellsBefore == (screen.Bells() != bellsShown ? 1U : 0U));
    bellsShown = screen.Bells();
    const std::string differences = terminal.Differences(screen);
    Check(differences.empty(), differences);
    again.clear();
    renderer.Render(screen, again);
    FUZZ_CHECK(again.empty());
  }

  void Resize(int newColumns, int newRows) {
    renderer.SetSize(newColumns, newRows);
    if (std::max(newColumns, 1) != std::max(columns, 1) || std::max(newRows, 1) != std::max(rows, 1)) {
      terminal.Reset(newColumns, newRows);
    }
    columns = newColumns;
    rows = newRows;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Program program(data, size);
  const int columns = 1 + program.Byte() % kColumns;
  // One for each way of erasing, as a model terminal keeps its way.
  using Kind = test_support::ModelTerminal::Kind;
  constexpr Kind kKinds[3] = {Kind::kErasesInColour, Kind::kErasesInOwnColours, Kind::kLinuxConsole};
  static Session sessions[3] = {Session(kKinds[0]), Session(kKinds[1]), Session(kKinds[2])};
  const std::uint8_t shape = program.Byte();
  const int kind = shape / kRows % 3;
  Session& s = sessions[kind];
  s.Start(columns, 1 + shape % kRows, kKinds[kind]);
  while (!program.Done()) {
    switch (program.Byte() % 10) {
      case 0: {
        const int column = program.Number();
        s.screen.MoveCursor(column, program.Number());
        break;
      }
      case 1:
        s.screen.Write(program.Bytes(program.Byte()));
        break;
      case 2:
        s.screen.Write(static_cast<char>(program.Byte()));
        break;
      case 3:
        s.screen.ClearToEndOfLine();
        break;
      case 4:
        s.screen.Clear();
        break;
      case 5:
        s.screen.SetForeground(program.Number());
        break;
      case 6:
        s.screen.SetBackground(program.Number());
        break;
      case 7:
        s.Show();
        break;
      case 8: {
        const int newColumns = program.Number();
        s.Resize(newColumns, program.Number());
        break;
      }
      case 9:
        s.renderer.Invalidate();
        s.terminal.Reset(s.columns, s.rows);
        break;
    }
    CheckCursor(s.screen);
  }
  s.shows = std::min(s.shows, kMostShows - 1);
  s.Show();
  return 0;
}
