// Turns the bytes a terminal sends into the DOS key codes that line input
// knows: CP437 codes for characters, 13 for Enter, 8 for Backspace, 27 for
// Escape, 1-31 for control keys. Sequences of keys that a PC keyboard
// gives as extended codes (arrows, function keys, Home, End, Alt
// combinations, Alt given as a second Escape before a sequence) are
// consumed whole and give no key, as are the terminal's reports that an
// earlier program may have left switched on: mouse (X10, SGR, urxvt),
// focus, bracketed-paste markers, and answers to device attributes
// queries, which something else may have asked for. The keys between a
// paste's markers are keys as typed; the decoder tells whether the bytes
// so far end inside a paste. The keypad in application mode (ESC O p ...
// ESC O y, ESC O M) still types its characters and Enter.
//
// Pure: bytes go in by Feed, the passing of time by Expire, keys come out
// by Next, so a lone Escape can be told from the start of a sequence
// without waiting in a test.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

class KeyDecoder {
 public:
  void Feed(std::string_view bytes);
  // The next decoded key, if any.
  std::optional<std::uint8_t> Next();
  [[nodiscard]] bool HasKey() const { return head_ < keys_.size(); }
  // True while the bytes fed so far end inside a sequence that more bytes
  // may complete; the caller then waits briefly and calls Expire.
  [[nodiscard]] bool Incomplete() const { return state_ != State::kGround; }
  // No more bytes came in time: a held Escape becomes the Escape key, a
  // broken sequence is dropped.
  void Expire();
  // Inside a bracketed paste: its start marker (ESC [ 200 ~) came, its
  // end marker (ESC [ 201 ~) not yet.
  [[nodiscard]] bool InPaste() const { return inPaste_; }
  // Throws away the keys decoded and the sequence begun; a paste begun is
  // still inside its markers.
  void DropKeys();

 private:
  enum class State { kGround, kEscape, kEscapeEscape, kCsi, kCsiLinux, kSs3, kMouseX10, kUtf8 };

  void Step(std::uint8_t byte);
  void StepEscape(std::uint8_t byte);
  void StepCsi(std::uint8_t byte);
  void StepGround(std::uint8_t byte);
  void Emit(std::uint8_t key);
  void StartUtf8(int continuationBytes, char32_t initial);

  State state_ = State::kGround;
  std::vector<std::uint8_t> keys_;
  std::size_t head_ = 0;
  int sequenceLength_ = 0;  // bytes of the current escape sequence
  bool alt_ = false;        // the sequence came after a second Escape
  char csiMarker_ = 0;      // the private marker ('<' to '?') opening a CSI sequence
  int csiFirst_ = 0;        // a CSI sequence's first number
  bool csiInFirst_ = true;  // still reading that number
  bool inPaste_ = false;
  int utf8Missing_ = 0;  // continuation bytes still to come
  int utf8Length_ = 0;   // continuation bytes in all
  char32_t utf8Value_ = 0;
  bool dropUtf8_ = false;  // the character is part of an Alt combination
  bool afterCr_ = false;   // the last byte was a CR
};
