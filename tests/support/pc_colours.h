// The PC's colours as an ANSI terminal numbers them: the one table the
// tests and the harness check the renderer's against.
#pragma once

namespace test_support {

// The ANSI number of each PC colour 0-7. PC numbers run blue, green, cyan,
// red; ANSI ones red, green, yellow, blue. A bright PC colour (8-15) is
// the ANSI one plus 8.
inline constexpr int kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The ANSI palette numbers of the colours the programs draw in: yellow
// (PC 14) on blue (PC 1).
inline constexpr int kAnsiBlue = kAnsiOfPc[1];
inline constexpr int kAnsiBrightYellow = kAnsiOfPc[14 - 8] + 8;

}  // namespace test_support
