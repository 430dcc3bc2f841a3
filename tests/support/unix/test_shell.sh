# shellcheck shell=bash
# Shared by the test scripts (sourced): the programs a script is given, its
# scratch directory, the tools it cannot do without, and waiting for a
# condition with a bound instead of a fixed sleep.

# Takes the script's arguments as the programs NAME... names them (e.g.
# CREDITME): each must be executable, and its absolute path goes into the
# variable of that name. Otherwise says the usage and exits with 2.
#   program_arguments CREDITME INTRONOTICE -- "$@"
program_arguments() {
  local names=() name
  while [ "$1" != -- ]; do
    names+=("$1")
    shift
  done
  shift
  local usage="usage: $0 ${names[*]}"
  [ $# -eq ${#names[@]} ] || { echo "$usage" >&2; exit 2; }
  for name in "${names[@]}"; do
    [ -x "$1" ] || { echo "$usage" >&2; exit 2; }
    printf -v "$name" '%s' "$(realpath "$1")"
    shift
  done
}

# The script's scratch directory, $WORK: made afresh under $TMPDIR as
# kit-NAME.XXXXXX and removed with everything in it when the script exits,
# after the steps given to on_exit. It holds the script's EXIT trap: a
# script sets none of its own.
#   scratch_directory NAME
scratch_directory() {
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/kit-$1.XXXXXX")
  trap leave_scratch_directory EXIT
}

# Runs COMMAND (a string, as eval takes it) when the script exits, before
# its scratch directory goes: the last given first, each whatever the
# others do.
exit_steps=()
on_exit() { exit_steps=("$1" "${exit_steps[@]}"); }

leave_scratch_directory() {
  local step
  for step in "${exit_steps[@]}"; do eval "$step" || true; done
  [ -z "${WORK:-}" ] || rm -rf "$WORK"
}

# Fails the script, naming the first of TOOL... that is missing.
need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is needed (scripts/install-test-deps installs it)" >&2; exit 1; }
  done
}

# Polls COMMAND... every 50 ms for at most $1 seconds.
wait_for() {
  local seconds=$1
  shift
  local tries=$((seconds * 20))
  while ! "$@"; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.05
  done
}
