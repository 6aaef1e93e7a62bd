# The virtual display a test's window goes on (sourced by the test scripts). Under ctest every
# display test shares the one Xvfb of the "display" fixture (display_fixture.sh), whose number is
# in the file DROVANE_DISPLAY_FILE names; run by hand, without that variable, a test starts a
# display of its own with xvfb-run.
# usage: on_display COMMAND...
on_display() {
  if [ -n "${DROVANE_DISPLAY_FILE:-}" ]; then
    local number=""
    [ -r "$DROVANE_DISPLAY_FILE" ] && read -r number < "$DROVANE_DISPLAY_FILE"
    if [ -z "$number" ]; then
      echo "on_display: the shared display is not running (no number in $DROVANE_DISPLAY_FILE)" >&2
      return 1
    fi
    DISPLAY=":$number" "$@"
    return
  fi
  xvfb-run -a -s "-screen 0 1280x1024x24" "$@"
}

# A display of the command's own, for a test that reads the whole screen or clicks on it, where
# another test's window would get in the way. Xvfb picks its number itself (-displayfd), so two
# such displays never race for one.
# usage: own_display COMMAND...
own_display() {
  local dir number="" pid status=0
  dir=$(mktemp -d)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3> "$dir/display" < /dev/null > "$dir/xvfb.log" 2>&1 &
  pid=$!
  for _ in $(seq 1 200); do
    read -r number < "$dir/display" 2>/dev/null || true
    [ -n "$number" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$number" ]; then
    echo "own_display: Xvfb did not start" >&2
    cat "$dir/xvfb.log" >&2
    kill "$pid" 2>/dev/null
    rm -rf "$dir"
    return 1
  fi
  DISPLAY=":$number" "$@" || status=$?
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  rm -rf "$dir"
  return "$status"
}
