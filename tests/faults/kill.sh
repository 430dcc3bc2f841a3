#!/usr/bin/env bash
# Kills each program with SIGKILL while it replaces SPONSOR, hundreds of
# times, and checks that SPONSOR is always, byte for byte, the whole old
# file or the whole new one. The old file is longer than the new, so that a
# record written over it in place shows.
#
# Held runs: strace holds the program at the entry to or the exit from a
# call it makes once it has its input, each such call and each side in
# turn, and the kill comes a random few microseconds later, while it is
# held. Where the kill lands is then known, so the outcome is too: the old
# file up to the rename, the new one after it.
# Free runs: no strace, the kill comes at a random moment of a plain run.
#
# In place: the same again with SPONSOR given a second name, so that it is
# rewritten in place. A kill between the write and the cut leaves the new
# record, a Ctrl-Z and the old file's tail: the text read back (up to the
# Ctrl-Z) must be the whole old file or the whole new one, and both names
# must still be one file.
#
# A temporary file may stay behind after SIGKILL, where the kill came while
# it had a name; it is counted, and the next run of the program must remove
# it. Nothing else may remain.
#   KILL_REPEATS (2) held runs at each call and side, KILL_FREE_RUNS (100)
#   free runs per program, KILL_IN_PLACE_FREE_RUNS (50) in place;
#   KILL_SEED makes the random choices repeatable.
source "$(dirname "$0")/lib.sh"
need strace

REPEATS=${KILL_REPEATS:-2}
FREE_RUNS=${KILL_FREE_RUNS:-100}
IN_PLACE_FREE_RUNS=${KILL_IN_PLACE_FREE_RUNS:-50}
SEED=${KILL_SEED:-$$}
RANDOM=$SEED
HOLD=5000000  # microseconds; far longer than any wait for the hold below
echo "seed $SEED (KILL_SEED=$SEED repeats these runs)"

# Counts in $temps the temporary files a kill left besides SPONSOR, which
# the next run of PROGRAM (given INPUT) must remove; anything else left is
# a failure.
tidy() {
  local label=$1 prog=$2 input=$3 entry
  temps=0
  for entry in "$CASE"/.SPONSOR.* "$CASE"/*; do
    [ -e "$entry" ] || continue
    case ${entry##*/} in
      SPONSOR) ;;
      .SPONSOR.~kit~??????) temps=$((temps + 1)) ;;
      *) fail "$label: left behind ${entry##*/}" ;;
    esac
  done
  if [ "$temps" -gt 0 ]; then
    (cd "$CASE" && exec "$prog" <"$input" >/dev/null 2>&1) || fail "$label: the next run failed"
    for entry in "$CASE"/.SPONSOR.~kit~??????; do
      [ -e "$entry" ] || continue
      fail "$label: the next run left ${entry##*/}"
      rm -f "$entry"
    done
  fi
  # Hidden names other than the temporary ones.
  entry=$(cd "$CASE" && find . -mindepth 1 -maxdepth 1 -name '.*' ! -name '.SPONSOR.~kit~??????' -printf '%P ')
  [ -z "$entry" ] || fail "$label: left behind $entry"
}

