# Shared by the fault tests (sourced): the programs, a scratch area, the
# old and new records, and the checks that SPONSOR came through intact.
#
# Every script is called as: SCRIPT CREDITME INTRONOTICE
set -euo pipefail
shopt -s inherit_errexit

# shellcheck source=SCRIPTDIR/../support/unix/test_shell.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/unix/test_shell.sh"
program_arguments CREDITME INTRONOTICE -- "$@"

# The cases find the call to fail by its ordinal among the calls of its
# name. A sanitizer's run-time library reads and closes /proc/self/maps a
# number of times that depends on the address space layout, so the programs
# run without layout randomisation, where the system allows that.
if [ -z "${KIT_FAULTS_FIXED_LAYOUT:-}" ] && setarch "$(uname -m)" -R true 2>/dev/null; then
  export KIT_FAULTS_FIXED_LAYOUT=1
  exec setarch "$(uname -m)" -R bash "$0" "$@"
fi

scratch_directory faults
CASE="$WORK/case"

# A core dump from a signal would be one more directory entry.
ulimit -c 0

# The file already in SPONSOR, what CREDITME is given, and what each
# program leaves on success. The old file is a record and more lines after
# it, longer than either new file, so that a new record written over it
# but not cut to length is neither file.
{
  printf 'Old Name\r\n9 Old Road\r\nOldtown OT 99999\r\n555-0199\r\n'
  printf 'A line after the record, which no program reads\r\n%.0s' 1 2 3
} >"$WORK/old"
printf 'New Name\n1 New Street\nNewtown NT 00001\n555-0100\nY\n' >"$WORK/creditme.in"
printf 'New Name\r\n1 New Street\r\nNewtown NT 00001\r\n555-0100\r\n' >"$WORK/creditme.new"
printf 'x' >"$WORK/intronotice.in"
{ head -n 4 "$WORK/old"; printf '\r\n\r\n\r\n\r\n'; } >"$WORK/intronotice.new"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Says loudly that the cases named (the second argument) did not run, and
# why; under CI, where they can all run, that is a failure.
announce_skip() {
  printf '\n*** SKIPPED: %s ***\n*** %s did NOT run. ***\n\n' "$1" "$2" >&2
  [ "${CI:-}" = true ] && { echo "FAIL: under CI these cases must run" >&2; exit 1; }
  return 0
}

program() { [ "$1" = creditme ] && echo "$CREDITME" || echo "$INTRONOTICE"; }

# An empty case directory, with the old record in it unless told "none".
fresh_case() {
  rm -rf "$CASE"
  mkdir "$CASE"
  [ "${1:-old}" = none ] || cp "$WORK/old" "$CASE/SPONSOR"
}

# What is wrong with SPONSOR in DIR, compared with EXPECT: "old" (the old
# record, or still no file when there was none), "new" (FILE holds it) or
# "old|new"; nothing when it is right.
sponsor_problem() {
  local dir=$1 expect=$2 new=${3:-}
  case $expect in
    none) [ ! -e "$dir/SPONSOR" ] || echo "SPONSOR exists" ;;
    old) cmp -s "$WORK/old" "$dir/SPONSOR" || echo "SPONSOR is not the old record: $(sponsor_dump "$dir")" ;;
    new) cmp -s "$new" "$dir/SPONSOR" || echo "SPONSOR is not the new record: $(sponsor_dump "$dir")" ;;
    old\|new) cmp -s "$WORK/old" "$dir/SPONSOR" || cmp -s "$new" "$dir/SPONSOR" ||
      echo "SPONSOR is neither record: $(sponsor_dump "$dir")" ;;
  esac
}

# Its size, and the bytes where a torn write would show: the start and the end.
sponsor_dump() {
  [ -e "$1/SPONSOR" ] || { echo missing; return; }
  echo "$(wc -c <"$1/SPONSOR") bytes, starting $(head -c 24 "$1/SPONSOR" | od -An -c | tr -s ' \n' ' ')," \
    "ending $(tail -c 24 "$1/SPONSOR" | od -An -c | tr -s ' \n' ' ')"
}

