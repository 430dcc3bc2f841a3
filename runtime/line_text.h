// A text of 0 to 255 eight-bit codes that carries its own length, as the
// DOS string type did. Keyboard values hold CP437 codes exactly as typed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

class LineText {
 public:
  static constexpr std::size_t kCapacity = 255;

  constexpr LineText() = default;
  // Takes at most kCapacity characters of text; the rest is cut off.
  constexpr LineText(std::string_view text) {  // NOLINT(google-explicit-constructor)
    for (char c : text.substr(0, kCapacity)) chars_[length_++] = c;
  }

  [[nodiscard]] constexpr std::string_view View() const { return {chars_.data(), length_}; }
  [[nodiscard]] constexpr std::size_t Length() const { return length_; }
  [[nodiscard]] constexpr bool Empty() const { return length_ == 0; }

  // Appends when there is room; a full text stays as it is.
  constexpr void Append(char c) {
    if (length_ < kCapacity) chars_[length_++] = c;
  }
  constexpr void Truncate(std::size_t length) {
    if (length < length_) length_ = static_cast<std::uint8_t>(length);
  }

  friend constexpr bool operator==(const LineText& a, const LineText& b) { return a.View() == b.View(); }

 private:
  std::array<char, kCapacity> chars_{};
  std::uint8_t length_ = 0;
};
