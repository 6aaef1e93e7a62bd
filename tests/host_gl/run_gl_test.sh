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
"$display" "$@" "--gtest_output=xml:$xml"
status=$?
[ -s "$xml" ] || { echo "run_gl_test: no report from the test program (exit $status)" >&2; exit 1; }
head -n 3 "$xml" | grep '<testsuites tests="[1-9][0-9]*" failures="0" disabled="0" errors="0"' > /dev/null || {
  echo "run_gl_test: the report shows failures:" >&2
  grep -E '<failure|<testsuites' "$xml" >&2
  exit 1
}
exit 0
