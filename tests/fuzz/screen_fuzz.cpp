// Runs arbitrary programs of screen operations on the screen model and
// shows the result through the renderer on a terminal of arbitrary size.
//
// A strict model terminal takes the renderer's bytes. Anything but UTF-8
// glyphs, BEL and the sequences ESC [ ... H, C, K, 2J and m fails, and so
// does any byte or character in the C0 or C1 control ranges, or a write
// that depends on how a terminal wraps at its last column. After each
// render the terminal must show what the model holds, its cursor where the
// model's is, and a second render of the unchanged screen must send nothing.
// Each program runs twice: on a terminal whose erases fill in the current
// colours, and on one whose erases leave its own, as GNU screen's do.
//
// Program: an operation byte (taken modulo 10) and its arguments. A number
// is one byte less 16, or after a byte of 0xF0 and up, the next four bytes
// as a 32-bit integer, so both small and extreme values are near.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/cp437.h"
#include "runtime/renderer.h"
#include "runtime/screen.h"
#include "tests/fuzz/fuzz_check.h"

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

// Colours as the terminal knows them: -1 its own, else an ANSI number.
struct Pen {
  int foreground = -1;  // 0-15, 8-15 the bright ones
  int background = -1;  // 0-7
};

Pen PenOf(Attribute attribute) {
  // PC colour numbers run blue, green, cyan, red; ANSI ones red, green,
  // yellow, blue.
  constexpr int kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  Pen pen;
  if (attribute.foreground != kTerminalColour) {
    pen.foreground = kAnsiOfPc[attribute.foreground & 7] + (attribute.foreground >= 8 ? 8 : 0);
  }
  if (attribute.background != kTerminalColour) pen.background = kAnsiOfPc[attribute.background & 7];
  return pen;
}

// A terminal larger than these behaves as one of this size for a renderer
// that draws at most 80x25 cells.
constexpr int kMaxWidth = 90;
constexpr int kMaxHeight = 30;
constexpr char32_t kUnknown = 0xFFFD;  // what the screen held before

class ModelTerminal {
 public:
  explicit ModelTerminal(bool erasesInColour) : erasesInColour_(erasesInColour) {}

  // Content, cursor and colours become unknown, as on start or a resize.
  void Reset(int columns, int rows) {
    width_ = std::clamp(columns, 1, kMaxWidth);
    height_ = std::clamp(rows, 1, kMaxHeight);
    cells_.fill(Glyph{kUnknown, Pen{5, 3}});
    column_ = width_;
    row_ = height_;
    wrapPending_ = false;
    pen_ = Pen{3, 5};
  }

  void Take(std::string_view out) {
    std::size_t i = 0;
    while (i < out.size()) {
      const auto byte = static_cast<std::uint8_t>(out[i]);
      if (byte == 0x1B) {
        i = TakeSequence(out, i + 1);
      } else if (byte == 0x07) {
        ++bells_;
        ++i;
      } else {
        FUZZ_CHECK(byte >= 0x20 && byte != 0x7F);
        char32_t character = 0;
        i = DecodeUtf8(out, i, character);
        FUZZ_CHECK(character < 0x80 || character >= 0xA0);
        Put(character);
      }
    }
  }

  // Whether the top-left cells show the screen's glyphs in its colours,
  // with the cursor on the screen's cursor when that is in view.
  void CheckShows(const Screen& screen, int columns, int rows) const {
    const int visibleColumns = std::min(std::max(columns, 1), kColumns);
    const int visibleRows = std::min(std::max(rows, 1), kRows);
    for (int row = 1; row <= visibleRows; ++row) {
      for (int column = 1; column <= visibleColumns; ++column) {
        const Cell& cell = screen.At(column, row);
        const Glyph& shown = At(column, row);
        const Pen pen = PenOf(cell.attribute);
        FUZZ_CHECK(shown.character == Cp437ToUnicode(cell.code));
        FUZZ_CHECK(shown.pen.background == pen.background);
        // A blank shows no foreground.
        FUZZ_CHECK(shown.character == ' ' || shown.pen.foreground == pen.foreground);
      }
    }
    if (screen.CursorColumn() <= visibleColumns && screen.CursorRow() <= visibleRows) {
      FUZZ_CHECK(column_ == screen.CursorColumn() && row_ == screen.CursorRow() && !wrapPending_);
    }
  }

  [[nodiscard]] unsigned Bells() const { return bells_; }

 private:
  struct Glyph {
    char32_t character = kUnknown;
    Pen pen;
  };

  static std::size_t DecodeUtf8(std::string_view out, std::size_t i, char32_t& character) {
    const auto lead = static_cast<std::uint8_t>(out[i]);
    int more = 0;
    if (lead < 0x80) {
      character = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      more = 1;
      character = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      more = 2;
      character = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      more = 3;
      character = lead & 0x07;
    } else {
      FuzzCheckFailed("a byte that starts no UTF-8 character", __FILE__, __LINE__);
    }
    FUZZ_CHECK(i + static_cast<std::size_t>(more) < out.size());
    for (int k = 1; k <= more; ++k) {
      const auto next = static_cast<std::uint8_t>(out[i + static_cast<std::size_t>(k)]);
      FUZZ_CHECK((next & 0xC0) == 0x80);
      character = character << 6 | (next & 0x3F);
    }
    constexpr char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    FUZZ_CHECK(character >= kSmallest[more] && character <= 0x10FFFF);
    FUZZ_CHECK(character < 0xD800 || character > 0xDFFF);
    return i + 1 + static_cast<std::size_t>(more);
  }

