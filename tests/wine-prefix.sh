#!/usr/bin/env bash
# wine-prefix.sh start|stop PREFIX: makes a fresh Wine prefix for the
# Windows suite, or stops its Wine server once the suite is done.
set -euo pipefail
action=$1
export WINEPREFIX=$2 WINEDEBUG=-all
case $action in
  start)
    rm -rf "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1
    ;;
  stop)
    wineserver -k || true
    ;;
esac
