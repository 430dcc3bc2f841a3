/* The floor the benchmark measures the programs against: a program that
 * takes the terminal as CREDITME does (raw mode, alternate screen), draws
 * the same first screen in one write of the fewest bytes, waits for one
 * key, writes a four-line SPONSOR as durably as the kit does (a temporary
 * file, flushed, renamed over the old one, the directory flushed) and
 * gives the terminal back. Plain C on libc only. */
#define _DEFAULT_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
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

/* The record the benchmark's script gives CREDITME. */
static const char kRecord[] = "JOHN Q PUBLIC\r\n123 MAIN STREET\r\nSPRINGFIELD, IL 62701\r\n555-0100\r\n";

static int WriteSponsor(void) {
  char temporary[] = ".SPONSOR.XXXXXX";
  int fd = mkstemp(temporary);
  if (fd < 0) return -1;
  if (fchmod(fd, 0644) != 0 || write(fd, kRecord, sizeof kRecord - 1) != (ssize_t)(sizeof kRecord - 1) ||
      fsync(fd) != 0 || close(fd) != 0 || rename(temporary, "SPONSOR") != 0) {
    unlink(temporary);
    return -1;
  }
  fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  if (fsync(fd) != 0) {
    close(fd);
    return -1;
  }
  return close(fd);
}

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
  if (WriteSponsor() != 0) return 1;
  if (write(STDOUT_FILENO, kLeave, sizeof kLeave - 1) < 0) return 1;
  if (saved) tcsetattr(STDIN_FILENO, TCSADRAIN, &original);
  return 0;
}
