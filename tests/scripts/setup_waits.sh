#!/usr/bin/env bash
# scripts/bootstrap waits for another package-manager run's lock, and scripts/deps for another
# build of the dependencies, each saying so, instead of stopping or waiting without a word. Over
# stand-ins for apt-get, sudo and dpkg-query, and a cache of its own: nothing of the machine's
# package manager is touched.
set -uo pipefail
scripts="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
bad=0
fail() { echo "FAIL: $*" >&2; bad=1; }

# bootstrap, copied beside a stand-in deps, with stand-ins on PATH.
mkdir -p "$work/tree" "$work/bin"
cp "$scripts/bootstrap" "$scripts/progress.sh" "$work/tree/"
printf '#!/usr/bin/env bash\necho "deps ran"\n' >"$work/tree/deps"
printf '#!/usr/bin/env bash\nexit 1\n' >"$work/bin/dpkg-query"  # nothing installed
printf '#!/usr/bin/env bash\nexec "$@"\n' >"$work/bin/sudo"
# apt-get: refuses with apt's own lock words while $work/held has turns left, then succeeds;
# every call is logged with its arguments.
cat >"$work/bin/apt-get" <<'FAKE'
#!/usr/bin/env bash
echo "$*" >>"$WORK/calls"
turns=$(cat "$WORK/held" 2>/dev/null || echo 0)
if [ "$turns" -gt 0 ]; then
  echo $((turns - 1)) >"$WORK/held"
  echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (unattended-upgr)" >&2
  echo "E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), is another process using it?" >&2
  exit 100
fi
[ ! -f "$WORK/broken" ] || { echo "E: Unable to locate package g++" >&2; exit 100; }
FAKE
chmod +x "$work/tree/"* "$work/bin/"*

run_bootstrap() { # held-turns wait-seconds
  echo "$1" >"$work/held"
  : >"$work/calls"
  WORK="$work" PATH="$work/bin:$PATH" DROVANE_APT_LOCK_WAIT="$2" DROVANE_APT_LOCK_POLL=0.2 \
    timeout 60 bash "$work/tree/bootstrap" >"$work/out" 2>"$work/err"
}

# A lock held for a few tries: one line says the run waits, then the install goes on.
run_bootstrap 3 30
status=$?
[ "$status" -eq 0 ] || fail "bootstrap stopped ($status) while the lock was held for a while: $(cat "$work/err")"
[ "$(grep -c 'another package-manager run holds its lock' "$work/err")" -eq 1 ] ||
  fail "the wait is not said once: $(cat "$work/err")"
grep -q 'Could not get lock /var/lib/dpkg/lock-frontend' "$work/err" || fail "the line does not name the lock"
grep -q 'deps ran' "$work/out" || fail "bootstrap did not go on to the dependencies"
grep -q '^install .*DPkg::Lock::Timeout=' "$work/calls" || fail "the install does not ask apt to wait on dpkg's lock"

# A lock that is never released: a bounded wait, then apt's own failure and a line saying so.
run_bootstrap 100000 1
status=$?
[ "$status" -eq 100 ] || fail "a lock held for ever gave $status, not apt's 100"
grep -q 'still held after 1 s' "$work/err" || fail "the end of the wait is not said: $(cat "$work/err")"

# Any other failure of apt stops at once, with apt's words and no wait.
touch "$work/broken"
run_bootstrap 0 30
status=$?
rm "$work/broken"
[ "$status" -eq 100 ] || fail "apt's own failure gave $status, not its 100"
grep -q 'Unable to locate package g++' "$work/err" || fail "apt's words are lost: $(cat "$work/err")"
grep -q 'holds its lock' "$work/err" && fail "a failure that is no lock was waited on"
[ "$(wc -l <"$work/calls")" -eq 1 ] || fail "a failure that is no lock was tried again"

# deps: another build holds the cache's lock; this one says it waits, says every interval
# (DROVANE_PROGRESS_EVERY) that it still does, then takes that build's result (the stamp it
# leaves) without building again, and leaves the lock free as it ends.
cache="$work/cache"
mkdir -p "$cache"
recipe=$(sed -n 's/^recipe=//p' "$scripts/deps")
sdl=$(sed -n 's/^sdl_version=//p' "$scripts/deps")
imgui=$(sed -n 's/^imgui_version=//p' "$scripts/deps")
stamp="$cache/deps-$recipe-sdl3_$sdl-imgui_$imgui.cmake"
rm -f "$work/err"
(
  exec 9>"$cache/.lock"
  flock 9
  touch "$work/holding"
  # Held until the waiting build has said it still waits (a loaded machine starts it slowly).
  for _ in $(seq 300); do grep -q 'still working' "$work/err" 2>/dev/null && break; sleep 0.1; done
  echo "# built" >"$stamp"
) &
holder=$!
for _ in $(seq 100); do [ -f "$work/holding" ] && break; sleep 0.05; done
DROVANE_DEPS_DIR="$cache" DROVANE_PROGRESS_EVERY=1 timeout 60 bash "$scripts/deps" >"$work/out" 2>"$work/err"
status=$?
flock -n "$cache/.lock" true
free=$?
wait "$holder"
[ "$status" -eq 0 ] || fail "deps failed ($status) after waiting: $(cat "$work/err")"
grep "another build of the dependencies holds $cache/.lock; waiting" "$work/err" >/dev/null ||
  fail "deps waited without a word: $(cat "$work/err")"
grep -E '^bootstrap: waiting for the other build of the dependencies: still working, [0-9]+ s so far$' \
  "$work/err" >/dev/null || fail "the wait does not say it is still waiting: $(cat "$work/err")"
[ "$(readlink "$cache/deps.cmake")" = "$(basename "$stamp")" ] || fail "deps did not take the other build's result"
[ "$free" -eq 0 ] || fail "the lock was still held once deps had ended"

exit "$bad"
