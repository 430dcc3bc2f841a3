#include "colourkit/colour_setup.h"

#include "runtime/console.h"

namespace {

std::uint8_t normalAttribute = 0x07;
std::uint8_t highlightAttribute = 0x0F;

std::uint8_t AttributeOf(int foreground, int background) {
  return static_cast<std::uint8_t>((background & 0x07) * 16 + (foreground & 0x0F));
}

}  // namespace

void SetUpColours(int normalForeground, int normalBackground, int highlightForeground, int highlightBackground) {
  normalAttribute = AttributeOf(normalForeground, normalBackground);
  highlightAttribute = AttributeOf(highlightForeground, highlightBackground);
  SetForeground(normalForeground);
  SetBackground(normalBackground);
}

std::uint8_t NormalAttribute() { return normalAttribute; }
std::uint8_t HighlightAttribute() { return highlightAttribute; }
