// The console operations of the DOS programs, on an 80x25 screen whose
// positions (column, row) count from (1, 1) at the top left.
//
// Output is drawn into the screen model and shown when the program waits
// for a key or ends, or when it asks with ShowScreen. Ctrl-Break is
// noticed in ReadLine and after each console write, never in KeyWaiting.
//
// Defined in runtime/console.cpp, StartTerminalConsole in
// runtime/unix/start_console.cpp and runtime/win/start_console.cpp.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

#include "runtime/console_device.h"
#include "runtime/line_text.h"
#include "runtime/screen.h"

// Starts the console on the terminal of standard input and output.
void StartTerminalConsole();
// Starts the console on another device, as tests do. The device must live
// until the program ends.
void StartConsole(ConsoleDevice& device);

// All cells blank in the current colours; the cursor to (1, 1).
void ClearScreen();
void MoveCursor(int column, int row);
// Blanks from the cursor to column 80 in the current colours.
void ClearToEndOfLine();
// Writes at the cursor in the current colours, wrapping and scrolling.
void WriteText(std::string_view text);
void WriteText(const LineText& text);
// Writes a value read from a file: as WriteText, but codes 7, 8, 10 and 13
// are drawn as their glyphs (• ◘ ◙ ♪): a value only fills the cells after
// the cursor, and cannot scroll or overwrite the program's own texts.
void WriteValue(const LineText& value);
void SetForeground(int colour);  // 0-15
void SetBackground(int colour);  // 0-7

// Sends what has been drawn now rather than at the next wait: before work
// that may take long, so that the user sees the program has started.
void ShowScreen();
// As ShowScreen, but only once the program has been at work for `delay`
// without showing the screen: at the first look between the steps of long
// work (the windows of a file read) after that. Before work that is mostly
// quick but may take long: when quick, what comes next is shown with it in
// one frame.
void ShowScreenIfBusyFor(std::chrono::milliseconds delay);

// A keyboard line with echo and the DOS editing keys, of at most
// maxLength characters.
LineText ReadLine(std::size_t maxLength);
// True while a keystroke waits, Ctrl-Break included; it is not taken.
bool KeyWaiting();
// Blocks until KeyWaiting would change its answer, without using the
// processor meanwhile.
void AwaitKey();

// Shows the screen a last time and restores the terminal; later calls do
// nothing. Each program end does this itself: starting the console sets it
// as the program end's terminal restore.
void ShutDownConsole();
