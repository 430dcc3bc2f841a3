#include "runtime/key_decoder.h"

#include <algorithm>

#include "runtime/cp437.h"
#include "runtime/dos_keys.h"

namespace {

// The byte that starts a terminal's escape sequences, and the Escape key.
constexpr std::uint8_t kEsc = 0x1B;
// A sequence longer than any a terminal sends for a key is noise.
constexpr int kMaxSequence = 32;
// An X10 mouse report is ESC [ M and three bytes: button, column, row.
constexpr int kX10MouseBytes = 3;
// A number in a sequence is kept up to this; more is noise too.
constexpr int kLargestNumber = 99999;

// What the keypad in application mode types after ESC O, as DEC's
// terminals defined it, so that a number typed on it is not lost.
std::optional<std::uint8_t> KeypadKey(std::uint8_t final) {
  if (final >= 'p' && final <= 'y') return static_cast<std::uint8_t>('0' + (final - 'p'));
  switch (final) {
    case 'M':
      return kEnterKey;
    case 'k':
      return '+';
    case 'm':
      return '-';
    case 'j':
      return '*';
    case 'o':
      return '/';
    case 'n':
      return '.';
    case 'l':
      return ',';
    default:
      return std::nullopt;
  }
}

}  // namespace

void KeyDecoder::Feed(std::string_view bytes) {
  if (head_ == keys_.size()) {
    keys_.clear();
    head_ = 0;
  }
  for (char byte : bytes) Step(static_cast<std::uint8_t>(byte));
}

std::optional<std::uint8_t> KeyDecoder::Next() {
  if (!HasKey()) return std::nullopt;
  return keys_[head_++];
}

void KeyDecoder::Expire() {
  if (state_ == State::kEscape) Emit(kEscapeKey);
  if (state_ == State::kEscapeEscape) {
    Emit(kEscapeKey);
    Emit(kEscapeKey);
  }
  state_ = State::kGround;
}

void KeyDecoder::DropKeys() {
  keys_.clear();
  head_ = 0;
  state_ = State::kGround;
}

void KeyDecoder::Emit(std::uint8_t key) { keys_.push_back(key); }

void KeyDecoder::StartUtf8(int continuationBytes, char32_t initial) {
  state_ = State::kUtf8;
  utf8Missing_ = utf8Length_ = continuationBytes;
  utf8Value_ = initial;
}

void KeyDecoder::Step(std::uint8_t byte) {
  switch (state_) {
    case State::kGround:
      StepGround(byte);
      return;
    case State::kEscape:
      StepEscape(byte);
      return;
    case State::kEscapeEscape:
      if (byte == '[' || byte == 'O') {
        // Alt with a key that sends a sequence: some terminals put a
        // second Escape in front of the sequence.
        alt_ = true;
      } else {
        // The first Escape was a key of its own; the second starts anew.
        Emit(kEscapeKey);
      }
      StepEscape(byte);
      return;
    case State::kCsi:
      StepCsi(byte);
      return;
    case State::kMouseX10:
      if (--sequenceLength_ == 0) state_ = State::kGround;
      return;
    case State::kSs3:
      // Some terminals put a modifier before the key: ESC O 2 P is Shift-F1.
      if (((byte >= '0' && byte <= '9') || byte == ';') && ++sequenceLength_ <= kMaxSequence) return;
      if (const auto key = KeypadKey(byte); key && sequenceLength_ == 0 && !alt_) {
        state_ = State::kGround;
        Emit(*key);
        return;
      }
      [[fallthrough]];
    case State::kCsiLinux:
      state_ = State::kGround;
      if (byte < 0x20 || byte >= 0x7F) StepGround(byte);
      return;
    case State::kUtf8:
      if ((byte & 0xC0) != 0x80) {
        state_ = State::kGround;
        StepGround(byte);
        return;
      }
      utf8Value_ = (utf8Value_ << 6) | (byte & 0x3F);
      if (--utf8Missing_ > 0) return;
      state_ = State::kGround;
      {
        // Overlong forms and surrogates are not characters.
        static constexpr char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
        const bool valid = utf8Value_ >= kSmallest[utf8Length_] && utf8Value_ <= 0x10FFFF &&
                           (utf8Value_ < 0xD800 || utf8Value_ > 0xDFFF);
        const auto code = valid ? TypedCharacterCode(utf8Value_) : std::nullopt;
        if (code && !dropUtf8_) Emit(*code);
      }
      dropUtf8_ = false;
      return;
  }
}

