#!/usr/bin/env bash
# The same failures from real file systems and permissions instead of
# injected ones: a full tmpfs (no blocks, then no inodes), a tmpfs remounted
# read-only, and runs as an unprivileged user, in shared directories too.
# Needs root to mount and to change user; without it the test is skipped
# (status 77) with a loud message, except under CI, where that is a failure.
source "$(dirname "$0")/lib.sh"

skip() {
  announce_skip "$1" "The full-disk, read-only and permission cases"
  exit 77
}
[ "$(id -u)" = 0 ] || skip "not root, so no tmpfs can be mounted"
need setpriv

MOUNTS=()
unmount_all() {
  local m
  for m in "${MOUNTS[@]}"; do mountpoint -q "$m" && umount "$m"; done
  return 0
}
on_exit unmount_all

# A fresh tmpfs with the given options, mounted on a new directory: $disk.
mount_tmpfs() {
  disk="$WORK/mnt${#MOUNTS[@]}"
  mkdir "$disk"
  mount -t tmpfs -o "$1" tmpfs "$disk" 2>"$WORK/mount.err" || skip "mount -t tmpfs failed: $(cat "$WORK/mount.err")"
  MOUNTS+=("$disk")
}

# ---- A full disk: the old record, then a filler up to the last block.
fill() {
  dd if=/dev/zero of="$1/filler" bs=4096 status=none 2>/dev/null || true
  # Proves the disk is full: not one more byte goes anywhere.
  if printf x 2>/dev/null >>"$1/filler"; then fail "the tmpfs at $1 is not full"; fi
}
for name in creditme intronotice; do
  mount_tmpfs size=16k
  cp "$WORK/old" "$disk/SPONSOR"
  fill "$disk"
  check "full disk: $name" "$(run_in "$disk" "$name" "$WORK/$name.in")" 101 "$disk" old "filler " "CloseText(SPONSOR)"
done
mount_tmpfs size=16k
fill "$disk"
check "full disk, no SPONSOR yet: creditme" "$(run_in "$disk" creditme "$WORK/creditme.in")" 101 "$disk" none "filler "

# ---- No inodes left: the temporary file cannot be made.
mount_tmpfs size=1m,nr_inodes=8
cp "$WORK/old" "$disk/SPONSOR"
i=0
while : 2>/dev/null >"$disk/f$i"; do i=$((i + 1)); done 2>/dev/null
[ "$i" -gt 0 ] && [ "$i" -lt 8 ] || fail "the inode limit did not hold ($i files made)"
fillers=$(cd "$disk" && find . -mindepth 1 -maxdepth 1 ! -name SPONSOR -printf '%P ')
for name in creditme intronotice; do
  check "no inodes left: $name" "$(run_in "$disk" "$name" "$WORK/$name.in")" 101 "$disk" old "$fillers" "CloseText(SPONSOR): temporary file"
done

# ---- A read-only file system. CREDITME is given no input: it must stop at
# its check, before it asks for anything (else it would stop with 100).
# INTRONOTICE without a key stops reading the console and writes nothing;
# with one it stops at the write-back.
mount_tmpfs size=64k
cp "$WORK/old" "$disk/SPONSOR"
mount -o remount,ro "$disk"
if : 2>/dev/null >"$disk/probe"; then fail "the tmpfs at $disk is still writable"; fi
check "read-only: creditme, at its start" "$(run_in "$disk" creditme /dev/null)" 150 "$disk" old "" "CreateText(SPONSOR)"
check "read-only: intronotice, no key" "$(run_in "$disk" intronotice /dev/null)" 100 "$disk" old ""
check "read-only: intronotice, after the key" "$(run_in "$disk" intronotice "$WORK/intronotice.in")" 150 "$disk" old "" "CreateText(SPONSOR)"
mount_tmpfs size=64k
mount -o remount,ro "$disk"
check "read-only, no SPONSOR: creditme" "$(run_in "$disk" creditme /dev/null)" 150 "$disk" none "" "CreateText(SPONSOR)"

