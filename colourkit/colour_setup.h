// The little of a DOS colour toolkit that the entry program relies on: a
// set-up with normal and highlight colours, which makes the normal colours
// the console's current ones and records both as attributes (background
// times 16 plus foreground). The toolkit changes nothing else; the cursor
// it would put back at the end is put back by the terminal's restore.
#pragma once

#include <cstdint>

void SetUpColours(int normalForeground, int normalBackground, int highlightForeground, int highlightBackground);

std::uint8_t NormalAttribute();
std::uint8_t HighlightAttribute();
