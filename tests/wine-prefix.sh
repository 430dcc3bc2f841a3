#!/usr/bin/env bash
# wine-prefix.sh start|stop|run PREFIX [PROGRAM ARGS...]: the Windows
# suite's one Wine prefix. start makes it afresh before the first test, stop
# ends its Wine server after the last, and run runs a program in it: ctest
# runs every test, and lists each program's tests, through run. A listing
# comes before the first test, so run makes the prefix itself where it is
# still missing; a lock beside the prefix keeps two from making it at once.
set -euo pipefail
action=$1
export WINEPREFIX=$2 WINEDEBUG=-all
shift 2

# Every Wine process runs under setarch -R, without address-space
# randomisation (why: docs/windows.md).

# Holds the lock on fd 9. Wine's server, started by wineboot, outlives it
# and must not inherit the lock, so every wine call here closes fd 9.
lock() {
  mkdir -p "$(dirname "$WINEPREFIX")"
  exec 9>"$WINEPREFIX.lock"
  flock 9
}

# wineboot returns with the registry still in the Wine server's memory
# (system.reg is written only when the server ends), so no file of Wine's
# tells a finished prefix: this mark does (without it every test ran
# wineboot again, one at a time under the lock).
made=$WINEPREFIX/.made-for-the-tests
make_prefix() {
  setarch -R wineboot -i >/dev/null 2>&1 9>&- || return
  touch "$made"
}

case $action in
  start)
    lock
    wineserver -k 9>&- 2>/dev/null || true
    wineserver -w 9>&- 2>/dev/null || true
    rm -rf "$WINEPREFIX"
    make_prefix
    ;;
  stop)
    wineserver -k || true
    ;;
  run)
    lock
    [[ -f $made ]] || make_prefix
    exec 9>&-
    exec setarch -R wine "$@"
    ;;
esac
