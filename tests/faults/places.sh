#!/usr/bin/env bash
# SPONSOR where people keep it: on ext4 with an ACL, extended attributes
# and inode flags; new in a directory with a default ACL or under a umask;
# in an append-only directory, a drop box, a removed working directory;
# bind-mounted over its name as a container's volume is; and on FAT, exFAT
# and NTFS, through FUSE, as a copy of the kit travels on a stick. Each
# file system is an image file mounted in the scratch area.
# Needs root to mount and to change user; without it (or without FUSE for
# the FUSE file systems) the cases are skipped (status 77) with a loud
# message, except under CI, where that is a failure.
source "$(dirname "$0")/lib.sh"

skip() {
  announce_skip "$1" "These cases"
  skipped=1
}
skipped=0
if [ "$(id -u)" != 0 ]; then
  skip "not root, so no file system can be mounted"
  exit 77
fi
need setpriv setfacl getfattr setfattr chattr lsattr mkfs.ext4 losetup strace

on_exit unmount_all
nobody_programs

# A case directory DIR/case with the old record in it unless told "none".
case_in() {
  CASE="$1/case"
  fresh_case "${2:-old}"
}

# What a run of NAME leaves where there was no SPONSOR (the placeholders
# for INTRONOTICE), made by a run in the scratch area.
fresh_case none
printf 'x' >"$WORK/x.in"
(cd "$CASE" && "$INTRONOTICE" <"$WORK/x.in" >/dev/null 2>&1) || fail "INTRONOTICE without SPONSOR failed"
cp "$CASE/SPONSOR" "$WORK/intronotice.none"
cp "$WORK/creditme.new" "$WORK/creditme.none"

# Runs NAME in $CASE (as USER) from START (old or none) and checks it
# wrote the new record and left nothing else.
writes() {
  local label=$1 name=$2 start=$3 user=${4:-}
  NEW_FILE="$WORK/$name.new"
  [ "$start" = none ] && NEW_FILE="$WORK/$name.none"
  check "$label: $name" "$(run_in "$CASE" "$name" "$WORK/$name.in" "$user")" 0 "$CASE" new ""
}

# ---- ext4, in an image: ACLs, extended attributes and inode flags.
truncate -s 32M "$WORK/ext4.img"
mkfs.ext4 -q -F "$WORK/ext4.img"
EXT4="$WORK/ext4"
mkdir "$EXT4"
mount -o loop "$WORK/ext4.img" "$EXT4" || { echo "FAIL: the ext4 image does not mount" >&2; exit 1; }
MOUNTS+=("$EXT4")
chmod 0755 "$EXT4"

# Everything a file carries besides its bytes: owner, group, mode, every
# extended attribute (the ACL among them) and the inode flags.
carried() {
  stat -c '%u:%g %a' "$1"
  getfattr --absolute-names -d -m - -e hex "$1" | sed 1d
  lsattr "$1" | cut -d' ' -f1
}

# replaced LABEL NAME HOW [USER]: the run writes the new record and SPONSOR
# carries all it did; HOW is "rename" (a new inode) or "in-place".
replaced() {
  local label=$1 name=$2 how=$3 user=${4:-} before inode
  before=$(carried "$CASE/SPONSOR")
  inode=$(stat -c %i "$CASE/SPONSOR")
  writes "$label" "$name" old "$user"
  [ "$(carried "$CASE/SPONSOR")" = "$before" ] ||
    fail "$label: $name: SPONSOR carried$(printf '\n%s\n' "$before"), now$(printf '\n%s' "$(carried "$CASE/SPONSOR")")"
  if [ "$how" = rename ]; then
    [ "$(stat -c %i "$CASE/SPONSOR")" != "$inode" ] || fail "$label: $name: SPONSOR was not replaced by a rename"
  else
    [ "$(stat -c %i "$CASE/SPONSOR")" = "$inode" ] || fail "$label: $name: SPONSOR was not rewritten in place"
  fi
}

for name in creditme intronotice; do
  # Mode 660 whose ACL lets another user read and write and the group only
  # read; an attribute of the user's, one only root may set, and flags.
  case_in "$EXT4"
  chmod 0660 "$CASE/SPONSOR"
  setfacl -m u:65534:rw,g::r "$CASE/SPONSOR"
  setfattr -n user.origin -v stick "$CASE/SPONSOR"
  setfattr -n trusted.kit -v root "$CASE/SPONSOR"
  chattr +d +A +S "$CASE/SPONSOR"
  replaced "ext4, ACL, attributes and flags, by root" "$name" rename

  # The user's own file, with an ACL for root and an attribute in the
  # security namespace, which only root may set: it cannot be carried to
  # a new file, so the file is rewritten in place.
  case_in "$EXT4"
  chown -R 65534:65534 "$CASE"
  setfacl -m u:0:r "$CASE/SPONSOR"
  replaced "ext4, the user's ACL, by the user" "$name" rename nobody
  setfattr -n security.kit -v root "$CASE/SPONSOR"
  replaced "ext4, a security attribute, by the user" "$name" in-place nobody
done

