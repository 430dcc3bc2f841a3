/*
 * Interprets the bytes sent to a terminal and refuses those a renderer may not send. Take walks
 * the bytes, passes escapes to Sequence and characters to DecodeUtf8, and applies the results to
 * the cells, cursor and pen, which Differences later compares with a Screen. The first refusal
 * fills failure_, and from then on Take accepts nothing. StreamProblem uses the same two lexers
 * but keeps no terminal state, so it judges only the form of a stream. Both lexers return the
 * position after what they read, which is at least 1, so 0 is free to mean failure.
 */
#include "tests/support/model_terminal.h"

#include <algorithm>
#include <cstdio>

#include "runtime/cp437.h"

namespace test_support {

namespace {

constexpr int kMaxWidth = 120;
constexpr int kMaxHeight = 50;
constexpr std::size_t kMaxParameters = 16;

// One UTF-8 character from bytes[i]; returns the position after it, or 0
// with `why` set.
std::size_t DecodeUtf8(std::string_view bytes, std::size_t i, char32_t& character, const char*& why) {
  const auto lead = static_cast<std::uint8_t>(bytes[i]);
  // Counts the continuation bytes. 0xC0 and 0xC1 are left out because they could only start
  // overlong forms, and 0xF5 and up because they would pass U+10FFFF.
  const int more = lead < 0x80                    ? 0
                   : lead >= 0xC2 && lead <= 0xDF ? 1
                   : lead >= 0xE0 && lead <= 0xEF ? 2
                   : lead >= 0xF0 && lead <= 0xF4 ? 3
                                                  : -1;
  if (more < 0) {
    why = "a byte that starts no UTF-8 character";
    return 0;
  }
  // The last continuation byte would be bytes[i + more], so this check must come before the loop
  // reads it: E2 82 at 0 needs index 2 of a size of 2 and fails.
  if (i + static_cast<std::size_t>(more) >= bytes.size() && more > 0) {
    why = "a truncated UTF-8 character";
    return 0;
  }
  // The mask keeps the payload bits and one marker bit that is zero in a valid lead. E2 98 BA
  // gives 2, then 0x98, then 0x263A.
  character = lead & (0x7F >> more);
  for (int k = 1; k <= more; ++k) {
    const auto next = static_cast<std::uint8_t>(bytes[i + static_cast<std::size_t>(k)]);
    if ((next & 0xC0) != 0x80) {
      why = "a broken UTF-8 character";
      return 0;
    }
    character = character << 6 | (next & 0x3F);
  }
  // Indexed by the number of continuation bytes. A smaller value is an overlong form, as E0 80 80
  // would be for U+0000.
  constexpr char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
  if (character < kSmallest[more] || character > 0x10FFFF || (character >= 0xD800 && character <= 0xDFFF)) {
    why = "an invalid UTF-8 character";
    return 0;
  }
  // C2 9B is well-formed UTF-8 for U+009B, which a terminal may take as an 8-bit CSI, so it is
  // refused as a control and not drawn as a glyph.
  if (character >= 0x80 && character <= 0x9F) {
    why = "a C1 control character";
    return 0;
  }
  return i + 1 + static_cast<std::size_t>(more);
}

// An escape sequence as ECMA-48 shapes it.
struct Escape {
  char introducer = 0;  // '[' for CSI, ']' for OSC, else the byte after ESC
  // Both views point into the lexed bytes and are valid only as long as those are.
  std::string_view parameters;
  std::string_view intermediates;
  char final = 0;
};

// The sequence whose ESC is bytes[start]; returns the position after it, or
// 0 with `why` set.
std::size_t LexEscape(std::string_view bytes, std::size_t start, Escape& escape, const char*& why) {
  std::size_t i = start + 1;
  if (i >= bytes.size()) {
    why = "a truncated escape sequence";
    return 0;
  }
  escape.introducer = bytes[i++];
  if (escape.introducer == '[') {
    const std::size_t from = i;
    while (i < bytes.size() && bytes[i] >= 0x30 && bytes[i] <= 0x3F) ++i;
    // The order is fixed: parameters, then intermediates, then one final byte. ESC [ 93;44m gives
    // the parameters "93;44", no intermediates and the final 'm'.
    escape.parameters = bytes.substr(from, i - from);
    const std::size_t middle = i;
    while (i < bytes.size() && bytes[i] >= 0x20 && bytes[i] <= 0x2F) ++i;
    escape.intermediates = bytes.substr(middle, i - middle);
    if (i >= bytes.size() || bytes[i] < 0x40 || bytes[i] > 0x7E) {
      why = "a malformed CSI sequence";
      return 0;
    }
    escape.final = bytes[i];
    return i + 1;
  }
  if (escape.introducer == ']') {
    // An OSC ends at BEL or at ESC \, and an ESC followed by anything else does not end it. The
    // bound on i + 1 keeps a trailing ESC from reading past the end.
    while (i < bytes.size() && bytes[i] != '\a' &&
           !(bytes[i] == 0x1B && i + 1 < bytes.size() && bytes[i + 1] == '\\')) {
      ++i;
    }
    if (i >= bytes.size()) {
      why = "an unterminated OSC sequence";
      return 0;
    }
    return i + (bytes[i] == '\a' ? 1 : 2);
  }
  const auto c = static_cast<std::uint8_t>(escape.introducer);
  // The introducer is itself the intermediate here, so a final byte must follow, as in ESC ( B.
  if (c >= 0x20 && c <= 0x2F) {
    if (i >= bytes.size() || bytes[i] < 0x30 || bytes[i] > 0x7E) {
      why = "a malformed escape sequence";
      return 0;
    }
    escape.final = bytes[i];
    return i + 1;
  }
  if (c < 0x30 || c > 0x7E) {
    why = "a malformed escape sequence";
    return 0;
  }
  escape.final = escape.introducer;
  return i;
}

std::string Describe(std::string_view bytes, std::size_t at, const char* why) {
  char text[128];
  std::snprintf(text, sizeof text, "%s at byte %zu (0x%02x) in \"", why, at,
                at < bytes.size() ? static_cast<std::uint8_t>(bytes[at]) : 0U);
  std::string out = text;
  // Shows up to 20 bytes before the failing one and 19 after it. The test on `at` keeps the
  // unsigned subtraction from wrapping near the start.
  for (std::size_t i = at > 20 ? at - 20 : 0; i < std::min(bytes.size(), at + 20); ++i) {
    const auto b = static_cast<std::uint8_t>(bytes[i]);
    char shown[8];
    std::snprintf(shown, sizeof shown, b >= 0x20 && b < 0x7F ? "%c" : "\\x%02x", b);
    out += shown;
  }
  return out + "\"";
}

}  // namespace

// A PC 14 on 1 becomes 11 on 4: kAnsiOfPc[6] is 3, plus 8 for bright, and kAnsiOfPc[1] is 4. The
// background loses its bright bit, and kTerminalColour stays -1.
Pen PenOf(Attribute attribute) {
  Pen pen;
  if (attribute.foreground != kTerminalColour) {
    pen.foreground = kAnsiOfPc[attribute.foreground & 7] + (attribute.foreground >= 8 ? 8 : 0);
  }
  if (attribute.background != kTerminalColour) pen.background = kAnsiOfPc[attribute.background & 7];
  return pen;
}

// Reads kind_, which the constructor therefore sets first. The failure and the counts of bells and
// queries outlast a Reset.
void ModelTerminal::Reset(int columns, int rows) {
  width_ = std::clamp(columns, 1, kMaxWidth);
  height_ = std::clamp(rows, 1, kMaxHeight);
  // U+FFFD is no PC glyph, so a cell that was never drawn or erased shows up in Differences.
  cells_.assign(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_), Glyph{kUnknown, Pen{5, 3}});
  // Wine's console takes a fresh terminal, its cursor at the top left.
  const bool fresh = kind_ == Kind::kUnderWineConsole;
  // At the last cell a second glyph already fails on the pending wrap, so a renderer cannot get
  // far without placing the cursor itself.
  column_ = fresh ? 1 : width_;
  row_ = fresh ? 1 : height_;
  wrapPending_ = false;
  // The unknown pen differs from that of the unknown cells, and neither is the terminal's own, so
  // output that relies on a default colour shows up.
  pen_ = kind_ == Kind::kUnderWineConsole ? Pen{} : Pen{3, 5};
  bold_ = kind_ == Kind::kLinuxConsole;  // unknown, so maybe bright
  cursorVisible_ = true;
}