# ---- Permissions, as user 65534.
nobody_programs
# A directory for user 65534 holding SPONSOR with that owner and mode,
# and then the directory's own mode.
nobody_case() {
  rm -rf "$CASE"
  mkdir "$CASE"
  cp "$WORK/old" "$CASE/SPONSOR"
  chown "$1" "$CASE/SPONSOR"
  chmod "$2" "$CASE/SPONSOR"
  chown 65534:65534 "$CASE"
  chmod "$3" "$CASE"
}

# SPONSOR belongs to root: the user may add files but not change this one.
nobody_case 0:0 0644 0755
as_nobody "$CASE" ': >>SPONSOR' && fail "user 65534 can write a file of root's"
as_nobody "$CASE" ': >probe && rm probe' || fail "user 65534 cannot write its own directory"
check "SPONSOR not the user's: creditme, at its start" "$(run_in "$CASE" creditme /dev/null nobody)" 5 "$CASE" old "" "CreateText(SPONSOR)"
check "SPONSOR not the user's: intronotice" "$(run_in "$CASE" intronotice "$WORK/intronotice.in" nobody)" 5 "$CASE" old "" "CreateText(SPONSOR)"

# A directory that takes no new files: SPONSOR is rewritten in place (the
# same inode), also when it may only be written and not read.
NEW_FILE="$WORK/creditme.new"
for mode in 0644 0200; do
  nobody_case 65534:65534 "$mode" 0555
  as_nobody "$CASE" ': >probe' && fail "user 65534 can add files to a 0555 directory"
  inode=$(stat -c %i "$CASE/SPONSOR")
  check "directory 0555, SPONSOR $mode: creditme in place" "$(run_in "$CASE" creditme "$WORK/creditme.in" nobody)" 0 "$CASE" new ""
  [ "$(stat -c %i "$CASE/SPONSOR")" = "$inode" ] || fail "SPONSOR $mode was not rewritten in place"
done
nobody_case 0:0 0644 0555
check "directory 0555, SPONSOR not the user's: creditme" "$(run_in "$CASE" creditme /dev/null nobody)" 5 "$CASE" old "" "CreateText(SPONSOR)"

# ---- Shared directories: where a rename would lose the record, split a
# file with two names, or take someone else's file over, SPONSOR is
# rewritten in place: the same inode, owner, group and mode.
# in_place LABEL NAME: the run's status and SPONSOR (via check), and that
# SPONSOR is still the file it was, with its owner and mode.
in_place() {
  local label=$1 name=$2 before after
  before=$(stat -c '%i %u:%g %a' "$CASE/SPONSOR")
  NEW_FILE="$WORK/$name.new"
  check "$label: $name" "$(run_in "$CASE" "$name" "$WORK/$name.in" nobody)" 0 "$CASE" new ""
  after=$(stat -c '%i %u:%g %a' "$CASE/SPONSOR")
  [ "$after" = "$before" ] || fail "$label: $name: SPONSOR was $before (inode owner mode), is now $after"
}
for name in creditme intronotice; do
  # A sticky directory of root's, and SPONSOR root's too but writable by
  # all: the user may write the file, not rename over it.
  nobody_case 0:0 0666 1777
  chown 0:0 "$CASE"
  as_nobody "$CASE" ': >>SPONSOR' || fail "user 65534 cannot write the mode 666 SPONSOR"
  as_nobody "$CASE" ': >probe && mv -f probe SPONSOR' && fail "user 65534 may rename over SPONSOR in a sticky directory"
  rm -f "$CASE/probe"
  in_place "sticky directory, SPONSOR root's, mode 666" "$name"

  # Someone else's writable file in the user's own directory: a rename
  # would make it the user's.
  nobody_case 0:0 0666 0755
  in_place "SPONSOR root's, mode 666, in the user's directory" "$name"

  # A second name for SPONSOR: both names must keep one file.
  nobody_case 65534:65534 0644 0755
  rm -f "$WORK/second"
  ln "$CASE/SPONSOR" "$WORK/second"
  in_place "SPONSOR with a second link" "$name"
  cmp -s "$CASE/SPONSOR" "$WORK/second" || fail "SPONSOR with a second link: $name: the other name differs"
  rm -f "$WORK/second"
done

echo "$count real-failure cases, $failures failed"
[ "$failures" -eq 0 ]
