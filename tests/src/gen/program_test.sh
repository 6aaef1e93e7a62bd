#!/usr/bin/env bash
# Runs the program as a player would and checks what comes out of it:
#   picture  - a real window on a virtual display: the screenshot of a public test ROM matches
#              its reference picture
#   glpicture - the same through the OpenGL output and the shipped CRT preset
#   glfallback - OpenGL asked for where the video driver has none: one line, then SDL's renderer
#   sound    - a music test ROM through SDL's disk audio driver: sound at the device rate, with
#              no dropout once it has begun
#   battery  - a game that writes its battery RAM and is then killed outright still leaves the
#              new save on disk
#   battery-paused - the same when the game is paused just after it saved and killed two
#              seconds later
#   battery-short - an empty save.srm beside a good backup: the backup is loaded, kept as it was,
#              and the new save holds it with the game's write
# usage: program_test.sh CASE EXE ROM WORK ROMRUN AUDIOCHECK [REFERENCE] [WINE]
# With WINE the program (a Windows .exe) runs under it; the checks run natively.
set -euo pipefail

case_name=$1 exe=$2 rom=$3 work=$4 romrun=$5 audiocheck=$6 reference=${7:-} wine=${8:-}

rm -rf "$work"
mkdir -p "$work"
cd "$work"
cp "$rom" game.sfc
# The built-in settings, with the sound at a known rate.
printf '[Sound]\nEnableAudio = 1\nAudioFreq = 32000\n' > config.ini

launch=("$exe")
window=("$exe")
if [ -n "$wine" ]; then
  launch=("$wine" "$exe")
  # Wine's default desktop belongs to the display of whichever wine process started it first
  # (other test programs run without one), so the window goes on a desktop of its own, one per
  # case: cases running at once each have their own virtual display.
  window=("$wine" explorer "/desktop=drovane-$case_name,1280x1024" "$exe")
  export WINEDEBUG=-all
fi
program() {
  # Relative paths, so the Windows build reads them the same way. exec: a background run's pid
  # is then the program's own.
  exec "${launch[@]}" --config config.ini --no-launcher game.sfc
}

fail() {
  echo "program_test $case_name: $*" >&2
  [ -f log.txt ] && tail -n 40 log.txt >&2
  exit 1
}

