#!/usr/bin/env bash
# CREDITME in a real xterm on a private Xvfb display, typed with xdotool's
# key events, so that xterm's own encoding of Backspace, an arrow and a
# function key is what the program gets. The record must hold what the
# line editing makes of the keys.
#
#   xterm_road_test.sh CREDITME
#
# Exits 77 (skipped) only when X cannot start here; a missing tool fails.
set -euo pipefail

# shellcheck source=SCRIPTDIR/../support/unix/test_shell.sh
source "$(dirname "$0")/../support/unix/test_shell.sh"
program_arguments CREDITME -- "$@"
need Xvfb xterm xdotool stty

scratch_directory xterm
pids=()
stop_x() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
on_exit stop_x

# Xvfb picks a free display and writes its number once it accepts clients.
Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$WORK/display" 2>"$WORK/xvfb.log" &
pids+=($!)
xvfb=$!
x_started() { [ -s "$WORK/display" ] || ! kill -0 "$xvfb" 2>/dev/null; }
wait_for 10 x_started || true
if ! [ -s "$WORK/display" ]; then
  echo "SKIP: X cannot start here. Xvfb said:" >&2
  tail -n 5 "$WORK/xvfb.log" >&2
  exit 77
fi
DISPLAY=":$(head -n 1 "$WORK/display")"
export DISPLAY
kill -0 "$xvfb"

# The shell writes its pid, runs CREDITME in the copy's directory as its
# child, and keeps its exit status.
mkdir "$WORK/copy"
# shellcheck disable=SC2016 # the inner shell expands them
(cd "$WORK/copy" && LANG=C.UTF-8 exec xterm -u8 -geometry 80x25 -e sh -c \
  'echo $$ >../shell; "$0"; echo $? >../status' "$CREDITME") 2>"$WORK/xterm.log" &
pids+=($!)
xterm=$!

has_pid() { [ -s "$WORK/shell" ] && program=$(ps -o pid= --ppid "$(cat "$WORK/shell")" | tr -d ' ') && [ -n "$program" ]; }
wait_for 10 has_pid || { echo "FAIL: CREDITME did not start in xterm" >&2; cat "$WORK/xterm.log" >&2; exit 1; }
tty=$(readlink "/proc/$program/fd/0")
# Keys typed before CREDITME takes the terminal would be cooked by the line
# discipline instead.
raw() { stty -F "$tty" -a | grep -q -- '-icanon'; }
wait_for 10 raw || { echo "FAIL: CREDITME never took $tty" >&2; exit 1; }

window=$(xdotool search --sync --pid "$xterm" | head -n 1)
xdotool windowfocus --sync "$window"

# "Jonn", Backspace, Left, F5, "e": the arrow and the function key add
# nothing, so the name is Jone.
xdotool type --delay 20 Jonn
xdotool key --delay 20 BackSpace Left F5
xdotool type --delay 20 e
xdotool key Return
for value in '1 Main St' 'Town' '555 0100' 'Y'; do
  xdotool type --delay 20 "$value"
  xdotool key Return
done

wait_for 10 test -s "$WORK/status" || { echo "FAIL: CREDITME did not end" >&2; exit 1; }
status=$(cat "$WORK/status")
[ "$status" = 0 ] || { echo "FAIL: CREDITME ended with $status" >&2; exit 1; }
printf 'Jone\r\n1 Main St\r\nTown\r\n555 0100\r\n' >"$WORK/expected"
if ! cmp -s "$WORK/expected" "$WORK/copy/SPONSOR"; then
  echo "FAIL: SPONSOR holds:" >&2
  od -c "$WORK/copy/SPONSOR" >&2 || true
  exit 1
fi
echo "xterm $(xterm -v): SPONSOR as typed"
