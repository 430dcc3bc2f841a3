// What the console devices send around the renderer's bytes (on Windows
// only to output that is no console): the alternate screen taken on
// entering, and on leaving the colours reset and the normal screen given
// back with its cursor as it was.
#pragma once

inline constexpr const char* kEnterAlternateScreen = "\x1b[?1049h";
inline constexpr const char* kLeaveAlternateScreen = "\x1b[m\x1b[?1049l";