# The battery cases: waits up to thirty seconds (a slow start under wine on a busy machine) for a
# non-empty saves/save.srm, then kills the program outright.
kill_once_saved() {
  for _ in $(seq 1 300); do
    [ -s saves/save.srm ] && break
    sleep 0.1
  done
  kill -KILL "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
# The save begins with what the battery game writes: bytes $00..$FF, each $5A xor its offset.
check_game_write() {
  local expected actual
  expected=$(for i in $(seq 0 255); do printf '%02x' $((i ^ 0x5a)); done)
  actual=$(head -c 256 saves/save.srm | od -An -v -tx1 | tr -d ' \n')
  [ "$actual" = "$expected" ] || fail "the battery save does not hold what the game wrote"
}

case $case_name in
  picture)
    export DROVANE_RUN_FRAMES=120 DROVANE_SCREENSHOT=shot.ppm DROVANE_SCREENSHOT_FRAME=120
    export SDL_AUDIODRIVER=dummy
    unset SDL_VIDEODRIVER
    xvfb-run -a -s "-screen 0 1280x1024x24" "${window[@]}" --config config.ini --no-launcher game.sfc \
      > log.txt 2>&1 || fail "the program failed ($?)"
    grep -q "window created" log.txt || fail "no window was created"
    grep -q "exit: RUN_FRAMES reached after 120 frames" log.txt || fail "the run did not end at its frame count"
    [ -s shot.ppm ] || fail "no screenshot"
    "$romrun" --picture shot.ppm --compare "$reference" || fail "the picture differs from $reference"
    ;;
  glpicture)
    # The shipped preset, named as the launcher names it: found beside the program although the
    # program runs elsewhere.
    printf '[Graphics]\nOutputMethod = OpenGL\nShader = assets/shaders/crt-soft.glslp\n' >> config.ini
    export DROVANE_RUN_FRAMES=120 DROVANE_SCREENSHOT=shot.ppm DROVANE_SCREENSHOT_FRAME=120
    export SDL_AUDIODRIVER=dummy
    unset SDL_VIDEODRIVER
    xvfb-run -a -s "-screen 0 1280x1024x24" "${window[@]}" --config config.ini --no-launcher game.sfc \
      > log.txt 2>&1 || fail "the program failed ($?)"
    grep -q "renderer initialized: opengl" log.txt || fail "the OpenGL output did not start"
    ! grep -q "could not be used" log.txt || fail "the shipped preset did not load"
    grep -q "exit: RUN_FRAMES reached after 120 frames" log.txt || fail "the run did not end at its frame count"
    "$romrun" --picture shot.ppm --compare "$reference" || fail "the picture differs from $reference"
    ;;
  glfallback)
    printf '[Graphics]\nOutputMethod = OpenGL\n' >> config.ini
    export DROVANE_RUN_FRAMES=30 SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
    (program) > log.txt 2>&1 || fail "the program failed ($?)"
    [ "$(grep -c "OpenGL output unavailable" log.txt)" = 1 ] || fail "no single fallback line"
    grep -q "renderer initialized: sdl" log.txt || fail "SDL's renderer did not take over"
    grep -q "exit: RUN_FRAMES reached after 30 frames" log.txt || fail "the run did not end at its frame count"
    grep -q "OutputMethod = OpenGL" config.ini || fail "the setting was not kept"
    ;;
  sound)
    export DROVANE_RUN_FRAMES=300 SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=disk SDL_AUDIO_DISK_OUTPUT_FILE=sound.raw
    # The device takes its samples at a fraction of real time, so a slow (sanitizer) build on a
    # busy machine still keeps ahead of it; the back-pressure wait then paces the frames.
    export SDL_AUDIO_DISK_TIMESCALE=2.5
    (program) > log.txt 2>&1 || fail "the program failed ($?)"
    grep -q "audio device opened: freq=32000" log.txt || fail "the device did not open at 32000 Hz"
    # 300 frames are five seconds of play; the device is opened before the first of them.
    "$audiocheck" sound.raw --rate 32000 --min-seconds 4 || fail "the sound is wrong"
    ;;
  battery)
    export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
    program > log.txt 2>&1 &
    kill_once_saved $!
    [ -s saves/save.srm ] || fail "no battery save within thirty seconds"
    check_game_write
    [ ! -e saves/save.srm.tmp ] || fail "a temporary file was left beside the save"
    ;;
  battery-paused)
    export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy DROVANE_PAUSE_SELFTEST=5
    program > log.txt 2>&1 &
    pid=$!
    for _ in $(seq 1 300); do
      grep -q "pausing the game at frame 5" log.txt && break
      sleep 0.1
    done
    grep -q "pausing the game at frame 5" log.txt || { kill -KILL "$pid" 2>/dev/null; fail "the game did not pause"; }
    sleep 2
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    [ -s saves/save.srm ] || fail "no battery save two seconds into the pause"
    check_game_write
    ;;
  battery-short)
    export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
    mkdir -p saves
    : > saves/save.srm
    head -c 8192 /dev/zero | tr '\0' '3' > saves/save.srm.bak
    cp saves/save.srm.bak backup.expected
    program > log.txt 2>&1 &
    kill_once_saved $!
    grep -q "saves/save.srm is short (0 of 8192 bytes); loaded the backup" log.txt || fail "the backup was not loaded"
    [ -s saves/save.srm ] || fail "no battery save within thirty seconds"
    cmp -s saves/save.srm.bak backup.expected || fail "the backup was changed"
    check_game_write
    tail -c +257 saves/save.srm | cmp -s - <(tail -c +257 backup.expected) || fail "the rest of the save is not the backup's"
    ;;
  *)
    fail "unknown case"
    ;;
esac
echo "program_test $case_name: ok"