# The directory entries other than SPONSOR, one line.
strays() { (cd "$1" && find . -mindepth 1 -maxdepth 1 ! -name SPONSOR -printf '%P ') ; }

# Sleeps for a number of microseconds inside the shell, without a fork.
exec {never}<> <(:)
usleep() { read -r -t "$(printf '0.%06d' "$1")" -u "$never" || true; }

# The ordinal of the OCCURRENCE-th call matching REGEX among all calls of
# SYSCALL in an strace -y log: what strace's when= counts. Empty if none.
nth_call() {
  local log=$1 syscall=$2 regex=$3 occurrence=${4:-1}
  SYSCALL=$syscall REGEX=$regex OCC=$occurrence awk '
    { sub(/^[0-9]+ +/, "") }
    index($0, ENVIRON["SYSCALL"] "(") == 1 {
      count++
      if ($0 ~ ENVIRON["REGEX"] && ++seen == ENVIRON["OCC"]) { print count; exit }
    }' "$log"
}

# Runs NAME in the case directory under strace with no fault, the log in
# $WORK/clean.log: where the calls to hold it in are found.
clean_trace() {
  (cd "$CASE" && exec strace -f -y -o "$WORK/clean.log" "$(program "$1")" <"$WORK/$1.in" >/dev/null 2>&1)
}

# Waits until the traced program in LOG is held at call WHEN of SYSCALL
# (at its entry: the line is unfinished; at its exit: it says DELAYED).
# LOG must not exist before strace starts, or an old one might answer.
await_hold() {
  local log=$1 syscall=$2 when=$3 phase=$4 spid=$5 tries=0
  until SYSCALL=$syscall WHEN=$when PHASE=$phase awk '
      { line = $0; sub(/^[0-9]+ +/, "", line) }
      index(line, ENVIRON["SYSCALL"] "(") == 1 && ++count == ENVIRON["WHEN"] { found = line; last = NR }
      END {
        if (!last || last != NR) exit 1
        if (ENVIRON["PHASE"] == "enter") exit found ~ / = / ? 1 : 0
        exit found ~ /\(DELAYED\)$/ ? 0 : 1
      }' "$log" 2>/dev/null; do
    kill -0 "$spid" 2>/dev/null || return 1
    tries=$((tries + 1))
    [ "$tries" -lt 2000 ] || return 1
    usleep 500
  done
}

# The program that strace SPID runs; stops the test if there is none, so
# that no signal goes astray.
tracee_of() {
  local pid
  pid=$(cat "/proc/$1/task/$1/children" 2>/dev/null || true)
  pid=${pid%% *}
  [[ $pid =~ ^[0-9]+$ ]] && [ "$pid" -gt 1 ] || { echo "FAIL: strace $1 runs no program" >&2; exit 1; }
  echo "$pid"
}

# Runs a program in DIR with INPUT as standard input; prints the status.
# A fourth argument "nobody" runs it as user and group 65534, from the
# copies nobody_programs made.
run_in() {
  local dir=$1 name=$2 input=$3 user=${4:-} status=0
  local cmd=("$(program "$name")")
  [ "$user" = nobody ] && cmd=(setpriv --reuid=65534 --regid=65534 --clear-groups "$BIN/$name")
  (cd "$dir" && exec "${cmd[@]}") <"$input" >/dev/null 2>"$WORK/err" || status=$?
  echo "$status"
}

