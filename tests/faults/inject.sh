#!/usr/bin/env bash
# Makes each system call on the way to SPONSOR fail in turn, through strace's
# fault injection, and checks that the program stops with the right
# run-time error number, that SPONSOR is as it was (wholly the new record
# when the failure came after the rename, or when a refused temporary file
# or rename sent the write to the in-place rewrite) and that no other file
# is left.
#
# The call to fail is found in a clean run's log: its ordinal among calls of
# that name is what when= counts. The failing run's log must show that very
# call (same pattern) marked INJECTED, so no case passes without its fault.
source "$(dirname "$0")/lib.sh"
need strace

# Patterns on a line of an strace -y log, after the process id. @DIR@ is the
# case directory.
declare -A CALL=(
  [temp-open]='^openat\(AT_FDCWD<[^>]*>, "\.", O_RDWR\|O_CLOEXEC\|O_TMPFILE'
  [temp-open-named]='^openat\(AT_FDCWD<[^>]*>, "\.SPONSOR\.[^"]*", O_RDWR\|O_CREAT\|O_EXCL'
  [temp-fchmod]='^fchmod\([0-9]+<[^>]*/@TEMP@'
  [temp-write]='^pwrite64\([0-9]+<[^>]*/@TEMP@'
  [temp-fsync]='^fsync\([0-9]+<[^>]*/@TEMP@'
  [temp-close]='^close\([0-9]+<[^>]*/@TEMP@'
  [temp-link]='^linkat\(AT_FDCWD<[^>]*>, "/proc/self/fd/[0-9]+", AT_FDCWD<[^>]*>, "\.SPONSOR\.'
  [rename]='^rename\("\.SPONSOR\.[^"]*", "SPONSOR"\)'
  [rename-new]='^renameat2\(AT_FDCWD<[^>]*>, "\.SPONSOR\.[^"]*", AT_FDCWD<[^>]*>, "SPONSOR", RENAME_NOREPLACE'
  [hard-link]='^link\("\.SPONSOR\.[^"]*", "SPONSOR"\)'
  [dir-open]='^openat\(AT_FDCWD<[^>]*>, "\.", O_RDONLY\|O_CLOEXEC\|O_DIRECTORY'
  [dir-fsync]='^fsync\([0-9]+<@DIR@>\)'
  [dir-access]='^faccessat2?\(AT_FDCWD<[^>]*>, "\.", W_OK'
  [lstat]='^newfstatat\(AT_FDCWD<[^>]*>, "SPONSOR", '
  [open-w]='^openat\(AT_FDCWD<[^>]*>, "SPONSOR", O_WRONLY'
  [open-r]='^openat\(AT_FDCWD<[^>]*>, "SPONSOR", O_RDONLY'
  [open-rw]='^openat\(AT_FDCWD<[^>]*>, "SPONSOR", O_RDWR'
  [read]='^read\([0-9]+<[^>]*/SPONSOR>'
  [close]='^close\([0-9]+<[^>]*/SPONSOR>'
  [pread]='^pread64\([0-9]+<[^>]*/SPONSOR>'
  [truncate]='^ftruncate\([0-9]+<[^>]*/SPONSOR>'
  [write]='^pwrite64\([0-9]+<[^>]*/SPONSOR>'
  [fsync]='^fsync\([0-9]+<[^>]*/SPONSOR>'
)
# The temporary file: unnamed (a number, deleted), or named where it is
# made so from the start.
TEMP='(#[0-9]+>\(deleted\)|\.SPONSOR\.[^/>]*>)'


