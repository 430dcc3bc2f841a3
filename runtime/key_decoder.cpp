#include "runtime/key_decoder.h"

#include "runtime/cp437.h"
#include "runtime/dos_keys.h"

namespace {

// The byte that starts a terminal's escape sequences, and the Escape key.
constexpr std::uint8_t kEsc = 0x1B;
// A sequence longer than any a terminal sends for a key is noise.
constexpr int kMaxSequence = 32;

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
      if (byte == '[') {
        state_ = State::kCsi;
        sequenceLength_ = 0;
      } else if (byte == 'O') {
        state_ = State::kSs3;
        sequenceLength_ = 0;
      } else if (byte == kEsc) {
        Emit(kEscapeKey);  // the first was a key of its own; the second starts anew
      } else {
        // Alt with a key: consumed whole, including a UTF-8 character.
        state_ = State::kGround;
        if (byte >= 0x80) {
          StepGround(byte);
          dropUtf8_ = state_ == State::kUtf8;
        }
      }
      return;
    case State::kCsi:
      // The Linux console's function keys are ESC [ [ and one letter.
      if (sequenceLength_ == 0 && byte == '[') {
        state_ = State::kCsiLinux;
        return;
      }
      if (byte >= 0x40 && byte <= 0x7E) {
        state_ = State::kGround;
      } else if (byte < 0x20 || byte > 0x3F || ++sequenceLength_ > kMaxSequence) {
        state_ = State::kGround;  // broken: drop what was held and read the byte afresh
        StepGround(byte);
      }
      return;
    case State::kSs3:
      // Some terminals put a modifier before the key: ESC O 2 P is Shift-F1.
      if (((byte >= '0' && byte <= '9') || byte == ';') && ++sequenceLength_ <= kMaxSequence) return;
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
        // A typed glyph of a control code (♪, ←) is a character, not the key
        // Enter or Escape; line input has no use for it, so it gives no key.
        const auto code = valid ? UnicodeToCp437(utf8Value_) : std::nullopt;
        if (code && *code >= 0x20 && !dropUtf8_) Emit(*code);
      }
      dropUtf8_ = false;
      return;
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
