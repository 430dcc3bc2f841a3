#!/usr/bin/env bash
# Runs that overlap: many CREDITMEs confirming at the same moment, round
# after round, wherever SPONSOR may be kept and however it is written (by
# a rename; in place through a second hard link, in a sticky directory, a
# bind mount; with a named temporary file; on FAT, exFAT and NTFS through
# FUSE). Each run must end with 0, and SPONSOR must then be one of the
# records typed, byte for byte, with nothing else left beside it. Many
# INTRONOTICEs at once each end with 0; a writer caught between making its
# temporary file and locking it, while another's sweep takes that file,
# goes on under a new name; and a writer that cannot have the lock in time
# stops with 33 and leaves SPONSOR as it was.
# The places that need root (mounts, another user) are skipped without it
# (status 77) with a loud message, except under CI, where that is a failure.
#   OVERLAP_ROUNDS (60) rounds per place, OVERLAP_WRITERS (6) runs a round.
source "$(dirname "$0")/lib.sh"
need flock setpriv strace

ROUNDS=${OVERLAP_ROUNDS:-60}
WRITERS=${OVERLAP_WRITERS:-6}
on_exit unmount_all
skipped=0
skip() {
  announce_skip "$1" "These cases"
  skipped=1
}
root=0
[ "$(id -u)" = 0 ] && root=1
nobody_programs

# One record per writer, short and long by turns, so that a record written
# over a longer one and not cut, or cut to another's length, is neither.
for ((i = 1; i <= WRITERS; i++)); do
  if ((i % 2)); then
    fields=("W$i" "S$i" "C$i" "$i")
  else
    fields=("Alexandra Longname the $i" "$i Long Street Road" "Longtown LT 0000$i" "555-000$i")
  fi
  printf '%s\r%s\r%s\r%s\rY\r' "${fields[@]}" >"$WORK/input.$i"
  printf '%s\r\n%s\r\n%s\r\n%s\r\n' "${fields[@]}" >"$WORK/record.$i"
done

# Whether FILE is one of the records.
one_record() {
  local i
  for ((i = 1; i <= WRITERS; i++)); do cmp -s "$1" "$WORK/record.$i" && return 0; done
  return 1
}

