#!/usr/bin/env bash
# Runs the OpenGL test program on a virtual display and judges it by its XML report, because
# under wine the program runs on a desktop of its own (explorer /desktop=), whose exit code is
# not the program's.
# usage: run_gl_test.sh [--own-display] XML_PATH COMMAND...
# With --own-display the program gets a display of its own (own_display), for tests that click
# and type on it, where another test's window would get in the way.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../support/display.sh"
display=on_display
if [ "${1:-}" = --own-display ]; then
  display=own_display
  shift
fi
xml=$1
shift
# The report is named relative to the working directory, so a Windows program reads the same path.
cd "$(dirname "$xml")" || exit 1
xml=$(basename "$xml")
rm -f "$xml"
# Under wine, with its messages all off, a desktop (explorer /desktop=) that cannot start says
# nothing: its errors are let through, which a program that starts never prints.
case $(basename "$1") in
  wine*) [ "${WINEDEBUG:-}" = -all ] && export WINEDEBUG=-all,err+winediag,err+explorer ;;
esac
# The display is asked first, on the display the program gets, so a report that never comes
# says whether there was a display to start on.
check_display='
  if command -v xprop > /dev/null && ! xprop -root -len 0 _NET_SUPPORTED > /dev/null 2>&1; then
    echo "run_gl_test: the display ${DISPLAY:-(none)} does not answer" >&2
  fi
  exec "$@"'
started=$(date +%s%N)
"$display" bash -c "$check_display" run_gl_test "$@" "--gtest_output=xml:$xml"
status=$?
if [ ! -s "$xml" ]; then
  seconds=$(( ($(date +%s%N) - started) / 1000000 ))
  seconds=$(printf '%d.%03d' $((seconds / 1000)) $((seconds % 1000)))
  case $status in
    0) why="it ended well but wrote none" ;;
    126) why="it cannot be run" ;;
    127) why="it was not found" ;;
    1[3-9][0-9] | 2[0-5][0-9]) why="it was ended by SIG$(kill -l $((status - 128)) 2> /dev/null || echo $((status - 128)))" ;;
    *) why="it ended with status $status" ;;
  esac
  echo "run_gl_test: no report from the test program (exit $status after $seconds s): $why;" \
       "what it printed is above (nothing printed: it never started): $*" >&2
  exit 1
fi
head -n 3 "$xml" | grep '<testsuites tests="[1-9][0-9]*" failures="0" disabled="0" errors="0"' > /dev/null || {
  echo "run_gl_test: the report shows failures:" >&2
  grep -E '<failure|<testsuites' "$xml" >&2
  exit 1
}
exit 0