bool ModelTerminal::Fail(std::string_view bytes, std::size_t at, const char* why) {
  failure_ = Describe(bytes, at, why);
  return false;
}

// Each call must hold whole characters and sequences, as nothing is carried over to the next. What
// came before a refused byte has already taken effect.
bool ModelTerminal::Take(std::string_view bytes) {
  if (!failure_.empty()) return false;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto byte = static_cast<std::uint8_t>(bytes[i]);
    if (byte == 0x1B) {
      if (!Sequence(bytes, i, i)) return false;
    } else if (byte == 0x07) {
      ++bells_;
      ++i;
    } else if (kind_ == Kind::kUnderWineConsole && (byte == '\r' || byte == '\n' || byte == '\b')) {
      if (!Control(bytes, i)) return false;
      ++i;
    } else if (byte < 0x20 || byte == 0x7F) {
      return Fail(bytes, i, "a control byte");
    } else {
      char32_t character = 0;
      const char* why = nullptr;
      const std::size_t next = DecodeUtf8(bytes, i, character, why);
      if (next == 0) return Fail(bytes, i, why);
      // Terminals differ on writing while a wrap is pending at the last
      // column, so the renderer must move the cursor first.
      if (wrapPending_) return Fail(bytes, i, "text that relies on the terminal's automatic wrap");
      cells_[Index(column_, row_)] = Glyph{character, Shown()};
      // The cursor stays on the last column after filling it: in 80 columns the 80th glyph leaves
      // column_ at 80 with the wrap pending.
      if (column_ == width_) {
        wrapPending_ = true;
      } else {
        ++column_;
      }
      i = next;
    }
  }
  return true;
}

