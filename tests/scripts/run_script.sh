#!/usr/bin/env bash
# scripts/run in a stand-in checkout: a bootstrap that only notes it ran, and a cmake on PATH
# that notes its arguments and leaves behind what configuring and building would (the build
# file, a program that reports its arguments, the demo image). Checks which ROM the program gets
# and in what form, that the options follow it, when the release build is configured, and that
# a missing ROM stops before anything is built.
set -uo pipefail
script="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0

tree="$work/checkout"
mkdir -p "$tree/scripts" "$work/bin" "$work/caller/roms"
cp "$script" "$tree/scripts/run"
cat >"$tree/scripts/bootstrap" <<'X'
#!/usr/bin/env bash
echo bootstrap >>"$RUN_LOG"
X
cat >"$work/bin/cmake" <<'X'
#!/usr/bin/env bash
echo "cmake $*" >>"$RUN_LOG"
if [ "$1" = "--preset" ]; then
  mkdir -p build/release && touch build/release/build.ninja
else
  mkdir -p build/release/roms && touch build/release/roms/demo.sfc
  printf '#!/usr/bin/env bash\nfor a in "$@"; do echo "arg $a"; done\nexit 7\n' >build/release/drovane
  chmod +x build/release/drovane
fi
X
chmod +x "$tree/scripts/run" "$tree/scripts/bootstrap" "$work/bin/cmake"
touch "$work/caller/roms/my game.sfc"
export RUN_LOG="$work/log" PATH="$work/bin:$PATH" DROVANE_JOBS=3

check() { # check name expected-log expected-program-arguments expected-status -- run arguments
  local name="$1" want_log="$2" want_args="$3" want_status="$4" got_log got_args status
  shift 5
  : >"$RUN_LOG"
  (cd "$work/caller" && "$tree/scripts/run" "$@") >"$work/out" 2>&1
  status=$?
  got_args="$(grep '^arg ' "$work/out")"
  got_log="$(cat "$RUN_LOG")"
  if [ "$got_log" != "$want_log" ] || [ "$got_args" != "$want_args" ] || [ "$status" -ne "$want_status" ]; then
    echo "FAIL $name: status $status (want $want_status)"
    echo "  log:  $(echo "$got_log" | tr '\n' '|')"
    echo "  want: $(echo "$want_log" | tr '\n' '|')"
    echo "  args: $(echo "$got_args" | tr '\n' '|')"
    echo "  want: $(echo "$want_args" | tr '\n' '|')"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

configure="cmake --preset release"
build="cmake --build --preset release -j 3 --target drovane rom_demo"
demo="arg $tree/build/release/roms/demo.sfc"

check missing-rom "" "" 2 -- "roms/nothere.sfc"
check demo-first-run "bootstrap
$configure
$build" "$demo" 7 --
check demo-configured "bootstrap
$build" "$demo" 7 --
check relative-rom "bootstrap
$build" "arg $work/caller/roms/my game.sfc
arg --paused
arg two words" 7 -- "roms/my game.sfc" --paused "two words"
check option-first "bootstrap
$build" "$demo
arg --paused
arg x.sfc" 7 -- --paused x.sfc

[ "$failures" -eq 0 ]
