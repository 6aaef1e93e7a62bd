# Sourced by the set-up scripts: a step that may take minutes says that it is still at work.
#
#   progress_run STEP COMMAND...   runs COMMAND (a shell function too) and, while it runs, prints
#                                  "STEP: still working, N s so far" to stderr every
#                                  DROVANE_PROGRESS_EVERY seconds (default 20); returns its status.
# The ticker writes nothing to stdout, so a command whose output is captured ends when it does;
# it stops with the step, and by itself once the script that started it has gone (a step that
# ended the script on a failure). Its pause goes with it, and is waited for: a pause left running
# would keep the script's open files (a lock it holds) open after the script has ended.
progress_run() {
  local step="$1" every="${DROVANE_PROGRESS_EVERY:-20}" started status=0 ticker owner=$$
  shift
  started=$(date +%s)
  (
    trap 'kill $! 2>/dev/null; wait $! 2>/dev/null; exit 0' TERM
    while :; do
      sleep "$every" 2>/dev/null &
      wait $! && kill -0 "$owner" 2>/dev/null || break
      echo "$step: still working, $(($(date +%s) - started)) s so far" >&2
    done
  ) </dev/null >/dev/null &
  ticker=$!
  "$@" || status=$?
  kill "$ticker" 2>/dev/null || true
  wait "$ticker" 2>/dev/null || true
  return "$status"
}