# program   start  first    call         nth  fault         status  SPONSOR
#   start: the case begins with the old record, or with no SPONSOR ("none").
#   first: "temp-eacces" also refuses the temporary file with EACCES, which
#          sends the write to the in-place rewrite; "named" refuses the
#          unnamed one as a file system without O_TMPFILE does, so that a
#          named one is made; "no-exclusive" refuses the exclusive rename
#          as a file system without it does, so that a hard link is made.
#   nth:   which of the calls matching the pattern fails.
CASES=$(cat <<'EOF'
creditme    old   -            lstat        1  error=EACCES  5    old
creditme    old   -            lstat        1  error=EIO     160  old
creditme    old   -            open-w       1  error=EACCES  5    old
creditme    old   -            open-w       1  error=EROFS   150  old
creditme    old   -            open-w       1  error=EIO     160  old
creditme    old   -            open-w       1  error=EMFILE  4    old
creditme    old   -            lstat        2  error=EIO     160  old
creditme    old   -            temp-open    1  error=ENOSPC  101  old
creditme    old   -            temp-open    1  error=EDQUOT  101  old
creditme    old   -            temp-open    1  error=EROFS   150  old
creditme    old   -            temp-open    1  error=EIO     160  old
creditme    old   -            temp-open    1  error=ENFILE  4    old
creditme    old   -            temp-open    1  error=EACCES  0    new
creditme    old   -            temp-fchmod  1  error=EPERM   0    new
creditme    old   -            temp-fchmod  1  error=ENOSYS  0    new
creditme    old   -            temp-fchmod  1  error=EIO     160  old
creditme    old   -            temp-write   1  error=ENOSPC  101  old
creditme    old   -            temp-write   1  error=EDQUOT  101  old
creditme    old   -            temp-write   1  error=EIO     160  old
creditme    old   -            temp-write   1  retval=0      101  old
creditme    old   -            temp-fsync   1  error=EIO     160  old
creditme    old   -            temp-fsync   1  error=ENOSPC  101  old
creditme    old   -            temp-close   1  error=EIO     0    new
creditme    old   -            rename       1  error=EACCES  0    new
creditme    old   -            rename       1  error=EROFS   150  old
creditme    old   -            rename       1  error=ENOSPC  101  old
creditme    old   -            rename       1  error=EIO     160  old
creditme    old   -            rename       1  error=EBUSY   0    new
creditme    old   -            rename       1  error=EXDEV   0    new
creditme    old   -            temp-link    1  error=ENOSPC  101  old
creditme    old   -            temp-link    1  error=EACCES  0    new
creditme    old   -            temp-link    1  error=EIO     160  old
creditme    old   named        temp-write   1  error=ENOSPC  101  old
creditme    old   named        temp-fchmod  1  error=EPERM   0    new
creditme    old   named        temp-fsync   1  error=EIO     160  old
creditme    old   named        rename       1  error=EIO     160  old
creditme    old   named        rename       1  error=EBUSY   0    new
creditme    old   -            dir-open     1  error=EMFILE  4    new
creditme    old   -            dir-fsync    1  error=EIO     160  new
creditme    old   temp-eacces  pread        1  error=EIO     161  old
creditme    old   temp-eacces  truncate     1  error=EIO     160  old
creditme    old   temp-eacces  write        1  error=ENOSPC  101  old
creditme    old   temp-eacces  write        1  error=EIO     160  old
creditme    old   temp-eacces  write        1  retval=0      101  old
creditme    old   temp-eacces  fsync        1  error=EIO     160  old
creditme    none  -            dir-access   1  error=EACCES  5    none
creditme    none  -            dir-access   1  error=EROFS   150  none
creditme    none  -            temp-open    1  error=EACCES  5    none
creditme    none  -            temp-open    1  error=ENOSPC  101  none
creditme    none  -            temp-write   1  error=EIO     160  none
creditme    none  -            rename       1  error=ENOSPC  101  none
creditme    none  -            temp-link    1  error=ENOSPC  101  none
creditme    none  named        temp-fchmod  1  error=ENOSYS  0    new
creditme    none  named        temp-fchmod  1  error=EIO     160  none
creditme    none  named        temp-write   1  error=ENOSPC  101  none
creditme    none  named        rename       1  error=EACCES  5    none
intronotice old   -            open-r       1  error=EACCES  5    old
intronotice old   -            open-r       1  error=EIO     160  old
intronotice old   -            read         1  error=EIO     161  old
intronotice old   -            close        2  error=EIO     161  old
intronotice old   -            lstat        2  error=EACCES  5    old
intronotice old   -            open-w       1  error=EACCES  5    old
intronotice old   -            open-w       1  error=EROFS   150  old
intronotice old   -            open-w       1  error=ENXIO   152  old
intronotice old   -            lstat        3  error=EIO     160  old
intronotice old   -            temp-open    1  error=ENOSPC  101  old
intronotice old   -            temp-open    1  error=EROFS   150  old
intronotice old   -            temp-open    1  error=EIO     160  old
intronotice old   -            temp-open    1  error=EACCES  0    new
intronotice old   -            temp-write   1  error=ENOSPC  101  old
intronotice old   -            temp-write   1  error=EIO     160  old
intronotice old   -            temp-write   1  retval=0      101  old
intronotice old   -            temp-fsync   1  error=EIO     160  old
intronotice old   -            rename       1  error=EPERM   0    new
intronotice old   -            rename       1  error=EROFS   150  old
intronotice old   -            rename       1  error=EIO     160  old
intronotice old   -            dir-fsync    1  error=EIO     160  new
intronotice old   temp-eacces  pread        1  error=EIO     161  old
intronotice old   temp-eacces  write        1  error=ENOSPC  101  old
intronotice old   temp-eacces  fsync        1  error=EIO     160  old
intronotice none  -            dir-access   1  error=EACCES  5    none
intronotice none  -            temp-open    1  error=ENOSPC  101  none
intronotice none  -            temp-open    1  error=EIO     160  none
intronotice none  -            temp-write   1  error=ENOSPC  101  none
intronotice none  -            temp-write   1  retval=0      101  none
intronotice none  -            temp-fsync   1  error=EIO     160  none
intronotice none  -            temp-link    1  error=ENOSPC  101  none
intronotice none  -            rename-new   1  error=EEXIST  5    none
intronotice none  -            rename-new   1  error=ENOSPC  101  none
intronotice none  -            rename-new   1  error=EINVAL  0    new
intronotice none  -            rename-new   1  error=ENOSYS  0    new
intronotice none  -            dir-fsync    1  error=EIO     160  new
intronotice none  no-exclusive hard-link    1  error=ENOSPC  101  none
intronotice none  no-exclusive hard-link    1  error=EEXIST  5    none
intronotice none  no-exclusive hard-link    1  error=EPERM   0    new
intronotice none  named        temp-write   1  error=EIO     160  none
intronotice none  named        rename-new   1  error=EINVAL  0    new
EOF
)

