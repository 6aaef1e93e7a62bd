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
#   badrom   - an empty file and (natively) a named pipe given as the ROM: each start ends at
#              once with exit code 1 and the reason, never waiting on the pipe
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
    pid=$!
    for _ in $(seq 1 100); do
      [ -s saves/save.srm ] && break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    [ -s saves/save.srm ] || fail "no battery save within ten seconds"
    expected=$(for i in $(seq 0 255); do printf '%02x' $((i ^ 0x5a)); done)
    actual=$(head -c 256 saves/save.srm | od -An -v -tx1 | tr -d ' \n')
    [ "$actual" = "$expected" ] || fail "the battery save does not hold what the game wrote"
    [ ! -e saves/save.srm.tmp ] || fail "a temporary file was left beside the save"
    ;;
  badrom)
    export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
    : > game.sfc
    status=0
    timeout 120 "${launch[@]}" --config config.ini --no-launcher game.sfc > log.txt 2>&1 || status=$?
    [ "$status" = 1 ] || fail "an empty ROM did not end the start with 1 ($status)"
    grep -q "unable to load rom: the image is smaller than 32 KiB" log.txt || fail "no reason for the empty ROM"
    if [ -z "$wine" ]; then
      rm game.sfc
      mkfifo game.sfc
      status=0
      timeout 120 "${launch[@]}" --config config.ini --no-launcher game.sfc > log.txt 2>&1 || status=$?
      [ "$status" = 1 ] || fail "a named pipe as the ROM did not end the start with 1 ($status)"
      grep -q "unable to load rom: is a named pipe, not a file" log.txt || fail "no reason for the named pipe"
    fi
    ;;
  *)
    fail "unknown case"
    ;;
esac
echo "program_test $case_name: ok"
