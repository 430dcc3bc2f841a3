#!/usr/bin/env bash
# make run's way of running a program (scripts/run-program), in an
# interactive bash in a private tmux, as a user types at it: after Ctrl-C,
# which the program ends with status 255, make must succeed, although the
# terminal's Ctrl-C would reach make too; Ctrl-Z must stop make as a whole
# and fg bring the program back; another status must fail make.
#
#   run_program_test.sh CREDITME
set -euo pipefail

# shellcheck source=SCRIPTDIR/../support/unix/test_shell.sh
source "$(dirname "$0")/../support/unix/test_shell.sh"
program_arguments CREDITME -- "$@"
RUN_PROGRAM=$(realpath "$(dirname "$0")/../../scripts/run-program")
need tmux make bash

scratch_directory run-program
tmux=(tmux -S "$WORK/tmux" -f /dev/null)
server=
stop_tmux() {
  "${tmux[@]}" kill-server 2>/dev/null || true
  [ -z "$server" ] || wait_for 10 server_gone || true
}
on_exit stop_tmux

# The recipe as the Makefile has it.
# shellcheck disable=SC2016 # $(PROGRAM) is make's
printf 'run:\n\t@bash %s $(PROGRAM)\n' "$RUN_PROGRAM" >"$WORK/Makefile"
printf '#!/bin/sh\nexit 3\n' >"$WORK/three"
chmod +x "$WORK/three"
mkdir "$WORK/copy"

server_gone() { ! kill -0 "$server" 2>/dev/null; }
screen() { "${tmux[@]}" capture-pane -p -t kit; }
shows() { screen | grep -qF -- "$1"; }
prompt() { [ "$(screen | grep -v '^$' | tail -n 1)" = 'kit$' ]; }
fail() {
  echo "FAIL: $*; the terminal shows:" >&2
  screen >&2 || true
  exit 1
}
type_line() { "${tmux[@]}" send-keys -t kit -l "$1" && "${tmux[@]}" send-keys -t kit Enter; }
# make's status as the shell saw it, asked for at the next prompt.
status_of_make() {
  wait_for 10 prompt || fail "make did not end"
  rm -f "$WORK/status"
  type_line "echo \$? >$WORK/status"
  wait_for 10 test -s "$WORK/status" || fail "the shell did not answer"
  cat "$WORK/status"
}

"${tmux[@]}" new-session -d -s kit -x 80 -y 25 -c "$WORK/copy" \
  "env -i PATH=$PATH TERM=xterm-256color HOME=$WORK HISTFILE= PS1='kit\$ ' bash --norc --noprofile -i"
server=$("${tmux[@]}" display-message -p '#{pid}')
wait_for 10 prompt || fail "the shell did not start"
make="make -s -f $WORK/Makefile PROGRAM="

# Ctrl-C: the program's Ctrl-Break, and make succeeds.
type_line "${make}$CREDITME"
wait_for 10 shows 'Your full name' || fail "CREDITME did not start"
"${tmux[@]}" send-keys -t kit C-c
status=$(status_of_make)
[ "$status" = 0 ] || fail "make ended with $status after Ctrl-C"
shows 'creditme ended by Ctrl-C (status 255)' || fail "make run did not name the Ctrl-C"

# Ctrl-Z stops make, fg brings the program back with its keyboard.
"${tmux[@]}" send-keys -t kit C-l
type_line "${make}$CREDITME"
wait_for 10 shows 'Your full name' || fail "CREDITME did not start again"
"${tmux[@]}" send-keys -t kit C-z
wait_for 10 shows 'Stopped' || fail "Ctrl-Z did not stop make"
type_line fg
wait_for 10 shows 'Your full name' || fail "fg did not bring CREDITME back"
"${tmux[@]}" send-keys -t kit -l Jo
wait_for 10 shows ': Jo' || fail "CREDITME did not get the keys after fg"
"${tmux[@]}" send-keys -t kit C-c
status=$(status_of_make)
[ "$status" = 0 ] || fail "make ended with $status after Ctrl-Z, fg and Ctrl-C"

# Any other status fails make, and is named.
"${tmux[@]}" send-keys -t kit C-l
type_line "${make}$WORK/three"
status=$(status_of_make)
[ "$status" = 2 ] || fail "make ended with $status after a program's status 3"
shows 'three ended with status 3' || fail "make run did not name the status"
echo "make run: Ctrl-C succeeds, Ctrl-Z and fg resume, status 3 fails"