bool ModelTerminal::Sequence(std::string_view bytes, std::size_t start, std::size_t& i) {
  Escape escape;
  const char* why = nullptr;
  const std::size_t end = LexEscape(bytes, start, escape, why);
  if (end == 0) return Fail(bytes, start, why);
  if (escape.introducer != '[' || !escape.intermediates.empty()) {
    return Fail(bytes, start, "an escape sequence the renderer has no use for");
  }
  // The queries and the cursor switches are matched before the parameters are parsed, since the
  // number loop refuses '>' and '?'.
  if (escape.final == 'c' && (escape.parameters == ">" || escape.parameters.empty())) {
    ++(escape.parameters.empty() ? primaryQueries_ : typeQueries_);
    i = end;
    return true;
  }
  if (kind_ == Kind::kUnderWineConsole && escape.parameters == "?25" && (escape.final == 'h' || escape.final == 'l')) {
    cursorVisible_ = escape.final == 'h';
    i = end;
    return true;
  }
  int numbers[kMaxParameters];
  std::size_t count = 1;
  numbers[0] = -1;  // -1: left out
  for (const char c : escape.parameters) {
    if (c == ';') {
      if (count == kMaxParameters) return Fail(bytes, start, "too many parameters");
      numbers[count++] = -1;
    } else if (c >= '0' && c <= '9') {
      // The first digit turns -1 into 0, so "93" runs -1, 9, 93. The cap keeps a long digit string
      // from overflowing int.
      numbers[count - 1] = std::min(std::max(numbers[count - 1], 0) * 10 + (c - '0'), 100000);
    } else {
      return Fail(bytes, start, "a parameter the renderer has no use for");
    }
  }
  // A number that is zero, left out or beyond count reads as 1, so ESC [ H goes to (1, 1). The
  // index test also guards the entries that were never set.
  const auto number = [&](std::size_t index) { return index < count && numbers[index] > 0 ? numbers[index] : 1; };
  switch (escape.final) {
    case 'H':
      if (count > 2) return Fail(bytes, start, "a cursor position with more than two parameters");
      if (number(0) > height_ || number(1) > width_) return Fail(bytes, start, "the cursor sent off the terminal");
      row_ = number(0);
      column_ = number(1);
      wrapPending_ = false;
      break;
    case 'C':
      // While a wrap is pending the cursor still stands on the last column, so there is no room to
      // move.
      if (count > 1 || wrapPending_)
        return Fail(bytes, start, "a cursor forward with a wrap pending or two parameters");
      if (column_ + number(0) > width_) return Fail(bytes, start, "the cursor sent past the right edge");
      column_ += number(0);
      break;
    case 'K':
      // With a wrap pending, the erase would start at the last column and blank the glyph just
      // written there.
      if (!escape.parameters.empty() || wrapPending_) return Fail(bytes, start, "an erase other than ESC [ K");
      for (int column = column_; column <= width_; ++column) cells_[Index(column, row_)] = Erased();
      break;
    case 'J':
      if (escape.parameters != "2") return Fail(bytes, start, "an erase other than ESC [ 2 J");
      std::fill(cells_.begin(), cells_.end(), Erased());
      break;
    case 'm':
      // Takes the raw numbers and not number(), because a left-out or zero value means a reset
      // here, not 1.
      for (std::size_t k = 0; k < count; ++k) {
        if (!Select(numbers[k])) return Fail(bytes, start, "a graphic rendition the renderer has no use for");
      }
      break;
    default:
      return Fail(bytes, start, "a control sequence the renderer has no use for");
  }
  i = end;
  return true;
}

// CR, LF or BS from Wine's console.
bool ModelTerminal::Control(std::string_view bytes, std::size_t at) {
  switch (bytes[at]) {
    case '\r':
      column_ = 1;
      wrapPending_ = false;
      return true;
    case '\n':
      // The line feed keeps the column and any pending wrap; only CR takes the cursor back to
      // column 1.
      if (row_ == height_) return Fail(bytes, at, "a line feed at the last row, which scrolls");
      ++row_;
      return true;
    default:
      if (wrapPending_ || column_ == 1)
        return Fail(bytes, at, "a backspace at the first column or with a wrap pending");
      --column_;
      return true;
  }
}

