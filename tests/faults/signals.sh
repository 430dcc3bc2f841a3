#!/usr/bin/env bash
# Sends the signals the programs handle (SIGTERM, SIGHUP, SIGINT) while
# strace holds them inside a call of the write path, and checks that the
# stop is a handled one (the signal's own status, or 255 after a Ctrl-Break),
# that it came only once the write was done (SPONSOR is the whole new
# record) and that no temporary file remains. Then the crash signals, sent
# with kill while the temporary file has a name: the program dies by the
# signal, SPONSOR is the old record, and the temporary file is gone.
source "$(dirname "$0")/lib.sh"
need strace

HOLD=200000  # microseconds

# Where the program is held: the pattern of the call on an strace -y line.
declare -A AT=(
  [temp-write]='^pwrite64\([0-9]+<[^>]*/(#[0-9]+>\(deleted\)|\.SPONSOR\.[^/>]*>)'
  [temp-fsync]='^fsync\([0-9]+<[^>]*/(#[0-9]+>\(deleted\)|\.SPONSOR\.[^/>]*>)'
  [rename]='^rename\("\.SPONSOR\.'
  [dir-fsync]='^fsync\([0-9]+<[^>]*/case>'
  [temp-link]='^linkat\(AT_FDCWD<[^>]*>, "/proc/self/fd/'
)
declare -A STATUS=([TERM]=143 [HUP]=129 [INT]=255)

# The call AT of the clean run's log: its name in `syscall`, its when= in
# `when` (empty if the clean run never made it).
find_call() {
  syscall=${AT[$1]#^}
  syscall=${syscall%%\\(*}
  when=$(nth_call "$WORK/clean.log" "$syscall" "${AT[$1]}")
}

# Runs $prog on the case under strace, held at the entry or exit (PHASE) of
# that call, with any more strace options after; once held, records in
# `held` what lies beside SPONSOR and sends SIG. `status` is the program's,
# or "none" when the hold never came.
hold_and_signal() {
  local sig=$1 phase=$2 spid
  shift 2
  rm -f "$WORK/log"
  (cd "$CASE" && exec strace -f -y -o "$WORK/log" "$@" -e "inject=$syscall:delay_$phase=$HOLD:when=$when" \
    "$prog" <"$WORK/$name.in" >"$WORK/out" 2>"$WORK/err") &
  spid=$!
  status=none
  held=
  if await_hold "$WORK/log" "$syscall" "$when" "$phase" "$spid"; then
    held=$(strays "$CASE")
    kill -"$sig" "$(tracee_of "$spid")"
    status=0
    # (The shell's own notice of a hung-up job is not wanted.)
    { wait "$spid" || status=$?; } 2>/dev/null
  else
    kill -KILL "$spid" 2>/dev/null || true
    wait "$spid" 2>/dev/null || true
  fi
}

# The checks every case ends with, and its line: SPONSOR as sponsor_problem
# is asked (the arguments), nothing left beside it, and whether it holds the
# new record. `before` is the failure count when the case's checks began.
finish_case() {
  local problem left outcome=old result=ok
  problem=$(sponsor_problem "$CASE" "$@")
  [ -z "$problem" ] || fail "$label: $problem"
  left=$(strays "$CASE")
  [ -z "$left" ] || fail "$label: left behind $left"
  cmp -s "$WORK/$name.new" "$CASE/SPONSOR" && outcome=new
  [ "$failures" = "$before" ] || result=FAILED
  printf '%-11s %-4s %-10s %6s  %s\n' "$name" "$sig" "$at" "$status" "$result ($outcome)"
}

printf '%-11s %-4s %-10s %6s  %s\n' program sig held status result
count=0
for name in creditme intronotice; do
  prog=$(program "$name")
  new="$WORK/$name.new"
  fresh_case old
  clean_trace "$name"
  for at in temp-write temp-fsync rename dir-fsync; do
    find_call "$at"
    [ -n "$when" ] || { fail "$name: no $at call in the clean run"; continue; }
    for sig in TERM HUP INT; do
      label="$name SIG$sig held in $at"
      count=$((count + 1))
      fresh_case old
      hold_and_signal "$sig" enter

      before=$failures
      [ "$status" = "${STATUS[$sig]}" ] || fail "$label: status $status, not ${STATUS[$sig]}: $(tr -d '\r' <"$WORK/err" | head -3)"
      if [ "$sig" = INT ] && ! grep -q '\^C' "$WORK/out"; then fail "$label: no ^C echoed"; fi
      finish_case new "$new"
    done
  done
done

# The crash signals. The temporary file has a name while it is flushed
# where the file system refuses an unnamed one (refused here as such a file
# system does); an unnamed one has its name from the link just before the
# rename (held at that call's exit).
declare -A CRASH=([ABRT]=134 [SEGV]=139 [BUS]=135)
for name in creditme intronotice; do
  prog=$(program "$name")
  fresh_case old
  clean_trace "$name"
  unnamed=$(nth_call "$WORK/clean.log" openat '^openat\(AT_FDCWD<[^>]*>, "\.", O_RDWR\|O_CLOEXEC\|O_TMPFILE')
  [ -n "$unnamed" ] || { fail "$name: no unnamed temporary file in the clean run"; continue; }
  for at in temp-fsync temp-link; do
    named=()
    phase=exit
    if [ "$at" = temp-fsync ]; then
      named=(-e "inject=openat:error=EOPNOTSUPP:when=$unnamed")
      phase=enter
    fi
    find_call "$at"
    [ -n "$when" ] || { fail "$name: no $at call in the clean run"; continue; }
    for sig in ABRT SEGV BUS; do
      label="$name SIG$sig held in $at"
      count=$((count + 1))
      fresh_case old
      hold_and_signal "$sig" "$phase" "${named[@]}"
      before=$failures
      # The temporary file had its name while held: the crash must take it away.
      [[ $held == .SPONSOR.* ]] || fail "$label: no named temporary file while held (\"$held\")"
      [ "$status" = "${CRASH[$sig]}" ] || fail "$label: status $status, not ${CRASH[$sig]}: $(tr -d '\r' <"$WORK/err" | head -3)"
      finish_case old
    done
  done
done

echo "$count handled stops and crashes, $failures failed"
[ "$failures" -eq 0 ]