count=0
# check LABEL STATUS WANT DIR EXPECT [STRAYS] [WHERE]: the status, the
# report (and where it was made), SPONSOR, and which other entries remain.
check() {
  local label=$1 status=$2 want=$3 dir=$4 expect=$5 strays_ok=${6:-} where=${7:-} problem left
  count=$((count + 1))
  local before=$failures
  [ "$status" = "$want" ] || fail "$label: status $status, not $want: $(tr -d '\r' <"$WORK/err" | head -3)"
  if [ "$want" != 0 ] && ! grep -q "Runtime error $(printf %03d "$want") at $where" "$WORK/err"; then
    fail "$label: no \"Runtime error $(printf %03d "$want") at $where\" report: $(tr -d '\r' <"$WORK/err")"
  fi
  problem=$(sponsor_problem "$dir" "$expect" "${NEW_FILE:-}")
  [ -z "$problem" ] || fail "$label: $problem"
  left=$(strays "$dir")
  [ "$left" = "$strays_ok" ] || fail "$label: other entries are \"$left\", not \"$strays_ok\""
  [ "$failures" = "$before" ] && printf '%-62s ok (status %s, SPONSOR %s)\n' "$label" "$status" "$expect"
  return 0
}

# Copies of the programs that user 65534 may run, in $BIN.
nobody_programs() {
  BIN="$WORK/bin"
  mkdir -p "$BIN"
  cp "$CREDITME" "$BIN/creditme"
  cp "$INTRONOTICE" "$BIN/intronotice"
  chmod 0755 "$WORK" "$BIN" "$BIN"/*
}
# Runs the shell command CMD in DIR as user 65534; its status.
as_nobody() { (cd "$1" && setpriv --reuid=65534 --regid=65534 --clear-groups sh -c "$2") 2>/dev/null; }

# What a test mounts, unmounted again (newest first) by unmount_all, with
# the loop devices and the append-only flags it set; a script that mounts
# gives it to on_exit (test_shell.sh): on_exit unmount_all
MOUNTS=()
LOOPS=()
FLAGGED=()
unmount_all() {
  local i
  for i in "${FLAGGED[@]}"; do chattr -a "$i" 2>/dev/null || true; done
  for ((i = ${#MOUNTS[@]} - 1; i >= 0; i--)); do
    mountpoint -q "${MOUNTS[i]}" || continue
    fusermount -u "${MOUNTS[i]}" 2>/dev/null || umount "${MOUNTS[i]}" || umount -l "${MOUNTS[i]}"
  done
  for i in "${LOOPS[@]}"; do losetup -d "$i" 2>/dev/null || true; done
  return 0
}

# Mounts a fresh 32 MiB image of KIND (vfat, exfat, ntfs) on DIR through
# FUSE; fuse_available KIND says whether the tools are there, and
# fuse_place KIND mounts one on $WORK/KIND for the cases, setting $dir, or
# says why not (the script's skip, or a failure) and returns 1.
fuse_mount() {
  local kind=$1 dir=$2 img=$WORK/$1.img loop
  truncate -s 32M "$img"
  case $kind in
    vfat)
      mkfs.vfat "$img" >/dev/null && fusefat -o rw+ "$img" "$dir" ;;
    exfat)
      mkfs.exfat "$img" >/dev/null && loop=$(losetup -f --show "$img") && LOOPS+=("$loop") &&
        mount.exfat-fuse "$loop" "$dir" >/dev/null 2>&1 ;;
    ntfs)
      mkfs.ntfs -F -Q "$img" >/dev/null 2>&1 && ntfs-3g "$img" "$dir" ;;
  esac
}
declare -A FUSE_TOOL=([vfat]=fusefat [exfat]=mount.exfat-fuse [ntfs]=ntfs-3g)
declare -A MKFS=([vfat]=mkfs.vfat [exfat]=mkfs.exfat [ntfs]=mkfs.ntfs)
fuse_available() { [ -c /dev/fuse ] && command -v "${FUSE_TOOL[$1]}" >/dev/null && command -v "${MKFS[$1]}" >/dev/null; }
fuse_place() {
  local kind=$1
  if ! fuse_available "$kind"; then
    skip "$kind: FUSE (/dev/fuse, ${FUSE_TOOL[$kind]}, ${MKFS[$kind]}) is missing"
    return 1
  fi
  dir="$WORK/$kind"
  mkdir "$dir"
  fuse_mount "$kind" "$dir" 2>"$WORK/mount.err" || { fail "$kind: the image does not mount: $(cat "$WORK/mount.err")"; return 1; }
  MOUNTS+=("$dir")
}
