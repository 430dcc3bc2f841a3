/* The floor the benchmark measures CREDITME against: a program that takes
 * the terminal as CREDITME does (raw mode, alternate screen), draws the
 * same first screen in one write of the fewest bytes, waits for one key
 * and gives the terminal back. Plain C on libc only. */
#include <termios.h>
#include <unistd.h>

static const char kScreen[] =
    "\x1b[?1049h"
    "\x1b[93;44m\x1b[2J"
    "\x1b[4;2HTHIS PROGRAM ENABLES YOU TO ENTER YOUR NAME AS "
    "\x1b[5;2HTHE INTRODUCING USER WHEN YOU PASS AROUND THIS SHAREWARE. "
    "\x1b[6;2HIT ENABLES APPRECIATIVE USERS TO SEND YOU $15 FOR INTRODUCTION."
    "\x1b[8;2HPLEASE ENTER THE FOLLOWING INFORMATION"
    "\x1b[10;2HYour full name on one line --> : ";

static const char kLeave[] = "\x1b[m\x1b[?1049l";

int main(void) {
  struct termios original;
  struct termios raw;
  char key;
  int saved = tcgetattr(STDIN_FILENO, &original) == 0;
  if (saved) {
    raw = original;
    raw.c_iflag &= ~(tcflag_t)(BRKINT | ICRNL | INLCR | IGNCR | INPCK | ISTRIP | IXON | IXOFF);
    raw.c_oflag &= ~(tcflag_t)OPOST;
    raw.c_cflag |= CS8;
    raw.c_lflag &= ~(tcflag_t)(ECHO | ICANON | IEXTEN);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSADRAIN, &raw);
  }
  if (write(STDOUT_FILENO, kScreen, sizeof kScreen - 1) < 0) return 1;
  if (read(STDIN_FILENO, &key, 1) < 0) return 1;
  if (write(STDOUT_FILENO, kLeave, sizeof kLeave - 1) < 0) return 1;
  if (saved) tcsetattr(STDIN_FILENO, TCSADRAIN, &original);
  return 0;
}