# A new SPONSOR gets what any program's create gives: the directory's
# default ACL where it has one, else the umask. The reference is made by
# the shell's create with the same umask. Both with the unnamed temporary
# file and with a named one (the unnamed refused, as some file systems do).
unnamed_call() {
  local log=$WORK/unnamed.log
  (cd "$CASE" && exec strace -f -o "$log" "$(program "$1")" <"$WORK/$1.in" >/dev/null 2>&1) || true
  rm -f "$CASE/SPONSOR"
  nth_call "$log" openat '^openat\(AT_FDCWD, "\.", O_RDWR\|O_CLOEXEC\|O_TMPFILE'
}
for acl in default-acl umask; do
  for mask in 077 027; do
    for name in creditme intronotice; do
      for temporary in unnamed named; do
        label="ext4, new SPONSOR, $acl, umask $mask, $temporary temporary file"
        case_in "$EXT4" none
        [ "$acl" = umask ] || setfacl -d -m u:65534:rw,g::r,o::- "$CASE"
        trace=()
        if [ "$temporary" = named ]; then
          when=$(unnamed_call "$name")
          [ -n "$when" ] || { fail "$label: $name: no unnamed temporary file"; continue; }
          trace=(strace -f -o /dev/null -e "inject=openat:error=EOPNOTSUPP:when=$when")
        fi
        status=0
        (cd "$CASE" && umask "$mask" && exec "${trace[@]}" "$(program "$name")") <"$WORK/$name.in" >/dev/null \
          2>"$WORK/err" || status=$?
        NEW_FILE="$WORK/$name.none"
        check "$label: $name" "$status" 0 "$CASE" new ""
        (cd "$CASE" && umask "$mask" && : >REFERENCE)
        [ "$(carried "$CASE/SPONSOR")" = "$(carried "$CASE/REFERENCE")" ] ||
          fail "$label: $name: SPONSOR carries$(printf '\n%s\n' "$(carried "$CASE/SPONSOR")"), a create$(printf '\n%s' "$(carried "$CASE/REFERENCE")")"
      done
    done
  done
done

# An append-only directory keeps every name made in it: SPONSOR itself is
# written, in place, or made under its own name where it is missing.
for name in creditme intronotice; do
  for start in old none; do
    case_in "$EXT4" "$start"
    chattr +a "$CASE"
    FLAGGED+=("$CASE")
    [[ $(lsattr -d "$CASE" | cut -d' ' -f1) == *a* ]] || fail "append-only: the flag did not hold"
    writes "ext4, append-only directory, SPONSOR $start" "$name" "$start"
    chattr -a "$CASE"
  done
done

# ---- A file bind-mounted over SPONSOR, from the same file system and
# from another: SPONSOR is written in place, through the mount.
for source in same other; do
  for name in creditme intronotice; do
    fresh_case old
    volume="$WORK/volume"
    [ "$source" = same ] || volume="$EXT4/volume"
    cp "$WORK/old" "$volume"
    mount --bind "$volume" "$CASE/SPONSOR"
    MOUNTS+=("$CASE/SPONSOR")
    writes "SPONSOR bind-mounted from the $source file system" "$name" old
    umount "$CASE/SPONSOR"
    cmp -s "$volume" "$WORK/$name.new" || fail "bind mount, $source: $name: the volume does not hold the new record"
    rm -f "$volume"
  done
done

# ---- A drop box: the user may add and rename files, not list or open the
# directory. The record is written, and the run succeeds.
for name in creditme intronotice; do
  for start in old none; do
    fresh_case "$start"
    chown -R 65534:65534 "$CASE"
    chmod 0300 "$CASE"
    as_nobody "$CASE" 'ls . >/dev/null' && fail "drop box: the user can list the directory"
    writes "drop box (mode 0300), SPONSOR $start" "$name" "$start" nobody
  done
done

# ---- A working directory removed before the start: the check stops the
# program before it asks for anything, with 3 (path not found).
for name in creditme intronotice; do
  gone="$WORK/gone"
  mkdir "$gone"
  input=/dev/null
  [ "$name" = creditme ] || input="$WORK/x.in"
  status=0
  (cd "$gone" && rmdir "$gone" && exec "$(program "$name")") <"$input" >/dev/null 2>"$WORK/err" || status=$?
  count=$((count + 1))
  if [ "$status" = 3 ] && grep -q 'Runtime error 003 at CreateText(SPONSOR)' "$WORK/err"; then
    printf '%-62s ok (status 3)\n' "removed working directory: $name"
  else
    fail "removed working directory: $name: status $status: $(tr -d '\r' <"$WORK/err")"
  fi
done

# ---- FAT, exFAT and NTFS, each in an image, through FUSE: no modes or
# owners of their own (FAT refuses chmod), and no unnamed files.
for kind in vfat exfat ntfs; do
  fuse_place "$kind" || continue
  for name in creditme intronotice; do
    for start in old none; do
      case_in "$dir" "$start"
      writes "$kind, SPONSOR $start" "$name" "$start"
    done
  done
done

echo "$count cases, $failures failed"
[ "$failures" -eq 0 ] || exit 1
[ "$skipped" = 0 ] || exit 77