  // ESC has been taken; returns the position after the sequence.
  std::size_t TakeSequence(std::string_view out, std::size_t i) {
    FUZZ_CHECK(i < out.size() && out[i] == '[');
    ++i;
    std::string parameters;
    while (i < out.size() && out[i] >= 0x30 && out[i] <= 0x3F) parameters += out[i++];
    FUZZ_CHECK(i < out.size());
    const char final = out[i++];
    std::vector<int> numbers{-1};  // -1: left out
    for (const char c : parameters) {
      FUZZ_CHECK((c >= '0' && c <= '9') || c == ';');
      if (c == ';') {
        numbers.push_back(-1);
      } else {
        numbers.back() = std::min(std::max(numbers.back(), 0) * 10 + (c - '0'), 100000);
      }
    }
    const auto number = [&numbers](std::size_t index) {
      return index < numbers.size() && numbers[index] > 0 ? numbers[index] : 1;
    };
    switch (final) {
      case 'H':
        FUZZ_CHECK(numbers.size() <= 2);
        row_ = std::min(number(0), height_);
        column_ = std::min(number(1), width_);
        wrapPending_ = false;
        break;
      case 'C':
        FUZZ_CHECK(numbers.size() == 1 && !wrapPending_);
        column_ = std::min(column_ + number(0), width_);
        break;
      case 'K':
        FUZZ_CHECK(parameters.empty() && !wrapPending_);
        for (int column = column_; column <= width_; ++column) Set(column, row_, Erased());
        break;
      case 'J':
        FUZZ_CHECK(parameters == "2");
        cells_.fill(Erased());
        break;
      case 'm':
        for (const int n : numbers) Select(n);
        break;
      default:
        FuzzCheckFailed("a control sequence the renderer has no use for", __FILE__, __LINE__);
    }
    return i;
  }

  void Select(int n) {
    if (n <= 0) {
      pen_ = Pen{};
    } else if (n >= 30 && n <= 37) {
      pen_.foreground = n - 30;
    } else if (n == 39) {
      pen_.foreground = -1;
    } else if (n >= 40 && n <= 47) {
      pen_.background = n - 40;
    } else if (n == 49) {
      pen_.background = -1;
    } else if (n >= 90 && n <= 97) {
      pen_.foreground = n - 90 + 8;
    } else {
      FuzzCheckFailed("a graphic rendition the renderer has no use for", __FILE__, __LINE__);
    }
  }

  // Terminals differ on writing while a wrap is pending at the last
  // column, so the renderer must move the cursor first.
  void Put(char32_t character) {
    FUZZ_CHECK(!wrapPending_);
    Set(column_, row_, Glyph{character, pen_});
    if (column_ == width_) {
      wrapPending_ = true;
    } else {
      ++column_;
    }
  }

  [[nodiscard]] Glyph Erased() const { return Glyph{' ', erasesInColour_ ? pen_ : Pen{}}; }
  void Set(int column, int row, const Glyph& glyph) { cells_[Index(column, row)] = glyph; }
  [[nodiscard]] const Glyph& At(int column, int row) const { return cells_[Index(column, row)]; }
  static std::size_t Index(int column, int row) {
    return static_cast<std::size_t>(row - 1) * kMaxWidth + static_cast<std::size_t>(column - 1);
  }

  bool erasesInColour_;
  std::array<Glyph, kMaxWidth * kMaxHeight> cells_{};
  int width_ = kColumns;
  int height_ = kRows;
  int column_ = 1;
  int row_ = 1;
  bool wrapPending_ = false;
  Pen pen_;
  unsigned bells_ = 0;
};

void CheckCursor(const Screen& screen) {
  FUZZ_CHECK(screen.CursorColumn() >= 1 && screen.CursorColumn() <= kColumns);
  FUZZ_CHECK(screen.CursorRow() >= 1 && screen.CursorRow() <= kRows);
}

struct Session {
  Screen screen;
  Renderer renderer;
  ModelTerminal terminal;
  int columns = kColumns;
  int rows = kRows;
  unsigned bellsShown = 0;

  explicit Session(bool erasesInColour) : terminal(erasesInColour) {
    renderer.SetErasesInColour(erasesInColour);
    terminal.Reset(columns, rows);
  }

  void Show() {
    std::string out;
    renderer.Render(screen, out);
    const unsigned bellsBefore = terminal.Bells();
    terminal.Take(out);
    FUZZ_CHECK(terminal.Bells() - bellsBefore == (screen.Bells() != bellsShown ? 1U : 0U));
    bellsShown = screen.Bells();
    terminal.CheckShows(screen, columns, rows);
    std::string again;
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

void Run(const std::uint8_t* data, std::size_t size, bool erasesInColour) {
  const auto session = std::make_unique<Session>(erasesInColour);  // three screens: kept off the stack
  Session& s = *session;
  Program program(data, size);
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
        const int columns = program.Number();
        s.Resize(columns, program.Number());
        break;
      }
      case 9:
        s.renderer.Invalidate();
        s.terminal.Reset(s.columns, s.rows);
        break;
    }
    CheckCursor(s.screen);
  }
  s.Show();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Run(data, size, true);
  Run(data, size, false);
  return 0;
}
