# shellcheck shell=bash
# Shared by the test scripts (sourced): the tools a script cannot do
# without, and waiting for a condition with a bound instead of a fixed sleep.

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