void KeyDecoder::StepEscape(std::uint8_t byte) {
  if (byte == '[') {
    state_ = State::kCsi;
    sequenceLength_ = 0;
    csiMarker_ = 0;
    csiFirst_ = 0;
    csiInFirst_ = true;
  } else if (byte == 'O') {
    state_ = State::kSs3;
    sequenceLength_ = 0;
  } else if (byte == kEsc) {
    state_ = State::kEscapeEscape;
  } else {
    // Alt with a key: consumed whole, including a UTF-8 character.
    state_ = State::kGround;
    if (byte >= 0x80) {
      StepGround(byte);
      dropUtf8_ = state_ == State::kUtf8;
    }
  }
}

void KeyDecoder::StepCsi(std::uint8_t byte) {
  if (sequenceLength_ == 0) {
    // The Linux console's function keys are ESC [ [ and one letter.
    if (byte == '[') {
      state_ = State::kCsiLinux;
      return;
    }
    if (byte == 'M') {
      state_ = State::kMouseX10;
      sequenceLength_ = kX10MouseBytes;
      return;
    }
  }
  // rxvt ends its shifted keys with '$' after one number (ESC [ 2 $ is
  // Shift-Insert), where ECMA-48 would have it go on to a final byte, as
  // it does in a report such as ESC [ ? 1 ; 2 $ y.
  const bool rxvtShift = byte == '$' && csiMarker_ == 0 && csiInFirst_;
  if ((byte >= 0x40 && byte <= 0x7E) || rxvtShift) {
    state_ = State::kGround;
    if (byte == '~' && csiMarker_ == 0 && csiInFirst_ && (csiFirst_ == 200 || csiFirst_ == 201)) {
      inPaste_ = csiFirst_ == 200;
    }
    return;
  }
  if (byte < 0x20 || byte > 0x3F || ++sequenceLength_ > kMaxSequence) {
    state_ = State::kGround;  // broken: drop what was held and read the byte afresh
    StepGround(byte);
    return;
  }
  if (sequenceLength_ == 1 && byte >= '<') {
    csiMarker_ = static_cast<char>(byte);
  } else if (csiInFirst_ && byte >= '0' && byte <= '9') {
    csiFirst_ = std::min(csiFirst_ * 10 + (byte - '0'), kLargestNumber);
  } else {
    csiInFirst_ = false;
  }
}

void KeyDecoder::StepGround(std::uint8_t byte) {
  dropUtf8_ = false;
  // A CR LF pair, as a file or a paste may hold, is one Enter.
  const bool afterCr = afterCr_;
  afterCr_ = byte == '\r';
  if (byte == '\n' && afterCr) return;
  if (byte == kEsc) {
    state_ = State::kEscape;
    alt_ = false;
  } else if (byte == '\r' || byte == '\n') {
    Emit(kEnterKey);
  } else if (byte == 0x7F || byte == 0x08) {
    Emit(kBackspaceKey);
  } else if (byte < 0x80) {
    Emit(byte);
  } else if (byte >= 0xC2 && byte <= 0xDF) {
    StartUtf8(1, byte & 0x1F);
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    StartUtf8(2, byte & 0x0F);
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    StartUtf8(3, byte & 0x07);
  }
  // Any other byte cannot start a UTF-8 character and is ignored.
}