pattern() {
  local p=${CALL[$1]}
  p=${p//@DIR@/$CASE}
  echo "${p//@TEMP@/$TEMP}"
}
syscall_of() { pattern "$1" | sed -E 's/^\^([a-z0-9_]+).*/\1/'; }

# Runs PROGRAM in a fresh case directory under strace with the injections
# given; the log goes to $WORK/log, standard error to $WORK/err.
traced_run() {
  local name=$1 start=$2
  shift 2
  fresh_case "$start"
  local status=0
  (cd "$CASE" && exec strace -f -y -o "$WORK/log" "$@" "$(program "$name")" <"$WORK/$name.in" >/dev/null 2>"$WORK/err") ||
    status=$?
  echo "$status"
}

# The when= of the call NAME (nth of its pattern) in LOG; a failure if the
# clean run never made it, as the case would then test nothing.
when_of() {
  local log=$1 call=$2 nth=$3 n
  n=$(nth_call "$log" "$(syscall_of "$call")" "$(pattern "$call")" "$nth")
  [ -n "$n" ] || { echo "no call $call #$nth in the clean run" >&2; return 1; }
  echo "$n"
}

# The injection FIRST makes, for the given clean run.
first_injection() {
  local log=$1 first=$2
  case $first in
    temp-eacces) echo "-e inject=openat:error=EACCES:when=$(when_of "$log" temp-open 1)" ;;
    named) echo "-e inject=openat:error=EOPNOTSUPP:when=$(when_of "$log" temp-open 1)" ;;
    no-exclusive) echo "-e inject=renameat2:error=EINVAL:when=$(when_of "$log" rename-new 1)" ;;
  esac
}

