/*
 * Hands the normal pair to the console; the highlight pair is accepted but has no effect.
 */
#include "colourkit/colour_setup.h"

#include "runtime/console.h"

void SetUpColours(int normalForeground, int normalBackground, [[maybe_unused]] int highlightForeground,
                  [[maybe_unused]] int highlightBackground) {
  SetForeground(normalForeground);
  SetBackground(normalBackground);
}