# The calls a clean traced run makes once it has all its input (after its
# last call on standard input), one a line: SYSCALL WHEN RELATION, where WHEN
# is its ordinal among calls of that name and RELATION says where it stands
# to the rename that puts the new record in place: before, rename, after, or
# "none" when there is no rename at all. getrandom is left out: the
# sanitizers' run-time library calls it a varying number of times, so its
# ordinal does not name the same call from run to run.
write_path() {
  awk '
    { sub(/^[0-9]+ +/, "") }
    !/^[a-z0-9_]+\(/ || /^exit_group\(/ || /^getrandom\(/ { next }
    {
      name = $0; sub(/\(.*/, "", name)
      ++n; names[n] = name; whens[n] = ++count[name]
      if (/^(read|ioctl)\(0</ || /^poll\(\[\{fd=0</) last_input = n
      if (name == "rename") renamed_at = n
    }
    END {
      for (i = last_input + 1; i <= n; i++) {
        relation = !renamed_at ? "none" : i < renamed_at ? "before" : i == renamed_at ? "rename" : "after"
        print names[i], whens[i], relation
      }
    }' "$1"
}

# A case directory for MODE with the old file; in place, with a second
# name for SPONSOR outside the directory.
start_case() {
  fresh_case old
  if [ "$1" = in-place ]; then
    rm -f "$WORK/second"
    ln "$CASE/SPONSOR" "$WORK/second"
  fi
}

# The text of FILE as the programs read it: up to the first Ctrl-Z.
readback() { LC_ALL=C awk 'BEGIN { RS = "\032" } { printf "%s", $0; exit }' "$1"; }

# What is wrong with SPONSOR after a run in MODE, given WANT (old, new or
# old|new) and the new file NEW; nothing when it is right. Sets $outcome:
# old, new, or (in place) marked, the new record before a Ctrl-Z.
outcome_problem() {
  local mode=$1 want=$2 new=$3
  outcome=old
  if [ "$mode" = rename ]; then
    cmp -s "$new" "$CASE/SPONSOR" && outcome=new
    sponsor_problem "$CASE" "$want" "$new"
    return
  fi
  [ "$CASE/SPONSOR" -ef "$WORK/second" ] || echo "SPONSOR is no longer one file with its second name"
  if cmp -s "$new" "$CASE/SPONSOR"; then
    outcome=new
  elif readback "$CASE/SPONSOR" | cmp -s "$new" -; then
    outcome=marked
  elif ! cmp -s "$WORK/old" "$CASE/SPONSOR"; then
    outcome=neither
    echo "SPONSOR reads back as neither file: $(sponsor_dump "$CASE")"
    return
  fi
  case $want/$outcome in
    old/old | new/new | new/marked | old\|new/*) ;;
    *) echo "SPONSOR reads back as $outcome, not $want: $(sponsor_dump "$CASE")" ;;
  esac
}

# outcome_problem run once in this shell, so that its $outcome stays; what
# it says goes to $problem.
judge() {
  outcome_problem "$@" >"$WORK/problem"
  problem=$(<"$WORK/problem")
}

for mode in rename in-place; do
for name in creditme intronotice; do
  prog=$(program "$name")
  new="$WORK/$name.new"
  free_runs=$FREE_RUNS
  [ "$mode" = rename ] || free_runs=$IN_PLACE_FREE_RUNS

  start_case "$mode"
  clean_trace "$name"
  cmp -s "$new" "$CASE/SPONSOR" || { fail "clean $name $mode run left $(sponsor_dump "$CASE")"; continue; }
  mapfile -t points < <(write_path "$WORK/clean.log")
  [ "${#points[@]}" -gt 0 ] || fail "$name: no calls found after the input"
  if [ "$mode" = in-place ] && printf '%s\n' "${points[@]}" | grep -qv ' none$'; then
    fail "$name: the in-place run renamed"
  fi

  declare -A held=([old]=0 [new]=0 [marked]=0 [neither]=0 [temp]=0 [unheld]=0)
  held_runs=$((${#points[@]} * 2 * REPEATS))
  for ((run = 0; run < held_runs; run++)); do
    read -r syscall when relation <<<"${points[run / (2 * REPEATS)]}"
    phase=enter
    [ $((run % 2)) = 0 ] || phase="exit"
    case $relation/$phase in
      before/* | rename/enter) want=old ;;
      after/* | rename/exit) want=new ;;
      *) want="old|new" ;;
    esac
    label="$name $mode, held at $phase of $syscall #$when"

    start_case "$mode"
    rm -f "$WORK/kill.log"
    (cd "$CASE" && exec strace -f -y -o "$WORK/kill.log" -e "inject=$syscall:delay_$phase=$HOLD:when=$when" \
      "$prog" <"$WORK/$name.in" >/dev/null 2>&1) &
    spid=$!
    if await_hold "$WORK/kill.log" "$syscall" "$when" "$phase" "$spid"; then
      tracee=$(tracee_of "$spid")
      usleep $(((RANDOM * 32768 + RANDOM) % 1000))
      kill -KILL "$tracee"
    else
      held[unheld]=$((held[unheld] + 1))
      fail "$label: never held there"
    fi
    # strace would sit out the rest of its delay before it noticed.
    kill -KILL "$spid" 2>/dev/null || true
    wait "$spid" 2>/dev/null || true

    judge "$mode" "$want" "$new"
    [ -z "$problem" ] || fail "$label: $problem"
    held[$outcome]=$((held[$outcome] + 1))
    tidy "$label" "$prog" "$WORK/$name.in"
    held[temp]=$((held[temp] + temps))
  done
  echo "$name $mode: $held_runs held kills, $REPEATS at each of ${#points[@]} calls x entry/exit:" \
    "${held[old]} old, ${held[new]} new, ${held[marked]} new before a Ctrl-Z and the old tail," \
    "${held[temp]} temporary files left; ${held[unheld]} never held"

  # Free runs: the kill comes at a random moment within one run's time.
  span=0
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    start_case "$mode"
    start=$EPOCHREALTIME
    (cd "$CASE" && exec "$prog" <"$WORK/$name.in" >/dev/null 2>&1)
    span=$((span + ${EPOCHREALTIME/./} - ${start/./}))
  done
  span=$((span / 10))
  declare -A free=([old]=0 [new]=0 [marked]=0 [neither]=0 [temp]=0 [finished]=0)
  for ((run = 1; run <= free_runs; run++)); do
    start_case "$mode"
    (cd "$CASE" && exec "$prog" <"$WORK/$name.in" >/dev/null 2>&1) &
    pid=$!
    usleep $(((RANDOM * 32768 + RANDOM) % span))
    kill -KILL "$pid" 2>/dev/null || true
    status=0
    wait "$pid" 2>/dev/null || status=$?
    label="$name $mode, free run $run"
    want="old|new"
    if [ "$status" = 0 ]; then
      free[finished]=$((free[finished] + 1))
      want=new
    fi
    judge "$mode" "$want" "$new"
    [ -z "$problem" ] || fail "$label (status $status): $problem"
    free[$outcome]=$((free[$outcome] + 1))
    tidy "$label" "$prog" "$WORK/$name.in"
    free[temp]=$((free[temp] + temps))
  done
  echo "$name $mode: $free_runs free kills within ${span} us of the start: ${free[old]} old, ${free[new]} new" \
    "(${free[finished]} had finished), ${free[marked]} new before a Ctrl-Z," \
    "${free[temp]} killed while writing the temporary file"
  unset held free
done
done
rm -f "$WORK/second"

echo "$failures failed"
[ "$failures" -eq 0 ]