# How a writer is run: as this user, as user 65534, or as 65534 unable to
# name an unnamed file through /proc/self/fd (an empty folder mounted over
# its own, in a mount namespace of its own; the rest of /proc stays, as a
# sanitizer's run-time library needs it).
as_self() { exec "$@"; }
as_other() { exec setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
without_fd_names() {
  exec unshare -m --propagation private sh -c \
    'mount -t tmpfs -o mode=000 none "/proc/$$/fd" && exec setpriv --reuid=65534 --regid=65534 --clear-groups "$0"' "$@"
}

# Starts writer I in DIR, run by RUNNER.
start_writer() {
  local dir=$1 i=$2 runner=$3
  (cd "$dir" && "$runner" "$PROGRAM" <"$WORK/input.$i" >/dev/null 2>"$WORK/err.$i") &
}

# ROUNDS rounds of WRITERS CREDITMEs at once in DIR; LINKS are other names
# of SPONSOR that must hold what it holds; STRAYS the entries besides
# SPONSOR that DIR is to have.
overlap() {
  local label=$1 dir=$2 runner=${3:-as_self} links=${4:-} strays_ok=${5:-} round i status link bad=0 pids
  count=$((count + 1))
  for ((round = 1; round <= ROUNDS && bad == 0; round++)); do
    pids=()
    for ((i = 1; i <= WRITERS; i++)); do
      start_writer "$dir" "$i" "$runner"
      pids+=($!)
    done
    for i in "${!pids[@]}"; do
      status=0
      wait "${pids[i]}" || status=$?
      if [ "$status" != 0 ]; then
        fail "$label, round $round: writer $((i + 1)) ended with $status: $(tr -d '\r' <"$WORK/err.$((i + 1))")"
        bad=1
      fi
    done
    one_record "$dir/SPONSOR" || { fail "$label, round $round: SPONSOR is no one record: $(sponsor_dump "$dir")"; bad=1; }
    for link in $links; do
      cmp -s "$link" "$dir/SPONSOR" || { fail "$label, round $round: $link is not SPONSOR"; bad=1; }
    done
  done
  local left
  left=$(strays "$dir")
  [ "$left" = "$strays_ok" ] || { fail "$label: other entries are \"$left\", not \"$strays_ok\""; bad=1; }
  [ "$bad" = 0 ] && printf '%-62s ok (%d rounds of %d)\n' "$label" "$ROUNDS" "$WRITERS"
  return 0
}

PROGRAM=$CREDITME

# A writer held just after it made its named temporary file, before it
# could lock it, while a second writer's sweep looks at that file and
# takes it: the first takes a new name and goes on, the second waits for
# it, and both end with 0, the second's record in place. (FAT, where every
# temporary file is named from the start.)
caught_between_create_and_lock() {
  local label="a writer caught between its create and its lock" when spid first=0 second=0
  count=$((count + 1))
  fresh_case old
  (cd "$CASE" && exec strace -f -y -o "$WORK/clean.log" "$CREDITME" <"$WORK/input.1" >/dev/null 2>&1)
  when=$(nth_call "$WORK/clean.log" openat '^openat\(AT_FDCWD<[^>]*>, "\.SPONSOR\.[~A-Za-z0-9]+", O_RDWR\|O_CREAT\|O_EXCL')
  [ -n "$when" ] || { fail "$label: no named temporary file made"; return 0; }
  fresh_case old
  rm -f "$WORK/held.log"
  (cd "$CASE" && exec strace -f -y -o "$WORK/held.log" -e inject=openat:delay_exit=1500000:when="$when" \
    "$CREDITME" <"$WORK/input.1" >/dev/null 2>"$WORK/err.1") &
  spid=$!
  await_hold "$WORK/held.log" openat "$when" exit "$spid" || { fail "$label: the writer was never held"; return 0; }
  (cd "$CASE" && exec "$CREDITME" <"$WORK/input.2" >/dev/null 2>"$WORK/err.2") || second=$?
  wait "$spid" || first=$?
  if [ "$first" = 0 ] && [ "$second" = 0 ] && cmp -s "$CASE/SPONSOR" "$WORK/record.2" && [ -z "$(strays "$CASE")" ]; then
    printf '%-62s ok\n' "$label"
  else
    fail "$label: statuses $first ($(tr -d '\r' <"$WORK/err.1" | tail -1)) and $second" \
      "($(tr -d '\r' <"$WORK/err.2")), SPONSOR $(sponsor_dump "$CASE"), strays \"$(strays "$CASE")\""
  fi
}

# ---- By a rename, SPONSOR there from the start or not.
for start in old none; do
  fresh_case "$start"
  overlap "rename, SPONSOR $start at the start" "$CASE"
done

# ---- In place, through a second hard link.
fresh_case old
ln "$CASE/SPONSOR" "$WORK/second-link"
overlap "in place: a second hard link" "$CASE" "" "$WORK/second-link"
rm -f "$WORK/second-link"

if [ "$root" = 1 ]; then
  PROGRAM=$BIN/creditme
  # ---- In place: another user's writable file in a sticky directory.
  fresh_case old
  chmod 1777 "$CASE"
  chmod 0666 "$CASE/SPONSOR"
  overlap "in place: a sticky directory, another user's file" "$CASE" as_other

  # ---- With a named temporary file: no /proc/self/fd to name an unnamed
  # one by, so each writer's temporary file has a name from the start, and
  # the sweep of every other run looks at it.
  fresh_case old
  chown -R 65534:65534 "$CASE"
  overlap "rename, named temporary files (no /proc/self/fd)" "$CASE" without_fd_names
  PROGRAM=$CREDITME

  # ---- In place, through a bind mount over SPONSOR, as a container's volume.
  fresh_case old
  cp "$WORK/old" "$WORK/volume"
  mount --bind "$WORK/volume" "$CASE/SPONSOR"
  MOUNTS+=("$CASE/SPONSOR")
  overlap "in place: SPONSOR bind-mounted" "$CASE" "" "$WORK/volume"
  umount "$CASE/SPONSOR"

  # ---- FAT, exFAT and NTFS through FUSE. NTFS has no inode flags to
  # carry, and its SPONSOR is replaced by a rename as anywhere else.
  for kind in vfat exfat ntfs; do
    fuse_place "$kind" || continue
    CASE="$dir/case"
    fresh_case old
    if [ "$kind" = ntfs ]; then
      before=$(stat -c %i "$CASE/SPONSOR")
      (cd "$CASE" && exec "$CREDITME" <"$WORK/input.1" >/dev/null 2>&1) || fail "ntfs: a single run failed"
      [ "$(stat -c %i "$CASE/SPONSOR")" != "$before" ] || fail "ntfs: SPONSOR was rewritten in place, not renamed over"
    fi
    overlap "$kind through FUSE" "$CASE"
    [ "$kind" = vfat ] && caught_between_create_and_lock
  done
  CASE="$WORK/case"
else
  skip "not root: no other user, mount or FUSE file system"
fi

# ---- Many INTRONOTICEs at once, each writing back the same bytes: each
# finds the file changed by another, but holding what it would write.
PROGRAM=$INTRONOTICE
count=$((count + 1))
bad=0
for ((round = 1; round <= ROUNDS / 3 && bad == 0; round++)); do
  fresh_case old
  pids=()
  for ((i = 1; i <= 2 * WRITERS; i++)); do
    (cd "$CASE" && exec "$INTRONOTICE" <"$WORK/intronotice.in" >/dev/null 2>"$WORK/err.$i") &
    pids+=($!)
  done
  for i in "${!pids[@]}"; do
    status=0
    wait "${pids[i]}" || status=$?
    [ "$status" = 0 ] || { fail "intronotice at once, round $round: run $((i + 1)) ended with $status: $(tr -d '\r' <"$WORK/err.$((i + 1))")"; bad=1; }
  done
  cmp -s "$CASE/SPONSOR" "$WORK/intronotice.new" || { fail "intronotice at once: SPONSOR is $(sponsor_dump "$CASE")"; bad=1; }
done
[ "$bad" = 0 ] && printf '%-62s ok\n' "$((2 * WRITERS)) INTRONOTICEs at once, each ends with 0"

# ---- A lock that another program holds too long: the writer gives up
# with 33 after its bounded wait, and SPONSOR stays as it was.
count=$((count + 1))
fresh_case old
# Held by a shell that waits without a child, so that ending it ends the lock.
(
  exec 8<>"$CASE/SPONSOR"
  flock 8
  read -r -t 30 -u "$never" || true
) &
holder=$!
wait_for 5 bash -c "! flock -n '$CASE/SPONSOR' true" || fail "the lock holder did not start"
status=0
(cd "$CASE" && exec "$CREDITME" <"$WORK/input.1" >/dev/null 2>"$WORK/err") || status=$?
kill "$holder" 2>/dev/null || true
wait "$holder" 2>/dev/null || true
if [ "$status" = 33 ] && grep -q 'Runtime error 033 at CloseText(SPONSOR): locked by another program\.' "$WORK/err" &&
  [ -z "$(sponsor_problem "$CASE" old)" ] && [ -z "$(strays "$CASE")" ]; then
  printf '%-62s ok (status 33)\n' "SPONSOR locked by another program meanwhile"
else
  fail "locked meanwhile: status $status, $(tr -d '\r' <"$WORK/err"), $(sponsor_problem "$CASE" old) $(strays "$CASE")"
fi

echo "$count cases, $failures failed"
[ "$failures" -eq 0 ] || exit 1
[ "$skipped" = 0 ] || exit 77
