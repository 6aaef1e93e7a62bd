#!/usr/bin/env bash
# One virtual display for a whole ctest run. "start" launches Xvfb on a display number the server
# picks itself (-displayfd: it takes the first one whose lock it can get, so two servers never
# share one) and leaves the number in DIR/display for on_display (display.sh); "stop" ends the
# server that "start" launched.
# usage: display_fixture.sh start|stop DIR
set -uo pipefail
action=$1 dir=$2
pidfile=$dir/xvfb.pid

stop_server() {
  local pid=""
  [ -f "$pidfile" ] && read -r pid < "$pidfile"
  rm -f "$pidfile" "$dir/display"
  [ -n "$pid" ] || return 0
  # Only the server this fixture started: after a reboot the number may name another process.
  [ "$(tr '\0' ' ' < "/proc/$pid/cmdline" 2>/dev/null | cut -d' ' -f1-2)" = "Xvfb -displayfd" ] || return 0
  kill -TERM "$pid" 2>/dev/null
  for _ in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null
  return 0
}

case $action in
  start)
    mkdir -p "$dir" || exit 1
    stop_server  # one left by a run that was cut short
    rm -f "$dir/display.new"
    # Its own session, with no inherited output: the server outlives this script, and ctest
    # waits for the script's output to close.
    setsid bash -c 'echo $$ > "$1"; exec Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3> "$2"' \
      _ "$pidfile" "$dir/display.new" < /dev/null > "$dir/xvfb.log" 2>&1 &
    for _ in $(seq 1 200); do
      if grep -qx '[0-9][0-9]*' "$dir/display.new" 2>/dev/null; then
        mv "$dir/display.new" "$dir/display"
        echo "display :$(cat "$dir/display") (Xvfb pid $(cat "$pidfile"))"
        exit 0
      fi
      pid=""
      [ -f "$pidfile" ] && read -r pid < "$pidfile"
      if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then
        break
      fi
      sleep 0.1
    done
    echo "display_fixture: Xvfb did not start" >&2
    cat "$dir/xvfb.log" >&2
    stop_server
    exit 1
    ;;
  stop)
    stop_server
    ;;
  *)
    echo "usage: display_fixture.sh start|stop DIR" >&2
    exit 2
    ;;
esac
