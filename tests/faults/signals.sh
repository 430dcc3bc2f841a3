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

printf '%-11s %-4s %-10s %6s  %s\n' program sig held status result
count=0
for name in creditme intronotice; do
  prog=$(program "$name")
  new="$WORK/$name.new"
  fresh_case old
  (cd "$CASE" && exec strace -f -y -o "$WORK/clean.log" "$prog" <"$WORK/$name.in" >/dev/null 2>&1)
  for at in temp-write temp-fsync rename dir-fsync; do
    syscall=${AT[$at]#^}
    syscall=${syscall%%\\(*}
    when=$(nth_call "$WORK/clean.log" "$syscall" "${AT[$at]}")
    [ -n "$when" ] || { fail "$name: no $at call in the clean run"; continue; }
    for sig in TERM HUP INT; do
      label="$name SIG$sig held in $at"
      count=$((count + 1))
      fresh_case old
      rm -f "$WORK/log"
      (cd "$CASE" && exec strace -f -y -o "$WORK/log" -e "inject=$syscall:delay_enter=$HOLD:when=$when" \
        "$prog" <"$WORK/$name.in" >"$WORK/out" 2>"$WORK/err") &
      spid=$!
      status=none
      if await_hold "$WORK/log" "$syscall" "$when" enter "$spid"; then
        tracee=$(tracee_of "$spid")
        kill -"$sig" "$tracee"
        status=0
        # (The shell's own notice of a hung-up job is not wanted.)
        { wait "$spid" || status=$?; } 2>/dev/null
      else
        kill -KILL "$spid" 2>/dev/null || true
        wait "$spid" 2>/dev/null || true
      fi

      before=$failures
      [ "$status" = "${STATUS[$sig]}" ] || fail "$label: status $status, not ${STATUS[$sig]}: $(tr -d '\r' <"$WORK/err" | head -3)"
      if [ "$sig" = INT ] && ! grep -q '\^C' "$WORK/out"; then fail "$label: no ^C echoed"; fi
      problem=$(sponsor_problem "$CASE" new "$new")
      [ -z "$problem" ] || fail "$label: $problem"
      left=$(strays "$CASE")
      [ -z "$left" ] || fail "$label: left behind $left"
      outcome=old
      cmp -s "$new" "$CASE/SPONSOR" && outcome=new
      result=ok
      [ "$failures" = "$before" ] || result=FAILED
      printf '%-11s %-4s %-10s %6s  %s\n' "$name" "$sig" "$at" "$status" "$result ($outcome)"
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
  (cd "$CASE" && exec strace -f -y -o "$WORK/clean.log" "$prog" <"$WORK/$name.in" >/dev/null 2>&1)
  unnamed=$(nth_call "$WORK/clean.log" openat '^openat\(AT_FDCWD<[^>]*>, "\.", O_RDWR\|O_CLOEXEC\|O_TMPFILE')
  [ -n "$unnamed" ] || { fail "$name: no unnamed temporary file in the clean run"; continue; }
  for at in temp-fsync temp-link; do
    named=()
    phase=exit
    if [ "$at" = temp-fsync ]; then
      named=(-e "inject=openat:error=EOPNOTSUPP:when=$unnamed")
      phase=enter
    fi
    syscall=${AT[$at]#^}
    syscall=${syscall%%\\(*}
    when=$(nth_call "$WORK/clean.log" "$syscall" "${AT[$at]}")
    [ -n "$when" ] || { fail "$name: no $at call in the clean run"; continue; }
    for sig in ABRT SEGV BUS; do
      label="$name SIG$sig held in $at"
      count=$((count + 1))
      fresh_case old
      rm -f "$WORK/log"
      (cd "$CASE" && exec strace -f -y -o "$WORK/log" "${named[@]}" -e "inject=$syscall:delay_$phase=$HOLD:when=$when" \
        "$prog" <"$WORK/$name.in" >"$WORK/out" 2>"$WORK/err") &
      spid=$!
      status=none
      held=
      if await_hold "$WORK/log" "$syscall" "$when" "$phase" "$spid"; then
        # The temporary file has its name now: the crash must take it away.
        held=$(strays "$CASE")
        kill -"$sig" "$(tracee_of "$spid")"
        status=0
        { wait "$spid" || status=$?; } 2>/dev/null
      else
        kill -KILL "$spid" 2>/dev/null || true
        wait "$spid" 2>/dev/null || true
      fi
      before=$failures
      [[ $held == .SPONSOR.* ]] || fail "$label: no named temporary file while held (\"$held\")"
      [ "$status" = "${CRASH[$sig]}" ] || fail "$label: status $status, not ${CRASH[$sig]}: $(tr -d '\r' <"$WORK/err" | head -3)"
      problem=$(sponsor_problem "$CASE" old)
      [ -z "$problem" ] || fail "$label: $problem"
      left=$(strays "$CASE")
      [ -z "$left" ] || fail "$label: left behind $left"
      outcome=old
      cmp -s "$WORK/$name.new" "$CASE/SPONSOR" && outcome=new
      result=ok
      [ "$failures" = "$before" ] || result=FAILED
      printf '%-11s %-4s %-10s %6s  %s\n' "$name" "$sig" "$at" "$status" "$result ($outcome)"
    done
  done
done

echo "$count handled stops and crashes, $failures failed"
[ "$failures" -eq 0 ]
