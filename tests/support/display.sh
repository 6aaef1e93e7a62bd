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