# The options for FIRST's injection (none for "-") in the array `extra`,
# from the clean run of NAME from START without it.
first_options() {
  local name=$1 start=$2 first=$3 injection
  extra=()
  [ "$first" != - ] || return 0
  injection=$(first_injection "${CLEAN[$name/$start/-]}" "$first")
  read -ra extra <<<"$injection"
}

declare -A CLEAN  # program/start/first -> its log, made once
declare -A NEW    # ... and the SPONSOR it left
clean_run() {
  local name=$1 start=$2 first=$3 key="$1/$2/$3"
  [ -z "${CLEAN[$key]:-}" ] || return 0
  local extra
  first_options "$name" "$start" "$first"
  local status
  status=$(traced_run "$name" "$start" "${extra[@]}")
  [ "$status" = 0 ] || { echo "FAIL: clean run $key ended with $status" >&2; cat "$WORK/err" >&2; exit 1; }
  [ -z "$(strays "$CASE")" ] || fail "clean run $key left $(strays "$CASE")"
  cp "$WORK/log" "$WORK/clean.${key//\//.}.log"
  cp "$CASE/SPONSOR" "$WORK/clean.${key//\//.}.new"
  CLEAN[$key]="$WORK/clean.${key//\//.}.log"
  NEW[$key]="$WORK/clean.${key//\//.}.new"
}

# The clean runs from the old record must leave exactly the new record.
for name in creditme intronotice; do
  clean_run "$name" old -
  cmp -s "${NEW[$name/old/-]}" "$WORK/$name.new" || fail "clean $name run left $(sponsor_dump "$CASE")"
done

printf '%-11s %-5s %-11s %-13s %-13s %6s  %s\n' program start first call fault status result
count=0
while read -r name start first call nth fault want expect; do
  [ -n "$name" ] || continue
  clean_run "$name" "$start" -
  clean_run "$name" "$start" "$first"
  log=${CLEAN[$name/$start/$first]}
  first_options "$name" "$start" "$first"
  syscall=$(syscall_of "$call")
  when=$(when_of "$log" "$call" "$nth") || { fail "$name $call#$nth $fault: no such call to fail"; continue; }
  status=$(traced_run "$name" "$start" "${extra[@]}" -e "inject=$syscall:$fault:when=$when")
  count=$((count + 1))

  problems=()
  hit=$(sed -E 's/^[0-9]+ +//' "$WORK/log" | grep -E "$(pattern "$call")" | grep -c '(INJECTED)' || true)
  [ "$hit" = 1 ] || problems+=("the fault did not reach $call #$nth (when=$when)")
  [ "$status" = "$want" ] || problems+=("status $status, not $want: $(tr -d '\r' <"$WORK/err" | head -3)")
  if [ "$want" != 0 ] && ! grep -q "Runtime error $(printf %03d "$want") at " "$WORK/err"; then
    problems+=("no \"Runtime error $(printf %03d "$want")\" report")
  fi
  problem=$(sponsor_problem "$CASE" "$expect" "${NEW[$name/$start/$first]}")
  [ -z "$problem" ] || problems+=("$problem")
  left=$(strays "$CASE")
  [ -z "$left" ] || problems+=("left behind: $left")

  result=ok
  [ ${#problems[@]} -eq 0 ] || result="FAILED"
  printf '%-11s %-5s %-11s %-13s %-13s %6s  %s\n' "$name" "$start" "$first" "$call#$nth" "$fault" "$status" "$result ($expect)"
  for p in "${problems[@]}"; do fail "$name $call#$nth $fault: $p"; done
done <<<"$CASES"

echo "$count faults injected, $failures failed"
[ "$failures" -eq 0 ]