ModelTerminal::Glyph ModelTerminal::Erased() const {
  // The Linux console's pen holds its colours apart from the intensity.
  return Glyph{' ', kind_ == Kind::kErasesInOwnColours ? Pen{} : pen_};
}

// The Linux console's own foreground is its white, 15 when bright.
Pen ModelTerminal::Shown() const {
  // pen_ holds the base colour and bold_ the brightness, so a bold 3 is drawn as 11. Erased()
  // takes pen_ itself and so fills with 3.
  if (!bold_) return pen_;
  return Pen{pen_.foreground < 0 ? 15 : pen_.foreground + 8, pen_.background};
}

bool ModelTerminal::Select(int n) {
  const bool linuxConsole = kind_ == Kind::kLinuxConsole;
  if (n <= 0) {
    pen_ = Pen{};
    bold_ = false;
  } else if (n >= 30 && n <= 37) {
    pen_.foreground = n - 30;
  } else if (n == 39) {
    pen_.foreground = -1;
  } else if (n >= 40 && n <= 47) {
    pen_.background = n - 40;
  } else if (n == 49) {
    pen_.background = -1;
  } else if (n >= 90 && n <= 97) {
    // 93 gives 11 at once on most kinds, but 3 with bold_ set on the Linux console, so that a
    // later 37 there shows as 15.
    pen_.foreground = n - 90 + (linuxConsole ? 0 : 8);
    bold_ = linuxConsole;
  } else if (n == 22 && linuxConsole) {
    bold_ = false;
  } else {
    return false;
  }
  return true;
}

std::string ModelTerminal::Differences(const Screen& screen) const {
  std::string out;
  int mismatches = 0;
  const int columns = std::min(width_, kColumns);
  const int rows = std::min(height_, kRows);
  for (int row = 1; row <= rows; ++row) {
    for (int column = 1; column <= columns; ++column) {
      const Cell& cell = screen.At(column, row);
      const Glyph& shown = At(column, row);
      const Pen pen = PenOf(cell.attribute);
      const char32_t expected = Cp437ToUnicode(cell.code);
      // A blank's foreground is compared only on the Linux console, while its background counts on
      // every kind.
      if (shown.character == expected && shown.pen.background == pen.background &&
          ((shown.character == ' ' && kind_ != Kind::kLinuxConsole) || shown.pen.foreground == pen.foreground)) {
        continue;
      }
      // Counts on after the fifth report, so that the closing line can give the number of the
      // rest.
      if (++mismatches > 5) continue;
      char text[160];
      std::snprintf(text, sizeof text, "cell (%d, %d) shows U+%04X in %d on %d, the screen holds code %d in %d on %d\n",
                    column, row, static_cast<unsigned>(shown.character), shown.pen.foreground, shown.pen.background,
                    cell.code, pen.foreground, pen.background);
      out += text;
    }
  }
  if (mismatches > 5) out += std::to_string(mismatches - 5) + " more cells differ\n";
  // A cursor outside the compared area is not checked. A pending wrap counts as a difference even
  // at the right position.
  if (screen.CursorColumn() <= columns && screen.CursorRow() <= rows &&
      (column_ != screen.CursorColumn() || row_ != screen.CursorRow() || wrapPending_)) {
    char text[128];
    std::snprintf(text, sizeof text, "the cursor is at (%d, %d)%s, the screen's at (%d, %d)\n", column_, row_,
                  wrapPending_ ? " with a wrap pending" : "", screen.CursorColumn(), screen.CursorRow());
    out += text;
  }
  return out;
}

std::string StreamProblem(std::string_view raw) {
  std::size_t i = 0;
  while (i < raw.size()) {
    const auto b = static_cast<std::uint8_t>(raw[i]);
    const char* why = nullptr;
    std::size_t next = 0;
    // Any complete sequence passes, including the private modes and OSCs that ModelTerminal
    // refuses; the parsed Escape is not looked at.
    if (b == 0x1B) {
      Escape escape;
      next = LexEscape(raw, i, escape, why);
    } else if (b < 0x20 || b == 0x7F) {
      if (b == '\r' || b == '\n' || b == '\b' || b == '\a') {
        next = i + 1;
      } else {
        why = "a control byte";
      }
    } else {
      char32_t character = 0;
      next = DecodeUtf8(raw, i, character, why);
    }
    if (next == 0) return Describe(raw, i, why);
    i = next;
  }
  return {};
}

}  // namespace test_support
