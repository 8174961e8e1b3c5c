#!/bin/sh
# wine_server.sh start|stop WINE64 WINESERVER: the wineserver of the Windows
# end-to-end suite's own prefix ($WINEPREFIX). Started persistent, with its
# output detached from CTest's, so runs are fast and CI's output is not held
# open; stopped when the suite ends, passing or failing.
set -e
case $1 in
  start)
    "$3" -k 2> /dev/null || true
    mkdir -p "$WINEPREFIX"
    "$3" -p < /dev/null > /dev/null 2>&1
    "$2" wineboot --init < /dev/null > /dev/null 2>&1
    ;;
  stop)
    "$3" -k 2> /dev/null || true
    "$3" -w 2> /dev/null || true
    ;;
esac
