#!/usr/bin/env bash
# Runs the program as a player would and checks what comes out of it:
#   picture  - a real window on a virtual display: the screenshot of a public test ROM matches
#              its reference picture
#   glpicture - the same through the OpenGL output and the shipped CRT preset
#   glfallback - OpenGL asked for where the video driver has none: one line, then SDL's renderer
#   bigwindow - a WindowSize larger than any display opens a window inside the display
#   glwindow - the window itself, read off the display while the game runs: the shipped CRT
#              preset's scanlines over the game's picture, with OpenGL chosen by OutputMethod
#              beside the "Renderer = auto" the program writes
#   sound    - a music test ROM through SDL's disk audio driver: sound at the device rate, with
#              no dropout once it has begun
#   battery  - a game that writes its battery RAM and is then killed outright still leaves the
#              new save on disk
#   battery-paused - the same when the game is paused just after it saved and killed two
#              seconds later
#   battery-short - an empty save.srm beside a good backup: the backup is loaded, kept as it was,
#              and the new save holds it with the game's write
#   battery-idle - a run whose game writes only what its save already holds ends normally
#              with the save and its backup as they were
#   battery-fails - a folder where the battery save goes: the run ends as usual but with exit
#              status 4, the failed write at its end shows the error box (under wine read off
#              the screen over the game's fullscreen window) with the file in full, the reason and
#              what to do, and the run's report names both
#   passingerror - (natively, under strace) the look at saves/save.srm failing twice with each
#              error a network or user-space disk gives in a hiccup: the game
#              plays the newest save, whose bytes stay (the backup is the save it found), and
#              nothing is set aside; a denial (which does not pass on a local disk) is not
#              waited out, and the save set aside whole; the looks at keybinds.ini and at an autosave that cannot be
#              loaded failing for a few calls or for good: neither is written over
#   autosaveslot - with Autosave = 1, the player's slot 1 saved before a run is the same after it,
#              and the next start resumes the autosave, not slot 1; with no autosave of its own
#              yet, a start resumes nothing and says that slot 1 stays
#   autosavekilled - a run killed after its battery save and before its end: the next start plays on
#              from that battery save, and keeps and names the older autosave it did not resume
#   autosaveturns - two cartridges in turn in one folder, three turns each: each resumes its own
#              autosave every time, and nothing is set aside
#   quitfails - (natively) a quit signal during play while every battery write fails (a folder
#              at saves/save.srm): the run ends with exit status 4, the line and the report's
#              member naming the failure, not by the signal
#   framedump - the frame dumps of a run with run-ahead are those of the same run without it:
#              each frame once, its picture with its own work RAM
#   mods     - a program built with the ROM's digests (REFERENCE is a package for that ROM):
#              --install-mod installs and selects the package, the start commits the plan (writing
#              no default into state.toml), and another ROM is refused by it; a state.toml edited
#              by hand stays as written, and a typo in it is named and adds nothing; packages
#              beside REFERENCE that no start could play are refused at install, and one put in
#              place by hand stops the start with a line that says which, why and how to get past
#              it; a version folder the player made without a manifest is named at each start (on
#              screen once, and in the run's report) and set aside by an install, past a link that
#              leads nowhere at the first set-aside name, never deleted; a read-only state.toml
#              keeps its bytes and its mark; a version folder that is a link is set aside as the
#              link natively, and left with a line under wine, the folder it leads to left where
#              it is
#   subsystem - (Windows) the .exe is a windowed program: a double-click opens no console
#   titleclose - (Windows) a click on the title bar's close button ends the game with exit 0 and
#              its usual shutdown
#   sessionend - (Windows) the session ending under the game still gets its battery save written
#   consolebreak - (Windows) started from a console, its lines show there, and Ctrl+C in it ends
#              the game through the usual shutdown
#   consolebox - (Windows) Ctrl+C in its console while the error box of a failed battery save is
#              open at the end: the box and the program end with 130
#   launcherpick - (Windows) "Examinar..." in the launcher: the open dialog is on the screen (read
#              off it), takes the file typed into it, and the game plays that file; then a path
#              typed into the launcher's own path field plays too
#   accents  - the program alone in a folder named in the ANSI code page and in one named outside
#              it, with an accented ROM on its command line: it plays and saves, and its files
#              land beside it under their own names
#   badrom   - an empty file and (natively) a named pipe given as the ROM: each start ends at
#              once with exit code 1 and the reason, never waiting on the pipe
#   writepaths - a named pipe, a folder or a link (natively), a folder or a stale file (under
#              wine) at the temporary name of every file the program writes: it goes on, the
#              file is written, and nothing is written through a link
#   twocopies - one copy plays; a second started in its folder ends at once through its box
#              (exit 1), writing no crash report and leaving the folder's report as it was,
#              while the first plays on and saves, --help and --install-mod go on beside it; once
#              the first is killed outright, a copy handed over to it plays at once and says no
#              take-over; a copy handed over by a relaunch waits while the first plays, and plays
#              once the first has ended
#   heldfolder - a folder whose own lock cannot be had (natively mode 333; under wine a folder
#              or a named pipe at .lock): a second copy started there is still refused, and
#              leaves the folder's report as it was
#   linkedsaves - (natively) config.ini and saves/save.srm are links into another folder (a
#              synced one): the program writes the files they lead to and keeps the links
#   linkends - saves/save.srm, config.ini and keybinds.ini are links to named pipes
#              and (as root) to device nodes of the test's own: the program plays to its end,
#              says what stands at each end it would write, and leaves the pipes, the nodes and
#              the links as they are (wine sees the links as the pipes and nodes they lead to)
#   linkfolder - (natively) save.srm and config.ini are links to files in a folder that takes no
#              new file (its mode 555, the program run as nobody when root): the line names that
#              folder and the ways out, on stderr and in the run's report; the files keep their
#              bytes
#   closedpipe - (natively) the program's output read by something that goes away: the run
#              ends as usual, its battery save and report written
#   launcherhangup - (natively, a program whose title offers the in-game launcher) a hang-up
#              while the in-game launcher is open ends the game
#   relativestart - (natively) the program started by a relative path from the folder above
#              its own: a key keybinds.ini binds to Start reaches the game as Start
#   soundoff - EnableAudio = 0 with a sound driver named that cannot start: the game plays
#   soundfail - a sound device that cannot open (SDL's disk driver writing into a folder that is
#              not there): the start ends with 1, and the box (read off the screen under wine) and
#              stderr both say how to play without sound, naming config.ini by its full path
#   launcherclose - (natively) a hang-up or a termination while the launcher window is open
#              before play ends the program with exit 0 and its report
#   boxterm  - (natively) TERM, HUP, INT or QUIT while the error box of a failed battery save is
#              open at the end: the box and the program end, with 128 + the signal's number
#   pickerterm - (natively) a termination while the launcher's picker is open ends the picker
#              too, which started with no signal blocked
#   quickend - (natively) Escape in the launcher and a termination in play: the program is gone
#              within a second of its window, and a start right after plays
#   foreignconfig - the program's folder cannot be written (a read-only mount) and the folder
#              above the working folder holds another program's config.ini, one with [General],
#              [Sound], [Video] and [Controller] sections as common toolkits write: that file and
#              its folder are left as they were, a line says so, and the settings, the key
#              bindings and the saves are kept in the working folder
#   configbeside - started with --config naming a config.ini in another folder: the keybinds.ini
#              beside that file (where the generated text says it stands) is read, and none is
#              written in the working folder
#   keptsettings - the keys of play that rewrite config.ini (Keypad - twice, the VSync,
#              frame-blend and run-ahead keys, Alt+Return) pressed after the launcher is left
#              with JUGAR, then the launcher left with Escape: config.ini changes only in the
#              lines of the settings the keys changed (leaving the launcher changes no byte of
#              it), and every start's gamepad switches and input sources are the first start's
#   probeclash - the program's folder holds what a copy started at the same instant could have
#              at a shared probe name (a folder keeps it there): the program still takes its own
#              folder for its settings and saves, and leaves the other copy's probe alone
#   hotkeys  - keys pressed in the game's window (xdotool on a display of its own): Alt+Return
#              (fullscreen), Ctrl+Down (window size) and Shift+F1 with the right Shift (a slot
#              saved; that Shift alone is Select) press no game button, plain Return is Start; the
#              ROM keeps every change of pad 1 in its battery save
# usage: program_test.sh CASE EXE ROM WORK ROMRUN AUDIOCHECK [REFERENCE] [WINE] [WINDOWCHECK]
# With WINE the program (a Windows .exe) runs under it; the checks run natively.
# A case with a window runs it under on_display (tests/support/display.sh): the shared display of
# the ctest run, or a display of its own when the script is run by hand. A case that reads the
# screen or clicks on it gets a display of its own (own_display), where no other window lies.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../support/display.sh"

# On the virtual display: the command in the background, the display dumped (xwd) every half
# second until WINDOWCHECK sees what is EXPECTED or the command ends; then the command's end.
# On the virtual display: the command in the background; once the game plays (PLAYED has
# content) the pointer goes over its window and the keys are pressed, each chord held for a
# moment (DROVANE_TEST_CHORDS, xdotool's names, or Alt+Return, Ctrl+Down and Return); with
# DROVANE_TEST_END set to a signal's name, that signal then ends the command; then its end.
# usage: program_test.sh --keys PLAYED COMMAND...
if [ "${1:-}" = --keys ]; then
  played=$2
  shift 2
  "$@" &
  pid=$!
  for _ in $(seq 1 600); do
    [ -s "$played" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -s "$played" ]; then
    # All of the list, then its first line: a reader that stops early would end xdotool by
    # SIGPIPE, and a search that finds nothing fails; neither may end this helper.
    window=$(xdotool search --onlyvisible --name 'Recompiled|Wine desktop' 2> /dev/null || true)
    window=${window%%$'\n'*}
    if [ -n "$window" ]; then
      xdotool mousemove --window "$window" 40 40
      xdotool windowfocus --sync "$window" 2>/dev/null || true
    fi
    sleep 0.5
    for chord in ${DROVANE_TEST_CHORDS:-alt+Return ctrl+Down Return}; do
      keys=${chord//+/ }
      # shellcheck disable=SC2086
      xdotool keydown $keys
      sleep 0.4
      # shellcheck disable=SC2086
      xdotool keyup $(echo $keys | tr ' ' '\n' | tac | tr '\n' ' ')
      sleep 0.8
    done
    echo "keys pressed"
    [ -z "${DROVANE_TEST_END:-}" ] || kill -s "$DROVANE_TEST_END" "$pid"
  fi
  status=0
  wait "$pid" || status=$?
  exit "$status"
fi

# On the virtual display: the command in the background; once a window named NAME shows (for a
# NAME of @FILE, once FILE has content; of @FILE=TEXT, once FILE holds TEXT), the signal goes to
# the command (its pid is the program's own: exec); then the command's end.
# usage: program_test.sh --signal SIGNAL NAME COMMAND...
if [ "${1:-}" = --signal ]; then
  signal=$2 name=$3
  shift 3
  # Job control: a command put in the background otherwise starts with SIGINT and SIGQUIT ignored.
  set -m
  "$@" &
  pid=$!
  ready() {
    case $name in
      @*=*) local file=${name#@}; grep -F -- "${file#*=}" "${file%%=*}" > /dev/null 2>&1 ;;
      @*) [ -s "${name#@}" ] ;;
      *) [ -n "$(xdotool search --onlyvisible --name "$name" 2> /dev/null | head -n 1)" ] ;;
    esac
  }
  shown=1
  for _ in $(seq 1 600); do
    ready && { shown=0; break; }
    kill -0 "$pid" 2> /dev/null || break
    sleep 0.1
  done
  if [ "$shown" = 0 ]; then
    sleep 1
    echo "window shown; sending $signal"
    kill -s "$signal" "$pid"
  else
    echo "no window named $name"
    kill -KILL "$pid" 2>/dev/null
  fi
  for _ in $(seq 1 200); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null && echo "the program did not end on $signal"
  status=0
  wait "$pid" || status=$?
  # With DROVANE_TEST_GONE set (a file holding a process id), that process must go with the
  # program, while the display is still there (without its display it would go anyway).
  if [ -n "${DROVANE_TEST_GONE:-}" ] && [ -s "$DROVANE_TEST_GONE" ]; then
    other=$(cat "$DROVANE_TEST_GONE")
    for _ in $(seq 1 20); do
      kill -0 "$other" 2> /dev/null || break
      sleep 0.1
    done
    if kill -0 "$other" 2> /dev/null; then
      echo "process $other outlived the program"
      kill -KILL "$other" 2> /dev/null
    fi
  fi
  exit "$status"
fi

# On the virtual display: the command in the background; once its window named NAME shows (and,
# unless PLAYED is "-", once the game plays: PLAYED has content), HOW ends it: "escape" presses
# Escape in the window, a signal's name sends that signal. The window goes, and the program must
# be gone within a second of it (on a machine so loaded that the window took more than two
# seconds to show, within half that time; GONE_WITHIN seconds instead where the case checks
# what the end writes, not how soon it comes). Then the command's end.
# usage: program_test.sh --gone HOW NAME PLAYED COMMAND...
if [ "${1:-}" = --gone ]; then
  how=$2 name=$3 played=$4
  shift 4
  started=$(date +%s%N)
  "$@" &
  pid=$!
  # Asked again until it shows: a search fails outright when a window goes while it looks.
  shown=""
  for _ in $(seq 1 600); do
    shown=$(xdotool search --onlyvisible --name "$name" 2> /dev/null | head -n 1) || true
    [ -n "$shown" ] && break
    kill -0 "$pid" 2> /dev/null || break
    sleep 0.1
  done
  if [ -z "$shown" ]; then
    echo "no window named $name"
    kill -KILL "$pid" 2> /dev/null
    wait "$pid" 2> /dev/null
    exit 1
  fi
  allowed=$((($(date +%s%N) - started) / 2))
  [ "$allowed" -ge 1000000000 ] || allowed=1000000000
  [ -z "${GONE_WITHIN:-}" ] || allowed=$((GONE_WITHIN * 1000000000))
  if [ "$played" != - ]; then
    for _ in $(seq 1 600); do
      [ -s "$played" ] && break
      kill -0 "$pid" 2> /dev/null || break
      sleep 0.1
    done
  fi
  sleep 0.5
  if [ "$how" = escape ]; then
    xdotool windowfocus --sync "$shown" 2> /dev/null || true
    xdotool key Escape
  else
    kill -s "$how" "$pid"
  fi
  # The run's own end may take what it needs while its window is up.
  for _ in $(seq 1 600); do
    xdotool search --onlyvisible --name "$name" > /dev/null 2>&1 || break
    kill -0 "$pid" 2> /dev/null || break
    sleep 0.05
  done
  gone=$(date +%s%N)
  while kill -0 "$pid" 2> /dev/null; do
    if [ $(($(date +%s%N) - gone)) -gt "$allowed" ]; then
      echo "the program outlived its window by more than $((allowed / 1000000)) ms"
      kill -KILL "$pid" 2> /dev/null
      break
    fi
    sleep 0.02
  done
  status=0
  wait "$pid" || status=$?
  exit "$status"
fi

# On the virtual display: the command (window_driver) in the background; each time it holds up
# a box or a dialog (RESULT.shown names its place, RESULT.ppm is its own picture, both taken
# again each second), the display is dumped (xwd) every half second until WINDOWCHECK finds that
# picture on the screen there, or for as long again as the program took to show it and at least
# half a minute; the verdict goes to RESULT.seen for the driver. Then the command's end.
# usage: program_test.sh --screen WINDOWCHECK RESULT COMMAND...
if [ "${1:-}" = --screen ]; then
  check=$2 result=$3
  shift 3
  started=$(date +%s)
  "$@" &
  pid=$!
  while kill -0 "$pid" 2> /dev/null; do
    if [ -s "$result.shown" ] && [ ! -e "$result.seen" ]; then
      read -r x y < "$result.shown"
      shown=$(date +%s)
      allowed=$((shown - started))
      [ "$allowed" -ge 30 ] || allowed=30
      verdict=""
      while [ -z "$verdict" ]; do
        # The driver takes the picture again while the dialog fills itself in (and its place).
        read -r x y < "$result.shown"
        if xwd -root -silent > screen.xwd 2> /dev/null &&
          "$check" screen.xwd shows "$result.ppm" "$x" "$y" > screen_check.txt 2>&1; then
          verdict="on screen ($(sed 's/^window_check: //' screen_check.txt))"
        elif [ $(($(date +%s) - shown)) -gt "$allowed" ]; then
          verdict="not on screen after $allowed s ($(sed 's/^window_check: //' screen_check.txt | tr '\n' ' '))"
          cp screen.xwd "$result.screen.xwd" 2> /dev/null || true
        else
          sleep 0.5
        fi
      done
      echo "$verdict" > "$result.seen"
    fi
    sleep 0.2
  done
  status=0
  wait "$pid" || status=$?
  exit "$status"
fi

# usage: program_test.sh --watch WINDOWCHECK EXPECTED COMMAND...
if [ "${1:-}" = --watch ]; then
  check=$2 expected=$3
  shift 3
  "$@" &
  pid=$!
  seen=1
  for _ in $(seq 1 120); do
    sleep 0.5
    if xwd -root -silent > window.xwd 2>/dev/null && "$check" window.xwd "$expected" > window_check.txt; then
      seen=0
      break
    fi
    kill -0 "$pid" 2>/dev/null || break
  done
  status=0
  wait "$pid" || status=$?
  [ "$seen" = 0 ] || { echo "the window never showed it: $(cat window_check.txt)"; exit 1; }
  exit "$status"
fi

case_name=$1 exe=$2 rom=$3 work=$4 romrun=$5 audiocheck=$6 reference=${7:-} wine=${8:-} windowcheck=${9:-}

# A read-only mount a killed run of its case left behind.
if mountpoint -q "$work/bin" 2>/dev/null; then umount "$work/bin"; fi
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
  # Wine's default desktop belongs to whichever wine process started it first (other test
  # programs run without a display), so the window goes on a desktop of its own, one per case:
  # cases running at once share the display but never a desktop.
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
  [ -f result.txt ] && tail -n 40 result.txt >&2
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

# A path as the Windows program reads it (wine's drive Z: is the root).
winpath() {
  if [ -n "$wine" ]; then
    local p="${1//\//\\}"
    echo "Z:$p"
  else
    echo "$1"
  fi
}

# The Windows cases that need a player or the system: the program runs under window_driver
# (built beside the test programs) on a desktop of its own, which reports what happened. A box
# or a dialog it waits for is read off the screen first (--screen): "screen: on screen" in
# result.txt says the player saw it. Arguments after the mode are the program's (by default the
# game with no launcher).
driven() {
  local driver mode=$1
  shift
  [ $# -gt 0 ] || set -- --config config.ini --no-launcher game.sfc
  driver="$(dirname "$exe")/tests/window_driver.exe"
  [ -n "$wine" ] && [ -f "$driver" ] || fail "this case runs the Windows build under wine"
  [ -x "$windowcheck" ] || fail "no window_check (the native build's) to read the screen with"
  # The state trace grows as the game plays: the driver acts once it has content.
  export SDL_AUDIODRIVER=${driven_audio:-dummy} DROVANE_STATE_TRACE=played.csv DROVANE_TEST_SCREEN=1
  unset SDL_VIDEODRIVER
  # A trace an earlier run of the case left would be taken for this run's play.
  rm -f result.txt result.txt.* played.csv
  own_display bash "$0" --screen "$windowcheck" result.txt "$wine" explorer "/desktop=drovane-$case_name,1280x1024" \
    "$driver" "$mode" result.txt played.csv "$(winpath "$exe")" "$@" > log.txt 2>&1 || true
  unset DROVANE_TEST_SCREEN
  [ -s result.txt ] || fail "no result from window_driver"
}
# The box or dialog window_driver held up was on the screen.
seen_on_screen() {
  grep -q "screen: on screen" result.txt ||
    fail "$1 was not on the screen: $(grep -o 'screen: .*' result.txt || echo 'not read')"
}

# Waits until FILE, a running copy's lines, has a line with TEXT; false once the copy (PID) has
# ended without it, or after two minutes, which only a hang takes.
await_line() { # file pid text
  for _ in $(seq 1 1200); do
    grep -q "$3" "$1" && return 0
    kill -0 "$2" 2>/dev/null || break
    sleep 0.1
  done
  grep -q "$3" "$1"
}

# A first copy in the background (its pid in $first, its lines in first.txt) that plays FRAMES,
# or until it is told to end; returns once it plays (a loaded machine starts the other copies
# slowly). Words after FRAMES are the command it runs under (setpriv).
start_first() { # frames [command...]
  local frames=$1
  shift
  "$@" env DROVANE_RUN_FRAMES="$frames" "${launch[@]}" --config config.ini --no-launcher game.sfc > first.txt 2>&1 &
  first=$!
  await_line first.txt "$first" "entering main loop" ||
    { kill -KILL "$first" 2>/dev/null; cp first.txt log.txt; fail "the first copy did not play"; }
}

# A copy refused in a folder another copy plays in (its lines in log.txt): it ended through its box,
# did not play, and left the folder's report (report.before) and crash reports as they were.
refused_leaves_nothing() {
  tr -d '\r' < log.txt | grep -F "Error: This folder's program is already running (" > /dev/null ||
    fail "the second copy's box does not say that the program already runs"
  grep -qF "Close it first, then start the game again" log.txt || fail "the box does not say what to do"
  ! grep -q "entering main loop" log.txt || fail "the second copy played"
  ! grep -q "crash report preserved" log.txt || fail "the refused copy says it preserved a crash report"
  ! ls crash_report_* > /dev/null 2>&1 || fail "the refused copy wrote a crash report: $(ls crash_report_*)"
  cmp -s last_run_report.json report.before || fail "the refused copy rewrote the folder's last_run_report.json"
}

# The battery save written on the way out holds the frame count the game had reached (the ROM
# counts its frames into save RAM), so it was made at the end. $1 holds the program's lines.
check_saved_at_exit() {
  local frames saved
  frames=$(sed -n 's/.*exit: .* after \([0-9][0-9]*\) frames.*/\1/p' "$1" | tail -n 1)
  [ -n "$frames" ] || fail "no exit line: the usual shutdown did not run"
  [ "$frames" -gt 0 ] || fail "the game ended before it played"
  [ -s "${2:-saves/save.srm}" ] || fail "no battery save"
  saved=$(od -An -tu2 -N2 "${2:-saves/save.srm}" | tr -d ' ')
  [ $((frames - saved)) -le 2 ] && [ $((saved - frames)) -le 2 ] ||
    fail "the battery save holds frame $saved, the game ended at frame $frames"
}

# The autosave of the cartridge in ROM: named by the first 16 hex digits of its SHA-256.
autosave_of() { echo "saves/autosave-$(sha256sum "$1" | cut -c1-16).sav"; }
# The 16-bit count at the start of a battery save.
save_count() { od -An -tu2 -N2 "${1:-saves/save.srm}" | tr -d ' '; }

case $case_name in
  picture)
    export DROVANE_RUN_FRAMES=120 DROVANE_SCREENSHOT=shot.ppm DROVANE_SCREENSHOT_FRAME=120
    export SDL_AUDIODRIVER=dummy
    unset SDL_VIDEODRIVER
    on_display "${window[@]}" --config config.ini --no-launcher game.sfc \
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
    on_display "${window[@]}" --config config.ini --no-launcher game.sfc \
      > log.txt 2>&1 || fail "the program failed ($?)"
    grep -q "renderer initialized: opengl" log.txt || fail "the OpenGL output did not start"
    ! grep -q "could not be used" log.txt || fail "the shipped preset did not load"
    grep -q "exit: RUN_FRAMES reached after 120 frames" log.txt || fail "the run did not end at its frame count"
    "$romrun" --picture shot.ppm --compare "$reference" || fail "the picture differs from $reference"
    ;;
  glwindow)
    # With the line the program itself writes into every config.ini it saves beside the choice.
    printf '[Graphics]\nOutputMethod = OpenGL\nRenderer = auto\nShader = assets/shaders/crt-soft.glslp\n' >> config.ini
    export DROVANE_RUN_FRAMES=300 SDL_AUDIODRIVER=dummy
    unset SDL_VIDEODRIVER
    own_display bash "$0" --watch "$windowcheck" scanlines "${window[@]}" --config config.ini --no-launcher game.sfc \
      > log.txt 2>&1 || fail "the window does not show the preset over the game ($?)"
    grep -q "renderer initialized: opengl" log.txt || fail "the OpenGL output did not start"
    grep -q "renderer: OutputMethod = OpenGL holds; Renderer = auto" log.txt || fail "no line says which setting holds"
    ! grep -q "could not be used" log.txt || fail "the shipped preset did not load"
    grep -q "exit: RUN_FRAMES reached after 300 frames" log.txt || fail "the run did not end at its frame count"
    ;;
  bigwindow)
    # A size no display has (yet one a window may have): the window opens inside the display's
    # usable area.
    printf '[Graphics]\nWindowSize = 16000x12000\n' >> config.ini
    export DROVANE_RUN_FRAMES=10 SDL_AUDIODRIVER=dummy
    unset SDL_VIDEODRIVER
    on_display "${window[@]}" --config config.ini --no-launcher game.sfc \
      > log.txt 2>&1 || fail "the program failed ($?)"
    grep -q "window: 16000x12000 does not fit the display's usable" log.txt || fail "no line says the size was clamped"
    size=$(sed -n 's/.*window created: \([0-9]*\)x\([0-9]*\) .*/\1 \2/p' log.txt)
    read -r width height <<< "$size"
    [ -n "$width" ] && [ "$width" -le 1280 ] && [ "$height" -le 1024 ] || fail "the window is $size, larger than the display"
    grep -q "exit: RUN_FRAMES reached after 10 frames" log.txt || fail "the run did not end at its frame count"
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
  battery-idle)
    export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy DROVANE_RUN_FRAMES=30
    mkdir -p saves
    { for i in $(seq 0 255); do printf "\\x$(printf %02x $((i ^ 0x5a)))"; done; head -c 7936 /dev/zero | tr '\0' '3'; } \
      > saves/save.srm
    head -c 8192 /dev/zero | tr '\0' 'D' > saves/save.srm.bak
    cp saves/save.srm save.expected
    cp saves/save.srm.bak backup.expected
    (program) > log.txt 2>&1 || fail "the program failed ($?)"
    grep -q "exit: RUN_FRAMES reached after 30 frames" log.txt || fail "the run did not end at its frame count"
    cmp -s saves/save.srm save.expected || fail "the save was changed"
    cmp -s saves/save.srm.bak backup.expected || fail "the backup was replaced by a run that changed nothing"
    ;;
  battery-fails)
    mkdir -p saves/save.srm
    export DROVANE_RUN_FRAMES=60
    said="Unable to write saves/save.srm: is a folder"
    # A run whose battery save is not on disk ends with a status of its own.
    if [ -n "$wine" ]; then
      # Fullscreen: the box still shows, over the game's window.
      printf '[Graphics]\nFullscreen = 1\n' >> config.ini
      driven box
      # The box names the file in full (wine's Z: drive is the host's root), and what to do.
      boxed="Unable to write Z:$(pwd | tr / '\\')\\saves\\save.srm: is a folder."
      tr -d '\r' < result.txt | grep -F "$boxed" > /dev/null || fail "no box with the file and the reason"
      tr -d '\r' < result.txt | grep -F "move that folder away" > /dev/null || fail "the box does not say what to do"
      seen_on_screen "the box"
      grep -q "exit=4" result.txt || fail "the program did not end with 4 once the box was closed"
    else
      export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
      status=0
      timeout 60 "${launch[@]}" --config config.ini --no-launcher game.sfc > log.txt 2>&1 || status=$?
      [ "$status" = 4 ] || fail "the program did not end with 4 ($status)"
    fi
    grep -q "exit: RUN_FRAMES reached after 60 frames" log.txt || fail "the run did not end at its frame count"
    grep -qF "battery save FAILED at exit: $said" log.txt || fail "no line says the battery save failed"
    grep -qF "battery save FAILED at exit: $said" last_run_report.json || fail "the report does not name the failure"
    grep -qF '"battery_save_failed": {"file": "saves/save.srm", "reason": "is a folder"}' last_run_report.json ||
      fail "the report has no member with the file and the reason"
    [ -d saves/save.srm ] || fail "the folder at save.srm was taken away"
    ;;
  passingerror)
    [ -z "$wine" ] || fail "this case injects the errors natively"
    command -v strace > /dev/null || fail "strace is missing (scripts/bootstrap installs it)"
    export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy DROVANE_RUN_FRAMES=60
    looks=newfstatat,statx,stat,lstat
    # (The open and the read fail in the service's own tests: strace picks no call by path there.)
    for fault in "$looks:EIO:1..2" "$looks:ESTALE:1..2" "$looks:ETIMEDOUT:1..2" "$looks:ENOTCONN:1..2"; do
      calls=${fault%%:*} rest=${fault#*:}
      errno=${rest%%:*} when=${rest#*:}
      rm -rf saves last_run_report.json
      mkdir saves
      head -c 8192 /dev/zero | tr '\0' 'N' > saves/save.srm
      head -c 8192 /dev/zero | tr '\0' 'O' > saves/save.srm.bak
      cp saves/save.srm newest.expected
      status=0
      timeout 120 strace -f -qq -o strace.txt -P "$work/saves/save.srm" -e trace="$calls" \
        -e inject="$calls:error=$errno:when=$when" "${launch[@]}" --config config.ini --no-launcher game.sfc \
        > log.txt 2>&1 || status=$?
      [ "$status" = 0 ] || fail "$fault: the program ended with $status"
      grep -q "(INJECTED)" strace.txt || fail "$fault: no error was injected"
      grep -q "exit: RUN_FRAMES reached after 60 frames" log.txt || fail "$fault: the game did not play"
      check_game_write
      tail -c +257 saves/save.srm | cmp -s - <(tail -c +257 newest.expected) ||
        fail "$fault: the save does not go on from the newest save"
      cmp -s saves/save.srm.bak newest.expected || fail "$fault: the backup is not the save the run found"
      ! ls saves | grep unreadable > /dev/null || fail "$fault: a save was set aside: $(ls saves)"
    done
    # A denial on a local disk does not pass and is not waited out: the backup is played, and the
    # save that could not be read is set aside whole, not written over.
    rm -rf saves last_run_report.json
    mkdir saves
    head -c 8192 /dev/zero | tr '\0' 'N' > saves/save.srm
    head -c 8192 /dev/zero | tr '\0' 'O' > saves/save.srm.bak
    cp saves/save.srm newest.expected
    timeout 120 strace -f -qq -o strace.txt -P "$work/saves/save.srm" -e trace="$looks" \
      -e inject="$looks:error=EACCES:when=1..2" "${launch[@]}" --config config.ini --no-launcher game.sfc \
      > log.txt 2>&1 || fail "EACCES: the program ended with $?"
    grep -q "(INJECTED)" strace.txt || fail "EACCES: no error was injected"
    cmp -s saves/save-unreadable.srm newest.expected || fail "EACCES: the save that could not be read is not kept whole"
    check_game_write
    # The player's keybinds.ini, and an autosave that cannot be loaded, whose looks fail for a
    # few calls or all through the run: neither is taken for missing nor written over.
    inject() { # path errno when
      timeout 120 strace -f -qq -o strace.txt -P "$work/$1" -e trace="$looks" -e inject="$looks:error=$2:when=$3" \
        "${launch[@]}" --config config.ini --no-launcher game.sfc > log.txt 2>&1 || fail "$1, $2 $3: the program ended with $?"
      grep -q "(INJECTED)" strace.txt || fail "$1, $2 $3: no error was injected"
    }
    for fault in EIO:1..2 EIO:1..7 EIO:1+ ESTALE:1..3 ENOTCONN:1..6 EACCES:1..2 EACCES:1+; do
      printf '# my keys\n[player1]\na = M\n' > keybinds.ini
      cp keybinds.ini keybinds.expected
      inject keybinds.ini "${fault%%:*}" "${fault#*:}"
      cmp -s keybinds.ini keybinds.expected || fail "keybinds.ini, $fault: the player's file was written over"
    done
    printf '[General]\nAutosave = 1\n' >> config.ini
    autosave=$(autosave_of game.sfc)
    for fault in EIO:1..7 EIO:1+ EACCES:1+; do
      rm -f saves/autosave-*
      head -c 4096 /dev/zero | tr '\0' 'A' > "$autosave"
      cp "$autosave" autosave.expected
      inject "$autosave" "${fault%%:*}" "${fault#*:}"
      cmp -s "$autosave" autosave.expected || cmp -s "${autosave%.sav}-not-loaded.sav" autosave.expected ||
        fail "$autosave, $fault: the autosave that could not be loaded was written over: $(ls saves)"
    done
    ;;
  autosaveslot)
    export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy DROVANE_RUN_FRAMES=30
    printf '[General]\nAutosave = 1\n' >> config.ini
    autosave=$(autosave_of game.sfc)
    (program) > log.txt 2>&1 || fail "the first run failed ($?)"
    [ -s "$autosave" ] || fail "no autosave at $autosave: $(ls saves)"
    # The player's own slot 1, saved before the next run: a state of the game at frame 30.
    cp "$autosave" saves/save0.sav
    cp saves/save0.sav slot1.expected
    cp "$autosave" autosave.before
    (program) > log.txt 2>&1 || fail "the second run failed ($?)"
    grep -qF "autosave resumed: $autosave" log.txt || fail "the second run did not resume the autosave"
    cmp -s saves/save0.sav slot1.expected || fail "the run with Autosave = 1 wrote over slot 1"
    ! cmp -s "$autosave" autosave.before || fail "no autosave was written at the end"
    (program) > log.txt 2>&1 || fail "the third run failed ($?)"
    grep -qF "autosave resumed: $autosave" log.txt || fail "the third run did not resume the autosave"
    ! grep -q "Loading slot 1" log.txt || fail "the third run loaded slot 1"
    # The game counts its frames into its battery save: three runs of 30 from one autosave to the next.
    count=$(save_count)
    [ "$count" -ge 85 ] && [ "$count" -le 95 ] || fail "the game is at frame $count, not 90: it did not go on from the autosave"
    cmp -s saves/save0.sav slot1.expected || fail "slot 1 changed"
    # An earlier build's autosave in slot 1 and none of this cartridge's own: nothing is resumed,
    # slot 1 stays, and the screen says so.
    rm "$autosave"
    (program) > log.txt 2>&1 || fail "the run without an autosave failed ($?)"
    ! grep -q "autosave resumed" log.txt || fail "something was resumed"
    grep -qF "on screen: Autosave: none yet for this cartridge, so the game starts anew; saves/save0.sav stays your slot 1" \
      log.txt || fail "the screen does not say that slot 1 stays"
    cmp -s saves/save0.sav slot1.expected || fail "slot 1 changed"
    ;;
  autosavekilled)
    export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
    printf '[General]\nAutosave = 1\n' >> config.ini
    autosave=$(autosave_of game.sfc)
    DROVANE_RUN_FRAMES=40 "${launch[@]}" --config config.ini --no-launcher game.sfc > log.txt 2>&1 ||
      fail "the first run failed ($?)"
    [ -s "$autosave" ] && [ -s saves/save.srm ] || fail "the first run left no autosave or no battery save: $(ls saves)"
    first=$(save_count)
    cp "$autosave" autosave.before
    # The next run resumes, writes its battery save as the game steps on, and is killed before its end.
    "${launch[@]}" --config config.ini --no-launcher game.sfc > log.txt 2>&1 &
    pid=$!
    for _ in $(seq 1 600); do
      [ "$(save_count)" -ge $((first + 2)) ] && break
      kill -0 "$pid" 2> /dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2> /dev/null || true
    wait "$pid" 2> /dev/null || true
    killed=$(save_count)
    [ "$killed" -ge $((first + 2)) ] || fail "the killed run wrote no battery save beyond $first ($killed)"
    cmp -s "$autosave" autosave.before || fail "the killed run wrote an autosave"
    DROVANE_RUN_FRAMES=20 "${launch[@]}" --config config.ini --no-launcher game.sfc > log.txt 2>&1 ||
      fail "the run after the kill failed ($?)"
    kept=${autosave%.sav}-not-resumed.sav
    ! grep -q "autosave resumed" log.txt || fail "the older autosave was resumed over the newer battery save"
    [ "$(save_count)" -ge "$killed" ] || fail "the battery save went back from $killed to $(save_count)"
    cmp -s "$kept" autosave.before || fail "the autosave that was not resumed is not kept as $kept: $(ls saves)"
    grep -qF "on screen: Autosave not resumed: " log.txt && grep -qF "kept as $kept" log.txt ||
      fail "the screen does not say that the autosave was not resumed and where it is kept"
    [ -s "$autosave" ] || fail "no autosave at the end"
    ;;
  autosaveturns)
    export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy DROVANE_RUN_FRAMES=20
    printf '[General]\nAutosave = 1\n' >> config.ini
    # Two cartridges with saves of their own sizes, in turn in one folder.
    cp "$rom" small.sfc
    cp "$(dirname "$rom")/sram_runs_8k.sfc" large.sfc
    for turn in 1 2 3; do
      for cart in small large; do
        "${launch[@]}" --config config.ini --no-launcher $cart.sfc > log.txt 2>&1 || fail "$cart, turn $turn: the run failed ($?)"
        if [ "$turn" -gt 1 ]; then
          grep -qF "autosave resumed: $(autosave_of $cart.sfc)" log.txt || fail "$cart, turn $turn: its own autosave was not resumed"
        fi
        ! ls saves | grep -- "-not-" > /dev/null || fail "$cart, turn $turn: a file was set aside: $(ls saves)"
        ! grep -q "Autosave load failed\|Autosave not resumed" log.txt || fail "$cart, turn $turn: $(grep Autosave log.txt)"
      done
    done
    ;;
  quitfails)
    [ -z "$wine" ] || fail "a quit signal is a POSIX signal"
    mkdir -p saves/save.srm
    export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy DROVANE_STATE_TRACE=played.csv
    status=0
    timeout 120 bash "$0" --signal QUIT @played.csv "${launch[@]}" --config config.ini --no-launcher game.sfc \
      > log.txt 2>&1 || status=$?
    grep -q "window shown; sending QUIT" log.txt || fail "the game did not play"
    [ "$status" = 4 ] || fail "the program ended with $status, not 4"
    said="battery save FAILED at the quit signal: Unable to write saves/save.srm: is a folder"
    grep -qF "$said" log.txt || fail "no line says the battery save failed"
    grep -qF '"battery_save_failed": {"file": "saves/save.srm", "reason": "is a folder"}' last_run_report.json ||
      fail "the report has no member with the file and the reason"
    [ -d saves/save.srm ] || fail "the folder at save.srm was taken away"
    ;;
  framedump)
    export DROVANE_RUN_FRAMES=30 DROVANE_FRAMEDUMP_PIXELS=1 SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
    for ahead in 0 2; do
      DROVANE_RUNAHEAD=$ahead "${launch[@]}" --config config.ini --no-launcher --framedump "dump$ahead" game.sfc \
        > "log$ahead.txt" 2>&1 || { cp "log$ahead.txt" log.txt; fail "the run with run-ahead $ahead failed"; }
    done
    grep -q "\[runahead\] 2 frame(s)" log2.txt || fail "run-ahead did not start"
    [ -s dump0/frame_000029_wram.bin ] && [ -s dump0/frame_000029.bmp ] || fail "no dump of the last frame"
    [ "$(ls dump0)" = "$(ls dump2)" ] || fail "run-ahead dumped other frames: $(diff <(ls dump0) <(ls dump2) | head -5)"
    for f in dump0/*; do
      cmp -s "$f" "dump2/${f#dump0/}" || fail "run-ahead changed ${f#dump0/}"
    done
    ;;
  mods)
    export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy DROVANE_RUN_FRAMES=3
    cp "$reference" fixture.snesmod
    "${launch[@]}" --config config.ini --install-mod fixture.snesmod > log.txt 2>&1 || fail "the install failed ($?)"
    grep -q "mods: installed fixture.pack 1.0.0 into mods/preloaded/packages/fixture.pack/1.0.0" log.txt ||
      fail "no install line"
    [ -f mods/preloaded/packages/fixture.pack/1.0.0/manifest.toml ] || fail "the package was not published"
    tr -d '\r' < mods/preloaded/state.toml | grep -x 'version = "1.0.0"' > /dev/null || fail "the version was not selected"
    cp mods/preloaded/state.toml installed.toml
    (program) > log.txt 2>&1 || fail "the program failed ($?)"
    ! grep -q "mods: unavailable" log.txt || fail "mods did not start"
    grep -q "exit: RUN_FRAMES reached after 3 frames" log.txt || fail "the run did not end at its frame count"
    # The commit plays the package's feature at its default and writes nothing for it: state.toml
    # is as the install left it.
    cmp -s installed.toml mods/preloaded/state.toml || fail "a start wrote the feature's default into state.toml"
    # A state.toml edited by hand that chooses what plays already is left byte for byte as it was
    # written (CRLF line ends, comments, tabs, single quotes, True, no final line end), and the
    # line in it that is not understood is named in the log.
    printf '# mine\r\n[[package]] # pinned\r\nid = '\''fixture.pack'\''\r\nversion = "1.0.0"\r\n\r\n[[feature]]\r\n\tpackage_id = "fixture.pack"\r\n\tid = "look"   \r\n\tenabled = True # on\r\n\tvolume = loud' \
      > mods/preloaded/state.toml
    cp mods/preloaded/state.toml hand.toml
    (program) > log.txt 2>&1 || fail "the program failed over a state.toml edited by hand ($?)"
    cmp -s hand.toml mods/preloaded/state.toml || fail "a start that changed no selection rewrote state.toml"
    tr -d '\r' < log.txt | grep -F "mods/preloaded/state.toml line 10: not understood, kept as written: volume = loud" \
      > /dev/null || fail "the line not understood was not named"
    # A feature id with a typo is named with its line and adds nothing, so once it is mended the
    # player's line is the one that plays; neither start writes the file.
    printf '[[feature]]\r\npackage_id = "fixture.pack"\r\nid = "lok"\r\nenabled = false\r\n' > mods/preloaded/state.toml
    cp mods/preloaded/state.toml hand.toml
    (program) > log.txt 2>&1 || fail "the program failed over a typo in state.toml ($?)"
    tr -d '\r' < log.txt |
      grep -F "mods/preloaded/state.toml line 1: fixture.pack 1.0.0 has no feature lok (its features: look)" > /dev/null ||
      fail "the typo was not named"
    cmp -s hand.toml mods/preloaded/state.toml || fail "a start over a typo wrote state.toml"
    sed -i 's/"lok"/"look"/' mods/preloaded/state.toml
    cp mods/preloaded/state.toml hand.toml
    (program) > log.txt 2>&1 || fail "the program failed over the mended state.toml ($?)"
    ! grep -q "state.toml line" log.txt || fail "the mended state.toml was still doubted"
    cmp -s hand.toml mods/preloaded/state.toml || fail "a start over the mended state.toml wrote it"
    # Packages that would stop every start are refused at install with their reason, and
    # nothing of them stays.
    packages=$(dirname "$reference")
    expect_refusal() {
      cp "$packages/stranded-$1.snesmod" .
      ! "${launch[@]}" --config config.ini --install-mod "stranded-$1.snesmod" > log.txt 2>&1 ||
        fail "stranded-$1 was installed"
      tr -d '\r' < log.txt | grep -xF "mods: install failed: $2" > /dev/null || fail "stranded-$1 was not refused with its reason"
    }
    stopped="1.0.0 is not installed: every start would stop on it"
    expect_refusal dump "stranded.dump $stopped (feature 'look': This feature does not support the selected stock ROM.)"
    expect_refusal file "stranded.file $stopped (feature 'look', resource 'art': Required: select a file)"
    expect_refusal plugin \
      "stranded.plugin $stopped (feature 'look', plugin 'fx.shader': The executable does not provide this trusted plugin.)"
    expect_refusal engine "Coverage Capture is an engine-owned mod; it cannot be replaced by a package."
    ls mods/preloaded/packages | grep -v '^fixture.pack$' > /dev/null && fail "a refused package was left in the mods folder"
    # One put in place by hand stops the start with a line that names it, its feature and the
    # reason, and says how to get past it; following that lets the game play.
    mkdir -p mods/preloaded/packages/stranded.dump/1.0.0
    cp "$packages/stranded-dump/manifest.toml" mods/preloaded/packages/stranded.dump/1.0.0/
    ! (program) > log.txt 2>&1 || fail "a package for another dump let the game start"
    tr -d '\r' < log.txt | grep -xF "mods: plan rejected: stranded.dump 1.0.0, feature 'look': This feature does not support the selected stock ROM. To play, remove the \
folder mods/preloaded/packages/stranded.dump/1.0.0, or turn the feature off in mods/preloaded/state.toml \
(enabled = false in the [[feature]] with package_id = \"stranded.dump\" and id = \"look\")." > /dev/null ||
      fail "the plan's refusal does not name the package, its feature, the reason and the way past it"
    printf '\n[[feature]]\npackage_id = "stranded.dump"\nid = "look"\nenabled = false\n' >> mods/preloaded/state.toml
    (program) > log.txt 2>&1 || fail "the program failed with the feature turned off ($?)"
    grep -q "exit: RUN_FRAMES reached after 3 frames" log.txt || fail "the game did not play with the feature off"
    # Another dump is let through by the ROM check with a warning, but not by the plan.
    head -c 32768 /dev/zero > other.sfc
    ! "${launch[@]}" --config config.ini --no-launcher other.sfc > log.txt 2>&1 || fail "another ROM was played"
    grep -q "mods: plan rejected: The selected ROM does not match this mod catalog target." log.txt ||
      fail "the plan did not refuse another ROM"
    # A folder the player made under "packages" with a misspelt manifest and its art beside it is
    # named at every start with what to do, and left as it is; an install of that version sets it
    # aside, as it was, under a name that says so. A temporary the player named is kept too.
    cp "$packages/second.snesmod" .
    hand=mods/preloaded/packages/fixture.second/1.0.0
    mkdir -p "$hand/art"
    printf 'id = "fixture.second"\n' > "$hand/Manifest.toml"
    printf 'tiles' > "$hand/art/tiles.bin"
    printf 'mine' > mods/preloaded/state.toml.2024.tmp
    for start in 1 2; do
      (program) > log.txt 2>&1 || fail "start $start with the player's folder failed ($?)"
      tr -d '\r' < log.txt | grep -F 'mods: fixture.second 1.0.0 is not installed, and its folder is left as it is: it holds "Manifest.toml", not "manifest.toml"' > /dev/null ||
        fail "start $start did not name the player's folder"
      tr -d '\r' < log.txt | grep -F "mods: fixture.second 1.0.0: rename \"Manifest.toml\" to manifest.toml to use the folder: $hand" > /dev/null ||
        fail "start $start did not say what to do with the player's folder"
      [ "$(cat "$hand/art/tiles.bin")" = tiles ] && [ -f "$hand/Manifest.toml" ] || fail "start $start changed the player's folder"
      # Said on screen once, in the log's words with what to do (the one thing to see to, so no
      # count of more); the run's report has it too once the game ends.
      [ "$(tr -d '\r' < log.txt | grep -cF 'on screen: Mods: fixture.second 1.0.0 is not installed, and its folder is left as it is: it holds "Manifest.toml", not "manifest.toml"; rename "Manifest.toml" to manifest.toml to ')" = 1 ] ||
        fail "start $start did not say on screen what the mods folder needs of the player"
      ! tr -d '\r' < log.txt | grep -E 'on screen.*(more thing|last_run_report)' > /dev/null ||
        fail "start $start counted more things on screen than the one there is"
      tr -d '\r' < last_run_report.json | grep -F '"mods: fixture.second 1.0.0 is not installed, and its folder is left as it is: it holds \"Manifest.toml\"' > /dev/null ||
        fail "the run's report of start $start does not name the player's folder"
    done
    # A link that leads nowhere (a player's, natively made) at the first set-aside name takes that
    # name: the folder goes to the next. (Wine shows such a link as nothing at all.)
    mkdir -p mods/preloaded/set-aside
    ln -s "$work/nowhere/at/all" mods/preloaded/set-aside/fixture.second-1.0.0
    "${launch[@]}" --config config.ini --install-mod second.snesmod > log.txt 2>&1 || fail "the install over the player's folder failed ($?)"
    aside=mods/preloaded/set-aside/fixture.second-1.0.0-2
    tr -d '\r' < log.txt | grep -F "mods: fixture.second 1.0.0 is installed; your folder in its place is kept, set aside to $aside" > /dev/null ||
      fail "the install did not say where the player's folder went"
    [ -L mods/preloaded/set-aside/fixture.second-1.0.0 ] || fail "the link at the first set-aside name was taken"
    [ "$(cat "$aside/art/tiles.bin")" = tiles ] && [ -f "$aside/Manifest.toml" ] || fail "the player's folder was not set aside as it was"
    [ -f "$hand/manifest.toml" ] || fail "the package was not installed in the player's folder's place"
    [ "$(cat mods/preloaded/state.toml.2024.tmp)" = mine ] || fail "the player's state.toml.2024.tmp was taken"
    # Two installs at once, of different packages, over a state.toml with a feature turned off and
    # a shared path: both packages are installed and selected, and nothing else is lost.
    # (Fewer rounds under wine, where each start takes seconds.)
    rounds=5
    [ -z "$wine" ] || rounds=2
    for round in $(seq 1 $rounds); do
      rm -rf mods/preloaded/packages/fixture.pack mods/preloaded/packages/fixture.second
      printf '[[shared_resource]]\nid = "art"\npath = "shared.png"\n\n[[feature]]\npackage_id = "fixture.pack"\nid = "look"\nenabled = false\n' \
        > mods/preloaded/state.toml
      "${launch[@]}" --config config.ini --install-mod fixture.snesmod > one.txt 2>&1 &
      one=$!
      "${launch[@]}" --config config.ini --install-mod second.snesmod > two.txt 2>&1 &
      two=$!
      wait "$one" || { cat one.txt >> log.txt; fail "round $round: the first install failed"; }
      wait "$two" || { cat two.txt >> log.txt; fail "round $round: the second install failed"; }
      [ -f mods/preloaded/state.toml ] || fail "round $round: state.toml is gone"
      state=$(tr -d '\r' < mods/preloaded/state.toml)
      for line in 'id = "fixture.pack"' 'id = "fixture.second"' 'path = "shared.png"' 'enabled = false'; do
        grep -qxF "$line" <<< "$state" || fail "round $round: state.toml lost $line"
      done
      [ "$(grep -c -x 'version = "1.0.0"' <<< "$state")" = 2 ] || fail "round $round: a version was not selected"
    done
    # A state.toml the player marked read-only is not changed: the install that would select its
    # package says why, and the file keeps its bytes and its mark (under wine, its read-only
    # attribute).
    rm -rf mods/preloaded/packages/fixture.second
    printf '[[package]]\nid = "fixture.pack"\nversion = "1.0.0"\n' > mods/preloaded/state.toml
    cp mods/preloaded/state.toml pinned.toml
    chmod 444 mods/preloaded/state.toml
    ! "${launch[@]}" --config config.ini --install-mod second.snesmod > log.txt 2>&1 ||
      fail "the install over a read-only state.toml said it selected the package"
    tr -d '\r' < log.txt | grep -F "state.toml could not be written (it is marked read-only, so the choice is not saved" \
      > /dev/null || fail "the install did not say state.toml is read-only"
    cmp -s pinned.toml mods/preloaded/state.toml || fail "the read-only state.toml was changed"
    [ "$(stat -c %a mods/preloaded/state.toml)" = 444 ] || fail "the read-only state.toml lost its mark"
    chmod 644 mods/preloaded/state.toml
    # A version folder that is a link to a folder of the player's elsewhere: natively, an install
    # refused after the link went aside puts the link back, and one that installs sets the link
    # itself aside. Wine would move the folder the link leads to instead, so there the link is
    # not moved at all and the install says why. Either way the folder elsewhere stays as it was,
    # and the link leads to it.
    mkdir -p elsewhere/art
    printf tiles > elsewhere/art/tiles.bin
    check_elsewhere() {
      [ "$(cat elsewhere/art/tiles.bin 2>/dev/null)" = tiles ] || fail "$1: the folder the link leads to was moved"
      [ "$(readlink "$2")" = "$work/elsewhere" ] || fail "$1: the link at $2 is not what it was"
    }
    linked=mods/preloaded/packages/stranded.dump/1.0.0
    rm -rf mods/preloaded/packages/stranded.dump
    mkdir -p mods/preloaded/packages/stranded.dump
    ln -s "$work/elsewhere" "$linked"
    ! "${launch[@]}" --config config.ini --install-mod stranded-dump.snesmod > log.txt 2>&1 || fail "stranded-dump was installed over a link"
    check_elsewhere "a refused install" "$linked"
    rm -rf mods/preloaded/packages/fixture.second
    mkdir -p mods/preloaded/packages/fixture.second
    linked=mods/preloaded/packages/fixture.second/1.0.0
    ln -s "$work/elsewhere" "$linked"
    for try in 1 2; do
      if [ -z "$wine" ]; then
        "${launch[@]}" --config config.ini --install-mod second.snesmod > log.txt 2>&1 || fail "the install over a link failed ($?)"
        aside=mods/preloaded/set-aside/fixture.second-1.0.0-3
        check_elsewhere "an install" "$aside"
        [ -f "$linked/manifest.toml" ] && [ ! -L "$linked" ] || fail "the package was not installed in the link's place"
        break
      fi
      ! "${launch[@]}" --config config.ini --install-mod second.snesmod > log.txt 2>&1 || fail "try $try: the install over a link went on"
      tr -d '\r' < log.txt | grep -F "mods: install failed: fixture.second 1.0.0 is not installed: the folder $linked (yours, with no manifest.toml) cannot be set aside: it is a link, and this system would move what it leads to instead of the link; move it out of the packages folder yourself, then install again" > /dev/null ||
        fail "try $try: the install over a link did not say why it stopped"
      check_elsewhere "try $try" "$linked"
    done
    ;;
  subsystem)
    [ -n "$wine" ] || fail "this case checks the Windows build"
    # The PE optional header's Subsystem field: 2 windowed, 3 console.
    pe=$(od -An -tu4 -j60 -N4 "$exe" | tr -d ' ')
    subsystem=$(od -An -tu2 -j$((pe + 92)) -N2 "$exe" | tr -d ' ')
    [ "$subsystem" = 2 ] || fail "the program is built for subsystem $subsystem, not the windowed one (2)"
    ;;
  titleclose)
    driven close
    grep -q "seen=close button at" result.txt || fail "the title bar has no working close button"
    grep -q "exit=0" result.txt || fail "the program did not end with 0 after the click"
    grep -q "exit: SDL_QUIT event after" log.txt || fail "the click did not end the loop"
    check_saved_at_exit log.txt
    ;;
  sessionend)
    driven session
    grep -q "exit: the session ended after" log.txt || fail "the session's end did not reach the game"
    check_saved_at_exit log.txt
    ;;
  consolebreak)
    driven console
    grep -q "exit=0" result.txt || fail "Ctrl+C did not end the program with 0"
    grep -q "entering main loop" result.txt || fail "the program's lines do not show in the console"
    grep -q "exit: interrupted from the console after" result.txt || fail "Ctrl+C did not end the loop"
    check_saved_at_exit result.txt
    ;;
  consolebox)
    # (Windows) Ctrl+C in the console the program was started from while the error box of a
    # failed battery save waits at the end: the box goes with the program, which ends with 130.
    mkdir -p saves/save.srm
    export DROVANE_RUN_FRAMES=60
    driven consolebox
    grep "seen=box shown" result.txt > /dev/null || fail "the box did not show"
    grep "exit=130" result.txt > /dev/null || fail "Ctrl+C did not end the program through the box"
    tr -d '\r' < result.txt | grep -F "error box closed by a request to end (2)" > /dev/null ||
      fail "no line says why the box went"
    ;;
  launcherpick)
    # No ROM beside the program or the run: the launcher opens on its picker.
    mkdir elegidas
    mv game.sfc elegidas/elegida.sfc
    chosen=$(winpath "$PWD/elegidas/elegida.sfc")
    export DROVANE_RUN_FRAMES=30
    DROVANE_LAUNCHER_PRESS=Examinar... DROVANE_TEST_PICK=$chosen driven pick --config config.ini
    seen_on_screen "the open dialog"
    grep -q "; chosen; played" result.txt || fail "the dialog's choice did not play: $(grep seen= result.txt)"
    tr -d '\r' < log.txt | grep -F "launcher: action=0 rom=$chosen" > /dev/null || fail "the launcher did not play $chosen"
    grep -q "exit: RUN_FRAMES reached after 30 frames" log.txt || fail "the game did not play to its end"
    grep -q "exit=0" result.txt || fail "the run did not end with 0"
    # The path typed into the launcher's field, with nothing remembered to start from.
    rm -f rom.cfg
    DROVANE_LAUNCHER_PRESS=##snes_rom_path DROVANE_TEST_PICK=$chosen driven type --config config.ini
    grep -q "typed; played" result.txt || fail "the typed path did not play: $(grep seen= result.txt)"
    tr -d '\r' < log.txt | grep -F "launcher: action=0 rom=$chosen" > /dev/null ||
      fail "the launcher did not play the typed $chosen"
    grep -q "exit=0" result.txt || fail "the run with the typed path did not end with 0"
    ;;
  accents)
    export DROVANE_RUN_FRAMES=60 SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
    rom_name="Talvorén ñ.sfc"
    for folder in "Juegos ñ" "Игры ゲーム"; do
      mkdir "$folder"
      ln "$exe" "$folder/" 2>/dev/null || cp "$exe" "$folder/"
      cp "$rom" "$folder/$rom_name"
      # As dropping the ROM on the program does: its full path is the one argument.
      ${wine:+"$wine"} "$work/$folder/$(basename "$exe")" "$(winpath "$work/$folder/$rom_name")" > log.txt 2>&1 ||
        fail "$folder: the program failed ($?)"
      grep -q "exit: RUN_FRAMES reached after 60 frames" log.txt || fail "$folder: the game did not play"
      for file in config.ini keybinds.ini rom.cfg; do
        [ -s "$folder/$file" ] || fail "$folder: no $file beside the program"
      done
      grep -qF "$folder" "$folder/rom.cfg" && grep -qF "$rom_name" "$folder/rom.cfg" ||
        fail "$folder: rom.cfg does not name the ROM: $(cat "$folder/rom.cfg")"
      check_saved_at_exit log.txt "$folder/saves/save.srm"
    done
    [ ! -e keybinds.ini ] && [ ! -e rom.cfg ] || fail "files landed in the working directory instead"
    ;;
  hotkeys)
    # The window-size keys as the default config.ini binds them.
    printf "[KeyMap]\nWindowBigger = Ctrl+Up\nWindowSmaller = Ctrl+Down\n" >> config.ini
    # Long enough for the chords once the game plays, however slow its start. Shift+F1 saves
    # slot 1 with the right Shift, which keybinds.ini makes Select on its own.
    export DROVANE_RUN_FRAMES=600 DROVANE_TEST_CHORDS="alt+Return ctrl+Down Shift_R+F1 Return"
    if [ -n "$wine" ]; then
      # The keys come from inside the wine desktop, as the system's keyboard input.
      driven keys
      grep -q "seen=keys pressed" result.txt || fail "the game did not play, so no key was pressed"
    else
      command -v xdotool > /dev/null || fail "xdotool is missing (scripts/bootstrap installs it)"
      export DROVANE_STATE_TRACE=played.csv SDL_AUDIODRIVER=dummy
      unset SDL_VIDEODRIVER
      own_display bash "$0" --keys played.csv "${window[@]}" --config config.ini --no-launcher game.sfc \
        > log.txt 2>&1 || fail "the program failed ($?)"
      grep -q "keys pressed" log.txt || fail "the game did not play, so no key was pressed"
    fi
    grep -q "exit: RUN_FRAMES reached after 600 frames" log.txt || fail "the run did not end at its frame count"
    [ -s saves/save.srm ] || fail "no battery save"
    [ -s saves/save0.sav ] || fail "Shift+F1 with the right Shift saved no slot"
    # The entries: pad 1 as the game read it at each change, $4218's layout (Start is $1000).
    seen=$(od -An -v -tx2 -N 16 saves/save.srm | tr -s ' \n' ' ' | sed 's/^ //; s/ $//')
    [ "$seen" = "0002 1000 0000 0000 0000 0000 0000 0000" ] ||
      fail "the game saw other buttons than Start alone (count, entries: $seen)"
    ;;
  relativestart)
    # Started by a relative path from the folder above the program's, as from a clone: the key
    # keybinds.ini beside the program binds to Start reaches the game, and nothing is read or
    # written under a folder named after that path.
    command -v xdotool > /dev/null || fail "xdotool is missing (scripts/bootstrap installs it)"
    mkdir bin
    ln "$exe" bin/ 2>/dev/null || cp "$exe" bin/
    mv config.ini bin/
    printf '[player1]\nstart = Q\n' > bin/keybinds.ini
    export DROVANE_RUN_FRAMES=400 DROVANE_STATE_TRACE="$work/played.csv" SDL_AUDIODRIVER=dummy DROVANE_TEST_CHORDS=q
    unset SDL_VIDEODRIVER
    own_display bash "$0" --keys "$work/played.csv" "bin/$(basename "$exe")" --no-launcher game.sfc > log.txt 2>&1 ||
      fail "the program failed ($?)"
    grep -q "keys pressed" log.txt || fail "the game did not play, so no key was pressed"
    grep -q "exit: RUN_FRAMES reached after 400 frames" log.txt || fail "the run did not end at its frame count"
    [ ! -e bin/bin ] || fail "a folder bin/bin was made"
    if grep -q "Unable to write" log.txt; then fail "a file beside the program could not be written"; fi
    grep -q "Loaded $work/bin/keybinds.ini" log.txt || fail "keybinds.ini beside the program was not read"
    [ -s bin/saves/save.srm ] || fail "no battery save beside the program"
    seen=$(od -An -v -tx2 -N 16 bin/saves/save.srm | tr -s ' \n' ' ' | sed 's/^ //; s/ $//')
    [ "$seen" = "0002 1000 0000 0000 0000 0000 0000 0000" ] ||
      fail "the key bound to Start did not reach the game as Start (count, entries: $seen)"
    ;;
  soundoff)
    # With sound off no sound device is started: a sound system that cannot start (no server for
    # the driver the environment names; a driver the Windows build lacks) stops nothing.
    printf '[Sound]\nEnableAudio = 0\n' > config.ini
    export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=pulseaudio PULSE_SERVER=unix:/nonexistent/pulse DROVANE_RUN_FRAMES=30
    status=0
    timeout 120 "${launch[@]}" --config config.ini --no-launcher game.sfc > log.txt 2>&1 || status=$?
    [ "$status" = 0 ] || fail "the start with sound off ended with $status"
    grep -q "exit: RUN_FRAMES reached after 30 frames" log.txt || fail "the game did not play"
    grep -q "audio disabled in config" log.txt || fail "no line says the sound is off"
    ;;
  soundfail)
    export SDL_AUDIO_DISK_OUTPUT_FILE=nofolder/sound.raw DROVANE_RUN_FRAMES=30
    advice="To play without sound, set EnableAudio = 0 under [Sound] in $(winpath "$PWD/config.ini")."
    if [ -n "$wine" ]; then
      driven_audio=disk driven box
      tr -d '\r' < result.txt > box.txt
      grep -qF "$advice" box.txt || fail "the box does not name config.ini by its full path: $(cat box.txt)"
      seen_on_screen "the box"
      grep -q "exit=1" result.txt || fail "the start did not end with 1 once the box was closed"
    else
      export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=disk
      status=0
      timeout 60 "${launch[@]}" --config config.ini --no-launcher game.sfc > log.txt 2>&1 || status=$?
      [ "$status" = 1 ] || fail "a sound device that cannot open did not end the start with 1 ($status)"
    fi
    grep -q "audio device open FAILED" log.txt || fail "no line says the device did not open"
    # stderr has the box's whole text: the reason, then the advice.
    tr -d '\r' < log.txt | grep -A2 "^Error: Failed to open audio device: " | grep -F "$advice" > /dev/null ||
      fail "stderr does not give the advice with the full path of config.ini"
    ;;
  launcherclose)
    # A hang-up or a termination while the launcher window is open before play ends the program
    # the normal way: exit 0, its report written.
    command -v xdotool > /dev/null || fail "xdotool is missing (scripts/bootstrap installs it)"
    export SDL_AUDIODRIVER=dummy
    unset SDL_VIDEODRIVER
    for signal in HUP TERM; do
      rm -f last_run_report.json
      status=0
      own_display bash "$0" --signal "$signal" Launcher "${launch[@]}" --config config.ini > log.txt 2>&1 ||
        status=$?
      grep -q "window shown" log.txt || fail "$signal: the launcher window did not open"
      [ "$status" = 0 ] || fail "$signal: the program ended with $status, not the normal way"
      [ -s last_run_report.json ] || fail "$signal: no last_run_report.json"
      if [ "$signal" = HUP ]; then
        grep -q "exit: hang-up while the launcher was open" log.txt || fail "HUP: no line says why the run ended"
      fi
    done
    ;;
  boxterm)
    # A request to end while the box of a failed battery save waits at the end of the run (the
    # game's window still behind it): the box goes with the program, which says so and ends by
    # the signal's code, its report written.
    command -v xdotool > /dev/null || fail "xdotool is missing (scripts/bootstrap installs it)"
    mkdir -p saves/save.srm
    export DROVANE_RUN_FRAMES=60 SDL_AUDIODRIVER=dummy
    unset SDL_VIDEODRIVER
    for signal in TERM HUP INT QUIT; do
      rm -f last_run_report.json
      number=$(kill -l "$signal")
      status=0
      own_display bash "$0" --signal "$signal" "@log.txt=error box open" "${launch[@]}" --config config.ini \
        --no-launcher game.sfc > log.txt 2>&1 || status=$?
      grep "battery save FAILED at exit" log.txt > /dev/null || fail "$signal: the battery save did not fail"
      grep "window shown" log.txt > /dev/null || fail "$signal: the box did not show"
      grep "did not end on" log.txt > /dev/null && fail "$signal: the box held the program"
      grep "error box closed by a request to end ($number)" log.txt > /dev/null || fail "$signal: no line says why the box went"
      [ "$status" = $((128 + number)) ] || fail "$signal: the program ended with $status, not $((128 + number))"
      [ -s last_run_report.json ] || fail "$signal: no last_run_report.json"
      # Nothing of the program (a copy of it showing the box) still holds its folder.
      flock -n . true || fail "$signal: the folder is still locked once the program has ended"
    done
    ;;
  pickerterm)
    # "Examinar..." pressed in the launcher, then a termination while the picker (zenity) is
    # open: the program ends the normal way and the picker with it. The zenity found first on
    # PATH notes its process and its blocked signals, then is the real one (or, without it, a
    # picker that never answers).
    export SDL_AUDIODRIVER=dummy DROVANE_LAUNCHER_PRESS=Examinar...
    unset SDL_VIDEODRIVER
    real=$(command -v zenity || true)
    mkdir -p stand-in
    {
      echo '#!/bin/sh'
      echo '[ "$1" = --version ] && exec '"${real:-echo 4.0.0}"' --version'
      echo "grep '^SigBlk:' /proc/self/status > '$work/picker.mask'"
      echo "echo \$\$ > '$work/picker.pid'"
      if [ -n "$real" ]; then echo "exec '$real' \"\$@\""; else echo 'exec sleep 600'; fi
    } > stand-in/zenity
    chmod +x stand-in/zenity
    status=0
    PATH="$work/stand-in:$PATH" DROVANE_TEST_GONE=picker.pid own_display bash "$0" --signal TERM @picker.pid \
      "${launch[@]}" --config config.ini > log.txt 2>&1 || status=$?
    grep "window shown; sending" log.txt > /dev/null || fail "the picker did not open"
    grep "outlived the program" log.txt > /dev/null && fail "the picker outlived the program"
    [ "$status" = 0 ] || fail "the program ended with $status, not the normal way"
    grep -x "SigBlk:.0000000000000000" picker.mask > /dev/null ||
      fail "the picker started with signals blocked: $(cat picker.mask)"
    ;;
  quickend)
    # Escape in the launcher, and a termination while the game plays: each time the program is
    # gone within a second of its window, and a start right after it plays (the folder's lock
    # is free).
    command -v xdotool > /dev/null || fail "xdotool is missing (scripts/bootstrap installs it)"
    export SDL_AUDIODRIVER=dummy
    unset SDL_VIDEODRIVER
    for how in escape TERM; do
      rm -f played.csv
      if [ "$how" = escape ]; then
        ending=(Launcher - "${launch[@]}" --config config.ini)
      else
        ending=(Recompiled played.csv "${launch[@]}" --config config.ini --no-launcher game.sfc)
      fi
      status=0
      DROVANE_STATE_TRACE=played.csv own_display bash "$0" --gone "$how" "${ending[@]}" > log.txt 2>&1 || status=$?
      grep "no window named" log.txt > /dev/null && fail "$how: the window did not open"
      grep "outlived its window" log.txt > /dev/null && fail "$how: $(grep "outlived its window" log.txt)"
      [ "$status" = 0 ] || fail "$how: the program ended with $status, not the normal way"
      grep "exit: player quit from the launcher\|exit: SDL_QUIT event after" log.txt > /dev/null ||
        fail "$how: the run did not end the normal way"
      status=0
      DROVANE_RUN_FRAMES=30 SDL_VIDEODRIVER=dummy timeout 120 "${launch[@]}" --config config.ini --no-launcher game.sfc \
        > next.txt 2>&1 || status=$?
      grep "exit: RUN_FRAMES reached after 30 frames" next.txt > /dev/null ||
        { cp next.txt log.txt; fail "$how: the start right after did not play ($status)"; }
    done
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
  writepaths)
    # What stands at a written file's temporary name (or, for the report, at its own name): the
    # program goes on, writes the file, removes the thing with one line, and writes nothing
    # through a link. Two runs a kind: a fresh folder (the start's files, the battery save, the
    # report), then the same folder with an autosave and a save to rotate. The second run plays
    # longer, so that its save RAM differs from the first run's and is written.
    export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
    kinds="folder file"
    [ -n "$wine" ] || kinds="fifo folder dangling elsewhere"
    poison() {
      case $1 in
        fifo) mkfifo "$2" ;;
        folder) mkdir "$2" ;;
        file) echo stale > "$2" ;;
        dangling) ln -s "$work/nowhere/at/all" "$2" ;;
        elsewhere) ln -s "$work/elsewhere.txt" "$2" ;;
      esac
    }
    # The line for what stood at temporary $2 of target $3 (the program may name them in full).
    said() {
      case $1 in
        folder) echo "$2 is a folder; " ;;
        fifo) echo "$2 was a named pipe, not a file of ours; removed it" ;;
        file) echo "$2 was left by an earlier run; removed it" ;;
        *) echo "$2 was a symbolic link, not a file of ours; removed it" ;;
      esac
    }
    for kind in $kinds; do
      folder="$work/$kind"
      mkdir -p "$folder/saves"
      ln "$exe" "$folder/" 2>/dev/null || cp "$exe" "$folder/"
      cp "$rom" "$folder/game.sfc"
      echo keep > "$work/elsewhere.txt"
      for run in start rotate; do
        frames=150
        [ $run = start ] || frames=180
        export DROVANE_RUN_FRAMES=$frames
        if [ $run = start ]; then
          paths="config.ini keybinds.ini rom.cfg saves/save.srm"
          [ -n "$wine" ] || paths="$paths .drovane_write_probe last_run_report.json"
        else
          # An autosave at the end, and the save of the first run to keep as the backup.
          sed -i 's/^Autosave *=.*/Autosave = 1/' "$folder/config.ini"
          grep -q '^Autosave = 1' "$folder/config.ini" || fail "$kind: no Autosave line to turn on"
          paths="saves/save.srm.bak $(autosave_of "$folder/game.sfc")"
        fi
        for p in $paths; do
          case $p in
            last_run_report.json|.drovane_write_probe) [ "$kind" = folder ] || poison "$kind" "$folder/$p" ;;
            *) poison "$kind" "$folder/$p.tmp" ;;
          esac
        done
        status=0
        ( cd "$folder" && timeout 60 ${wine:+"$wine"} "$folder/$(basename "$exe")" "$(winpath "$folder/game.sfc")" ) \
          > log.txt 2>&1 || status=$?
        cp log.txt "$folder/log-$run.txt"
        [ "$status" = 0 ] || fail "$kind, $run: the program did not end by itself with 0 ($status)"
        grep -q "exit: RUN_FRAMES reached after $frames frames" log.txt || fail "$kind, $run: the game did not play"
        for p in $paths; do
          [ "$p" = .drovane_write_probe ] && continue
          [ -f "$folder/$p" ] && [ ! -L "$folder/$p" ] && [ -s "$folder/$p" ] || fail "$kind, $run: $p was not written"
          # The report is written at its own name, from the exit hook, which only writes it.
          [ "$p" = last_run_report.json ] && continue
          shown="$p.tmp"
          line=$(said "$kind" "$shown" "$p")
          grep -F -- "$line" log.txt | grep '^\[files\] ' > /dev/null || fail "$kind, $run: no line says what stood at $shown ($line)"
        done
        check_saved_at_exit log.txt "$folder/saves/save.srm"
      done
      [ "$(cat "$work/elsewhere.txt")" = keep ] || fail "$kind: a write went through the link into elsewhere.txt"
      [ ! -e "$work/nowhere" ] || fail "$kind: a write went through the dangling link"
      [ -s "$folder/$(autosave_of "$folder/game.sfc")" ] || fail "$kind: no autosave"
    done
    ;;
  twocopies)
    export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
    # The report an earlier run left: the folder's, which a refused copy leaves as it is.
    printf '{"reason": "atexit", "by": "the run before"}\n' > last_run_report.json
    cp last_run_report.json report.before
    start_first 216000
    status=0
    DROVANE_RUN_FRAMES=30 timeout 120 "${launch[@]}" --config config.ini --no-launcher game.sfc > log.txt 2>&1 || status=$?
    kill -0 "$first" 2>/dev/null || { cp first.txt log.txt; fail "the first copy ended before the second was refused"; }
    [ "$status" = 1 ] || fail "the second copy did not end with 1 ($status)"
    refused_leaves_nothing
    timeout 120 "${launch[@]}" --help > help.txt 2>&1 || { cp help.txt log.txt; fail "--help was held back"; }
    status=0
    timeout 120 "${launch[@]}" --config config.ini --install-mod missing.snesmod > log.txt 2>&1 || status=$?
    grep -q "mods: install failed" log.txt && ! grep -q "already running" log.txt ||
      fail "--install-mod was held back ($status)"
    ! grep -q "not a file of ours\|left by an earlier run" first.txt || fail "the first copy removed a temporary it found"
    kill -KILL "$first" 2>/dev/null
    wait "$first" 2>/dev/null || true
    # What the killed copy may have left is not this part's concern.
    rm -f saves/*.tmp ./*.tmp
    # Handed over where no copy plays: it plays at once, and took over from no one.
    status=0
    DROVANE_HANDED_OVER=1 DROVANE_RUN_FRAMES=30 timeout 120 "${launch[@]}" --config config.ini --no-launcher game.sfc \
      > log.txt 2>&1 || status=$?
    [ "$status" = 0 ] || fail "the copy handed over with no copy before it did not play ($status)"
    ! grep -q "took over\|run lock: waiting" log.txt || fail "a copy with no copy before it says it waited or took over"
    # As a relaunch starts the copy that takes over: it waits for the one before to end, then plays.
    # The order is the test's own: the first plays on until the second says it waits, and only
    # then ends (natively by a request to end, so its usual shutdown runs; under wine, which takes
    # no such request from outside, outright).
    start_first 216000
    DROVANE_HANDED_OVER=1 DROVANE_RUN_FRAMES=30 timeout 300 "${launch[@]}" --config config.ini --no-launcher game.sfc \
      > log.txt 2>&1 &
    second=$!
    if ! await_line log.txt "$second" "run lock: waiting for the copy that started this one to end"; then
      kill -KILL "$first" "$second" 2>/dev/null
      wait "$second" 2>/dev/null || true
      fail "the copy handed over did not wait for the first"
    fi
    ! grep -q "entering main loop" log.txt || fail "the copy handed over played while the first still ran"
    kill -0 "$first" 2>/dev/null || { cp first.txt log.txt; fail "the first copy ended before the second waited for it"; }
    if [ -n "$wine" ]; then
      kill -KILL "$first"
      wait "$first" 2>/dev/null || true
    else
      kill -TERM "$first"
      wait "$first" || { cp first.txt log.txt; fail "the first copy did not end the usual way"; }
      grep -q "exit: SDL_QUIT event after" first.txt || { cp first.txt log.txt; fail "the first copy did not shut down as usual"; }
    fi
    status=0
    wait "$second" || status=$?
    [ "$status" = 0 ] || fail "the copy handed over did not play ($status)"
    grep -q "run lock: took over from the copy that started this one" log.txt || fail "no line says the copy took over"
    check_saved_at_exit log.txt
    ! grep -q "not a file of ours\|left by an earlier run" first.txt log.txt || fail "a copy removed a temporary it found"
    ;;
  heldfolder)
    # A folder whose own lock cannot be had: natively one that can be written but not read
    # (mode 333, met as a player meets it: root without its power over modes), under wine
    # something else at .lock (a folder, a named pipe). The copy that plays holds the folder by its
    # identity, and a second one started there is refused as in any folder.
    export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
    as_player=()
    if [ -n "$wine" ]; then
      blocks="folder fifo"
    else
      blocks=mode333
      [ "$(id -u)" != 0 ] || as_player=(setpriv --bounding-set=-dac_override,-dac_read_search)
    fi
    printf '{"reason": "atexit", "by": "the run before"}\n' > last_run_report.json
    cp last_run_report.json report.before
    trap 'chmod 755 "$work" 2>/dev/null || true' EXIT
    for block in $blocks; do
      case $block in
        folder) mkdir .lock ;;
        fifo) mkfifo .lock ;;
        mode333) chmod 333 . ;;
      esac
      start_first 216000 ${as_player[@]+"${as_player[@]}"}
      status=0
      ${as_player[@]+"${as_player[@]}"} env DROVANE_RUN_FRAMES=30 timeout 120 "${launch[@]}" --config config.ini \
        --no-launcher game.sfc > log.txt 2>&1 || status=$?
      kill -0 "$first" 2>/dev/null || { cp first.txt log.txt; fail "$block: the first copy ended before the second was refused"; }
      kill -KILL "$first" 2>/dev/null
      wait "$first" 2>/dev/null || true
      [ "$status" = 1 ] || fail "$block: the second copy did not end with 1 ($status)"
      refused_leaves_nothing
      # Where the folder's own lock plainly fails, the first copy's log says how it holds the folder.
      [ "$block" = fifo ] || grep -q "run lock: held on this computer only: " first.txt ||
        { cp first.txt log.txt; fail "$block: the first copy's log does not say how it holds the folder"; }
      chmod 755 .
      rm -rf .lock saves/*.tmp ./*.tmp
    done
    ;;
  foreignconfig)
    export DROVANE_RUN_FRAMES=60 SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
    mkdir -p bin other/play
    ln "$exe" bin/ 2>/dev/null || cp "$exe" bin/
    mv game.sfc bin/
    rm config.ini
    printf '[General]\nTheme = dark\n[Sound]\nVolume = 3\n[Video]\nFullscreen = 1\n[Controller]\nLayout = pad\n' \
      > other/config.ini
    cp other/config.ini theirs.ini
    printf '[player1]\nstart = Q\n' > other/play/keybinds.ini
    # Root writes into any folder whatever its mode: a read-only mount stops it.
    mount --bind bin bin && mount -o remount,bind,ro bin || fail "no read-only mount for the program's folder (needs root)"
    trap 'umount "$work/bin" 2>/dev/null || true' EXIT
    ! touch bin/probe 2>/dev/null || fail "the program's folder can still be written"
    ( cd other/play && timeout 120 ${wine:+"$wine"} "$work/bin/$(basename "$exe")" --no-launcher "$(winpath "$work/bin/game.sfc")" ) \
      > log.txt 2>&1 || fail "the program failed ($?)"
    cmp -s other/config.ini theirs.ini || fail "the other program's config.ini was changed: $(cat other/config.ini)"
    [ "$(ls -A other)" = "config.ini
play" ] || fail "files were written beside the other program's config.ini: $(ls -A other | tr '\n' ' ')"
    tr -d '\r' < log.txt | grep "config.ini is not this program's config.ini; left as it is.$" > /dev/null ||
      fail "no line says the other program's config.ini was left as it is"
    grep -q "on screen: Saves and settings are kept in " log.txt || fail "the screen does not say where the saves and settings are kept"
    if [ -z "$wine" ]; then
      grep -qF "$work/other/config.ini is not this program's config.ini" log.txt || fail "the line does not name the file"
      grep -qF "Saves and settings are kept in $work/other/play" log.txt || fail "the line does not name the folder"
      grep -qF "[Keybinds] Loaded $work/other/play/keybinds.ini" log.txt || fail "keybinds.ini of the folder in use was not read"
    fi
    grep -q "^\[General\]" other/play/config.ini || fail "no config.ini of the program's in the working folder"
    check_saved_at_exit log.txt other/play/saves/save.srm
    umount bin
    trap - EXIT
    ;;
  configbeside)
    export DROVANE_RUN_FRAMES=30 SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
    mkdir -p other play
    mv config.ini other/
    printf '[player1]\nstart = Q\n' > other/keybinds.ini
    cp other/keybinds.ini keybinds.before
    ( cd play && timeout 120 "${launch[@]}" --config "$(winpath "$work/other/config.ini")" --no-launcher \
        "$(winpath "$work/game.sfc")" ) > log.txt 2>&1 || fail "the program failed ($?)"
    grep -q "exit: RUN_FRAMES reached after 30 frames" log.txt || fail "the game did not play"
    tr -d '\r' < log.txt | grep -F "[Keybinds] Loaded $(winpath "$work/other/keybinds.ini")" > /dev/null ||
      fail "the keybinds.ini beside the config.ini given was not read: $(grep Keybinds log.txt)"
    [ ! -e play/keybinds.ini ] || fail "a keybinds.ini was written in the working folder"
    cmp -s other/keybinds.ini keybinds.before || fail "the keybinds.ini beside config.ini was changed"
    ;;
  keptsettings)
    # The three toggles bound as a player would bind them, a source the player gave and a pad
    # slot the player switched off; the rest of the settings are the built-in ones.
    printf '[KeyMap]\nToggleVSync = Ctrl+1\nToggleFrameBlend = Ctrl+2\nToggleRunAhead = Ctrl+3\n' >> config.ini
    printf '[Controller]\nSourceP2 = 1\n[GamepadMap]\nEnableGamepad2 = false\n' >> config.ini
    command -v xdotool > /dev/null || [ -n "$wine" ] || fail "xdotool is missing (scripts/bootstrap installs it)"
    export SDL_AUDIODRIVER=dummy DROVANE_STATE_TRACE=played.csv
    unset SDL_VIDEODRIVER
    driver="$(dirname "$exe")/tests/window_driver.exe"
    [ -z "$wine" ] || [ -f "$driver" ] || fail "no window_driver beside the Windows program"
    pads_of() { tr -d '\r' < "$1" | grep -o 'enable_gamepad=\[[0-9,]*\]' | head -n 1; }
    sources() { tr -d '\r' < config.ini | grep -E '^(SourceP|EnableGamepad)[0-9]' || true; }
    # The lines of config.ini but the changed settings', and the headers and empty lines.
    changed='^(Volume|VSync|FrameBlend|RunAhead|Fullscreen) = '
    lines_but_changed() { tr -d '\r' < "$1" | grep -v -E -e "$changed" -e '^\[' -e '^$' || true; }
    # The launcher left with JUGAR, then the keys pressed in the game, which ends after them.
    play_with_keys() { # chords
      rm -f played.csv
      if [ -n "$wine" ]; then
        DROVANE_LAUNCHER_PRESS="  JUGAR (Play)  " DROVANE_TEST_CHORDS="$1" DROVANE_TEST_END=close DROVANE_RUN_FRAMES=3000 \
          own_display "$wine" explorer "/desktop=drovane-$case_name,1280x1024" "$driver" keys result.txt played.csv \
          "$(winpath "$exe")" --config config.ini > log.txt 2>&1 || true
        grep -q "seen=keys pressed" result.txt || fail "$1: the game did not play, so no key was pressed: $(cat result.txt)"
      else
        DROVANE_LAUNCHER_PRESS="  JUGAR (Play)  " DROVANE_TEST_CHORDS="$1" DROVANE_TEST_END=TERM DROVANE_RUN_FRAMES=3000 \
          own_display bash "$0" --keys played.csv "${launch[@]}" --config config.ini > log.txt 2>&1 ||
          fail "$1: the program failed ($?)"
        grep -q "keys pressed" log.txt || fail "$1: the game did not play, so no key was pressed"
      fi
      grep -q "launcher: action=0" log.txt || fail "$1: the launcher was not left with JUGAR"
    }
    leave_with_escape() {
      if [ -n "$wine" ]; then
        DROVANE_TEST_CHORDS=Escape own_display "$wine" explorer "/desktop=drovane-$case_name,1280x1024" "$driver" keys \
          result.txt - "$(winpath "$exe")" --config config.ini > log.txt 2>&1 || true
      else
        # What leaving writes is checked here; how soon the program ends is quickend's.
        GONE_WITHIN=120 own_display bash "$0" --gone escape Launcher - "${launch[@]}" --config config.ini \
          > log.txt 2>&1 || true
      fi
      grep -q "exit: player quit from the launcher" log.txt || fail "the launcher was not left with Escape"
    }
    # The first start: the gamepad switches every later start must show, and the source lines.
    DROVANE_RUN_FRAMES=30 SDL_VIDEODRIVER=dummy timeout 120 "${launch[@]}" --config config.ini --no-launcher game.sfc \
      > log.txt 2>&1 || fail "the first start failed ($?)"
    first=$(pads_of log.txt)
    [ -n "$first" ] || fail "the first start names no gamepad switches"
    given=$(sources)
    # Alt+Return last, so the window the other keys go to is the one the launcher opened.
    cp config.ini before.ini
    play_with_keys "KP_Subtract KP_Subtract ctrl+1 ctrl+2 ctrl+3 alt+Return"
    [ "$(pads_of log.txt)" = "$first" ] || fail "the start after the launcher saw $(pads_of log.txt), the first start $first"
    for setting in Volume VSync FrameBlend RunAhead Fullscreen; do
      grep -q "^$setting = " config.ini || fail "$setting was not written"
    done
    [ "$(lines_but_changed before.ini)" = "$(lines_but_changed config.ini)" ] ||
      fail "more than the keys' settings changed: $(diff before.ini config.ini)"
    [ "$(sources)" = "$given" ] || fail "the source and pad lines became: $(sources)"
    cp config.ini before.ini
    leave_with_escape
    cmp -s before.ini config.ini || fail "leaving the launcher with Escape changed config.ini: $(diff before.ini config.ini)"
    DROVANE_RUN_FRAMES=30 SDL_VIDEODRIVER=dummy timeout 120 "${launch[@]}" --config config.ini --no-launcher game.sfc \
      > log.txt 2>&1 || fail "the last start failed ($?)"
    [ "$(pads_of log.txt)" = "$first" ] || fail "the last start saw $(pads_of log.txt), the first $first"
    ;;
  probeclash)
    export DROVANE_RUN_FRAMES=60 SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
    mkdir bin start
    ln "$exe" bin/ 2>/dev/null || cp "$exe" bin/
    mv config.ini game.sfc bin/
    mkdir bin/.drovane_write_probe
    ( cd start && timeout 120 ${wine:+"$wine"} "$work/bin/$(basename "$exe")" --no-launcher "$(winpath "$work/bin/game.sfc")" ) \
      > log.txt 2>&1 || fail "the program failed ($?)"
    grep -q "Config/saves anchored to" log.txt || fail "the program's folder was taken for one that cannot be written"
    check_saved_at_exit log.txt bin/saves/save.srm
    [ ! -e start/config.ini ] && [ ! -e start/saves ] || fail "settings or saves landed in the working folder"
    [ -d bin/.drovane_write_probe ] || fail "what stood at the shared probe name was removed"
    if ls -a bin | grep '^\.drovane_write_probe\.' > /dev/null; then fail "the program's own probe was left behind"; fi
    ;;
  linkedsaves)
    [ -z "$wine" ] || fail "this case makes its links natively"
    export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy DROVANE_RUN_FRAMES=60
    mkdir -p synced saves
    # A former value the start rewrites config.ini for.
    printf '[GamepadMap]\nGamepadDeadzone = 10000\n' >> config.ini
    mv config.ini synced/config.ini
    ln -s "$work/synced/config.ini" config.ini
    ln -s ../synced/save.srm saves/save.srm
    (program) > log.txt 2>&1 || fail "the program failed ($?)"
    [ -L config.ini ] || fail "config.ini's link was replaced by a file"
    [ -L saves/save.srm ] || fail "save.srm's link was replaced by a file"
    grep -q "^GamepadDeadzone = 3277" synced/config.ini || fail "the file config.ini leads to was not written"
    check_saved_at_exit log.txt synced/save.srm
    ls synced saves | grep '\.tmp$' > /dev/null && fail "a temporary was left"
    ;;
  linkends)
    export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy DROVANE_RUN_FRAMES=60
    # The program beside its files, where it reads keybinds.ini.
    ln "$exe" . 2>/dev/null || cp "$exe" .
    kinds=fifo
    # A node of the null device's numbers, private to this folder: never the system's own.
    if [ "$(id -u)" = 0 ] && mknod probe.node c 1 3 2>/dev/null; then
      rm -f probe.node
      kinds="fifo device"
    else
      echo "no device node can be made here: only named pipes are checked"
    fi
    for kind in $kinds; do
      rm -rf ends saves config.ini keybinds.ini last_run_report.json
      mkdir -p ends saves
      for name in save.srm config.ini keybinds.ini; do
        case $kind in
          fifo) mkfifo "ends/$name" ;;
          device) mknod "ends/$name" c 1 3 ;;
        esac
      done
      ln -s "$work/ends/save.srm" saves/save.srm
      ln -s "$work/ends/config.ini" config.ini
      ln -s ends/keybinds.ini keybinds.ini
      status=0
      timeout 120 ${wine:+"$wine"} "$work/$(basename "$exe")" --config config.ini --no-launcher game.sfc > log.txt 2>&1 ||
        status=$?
      cp log.txt "log-$kind.txt"
      [ "$status" -lt 124 ] || fail "$kind: the program did not end by itself ($status)"
      grep -q "exit: RUN_FRAMES reached after 60 frames" log.txt || fail "$kind: the game did not play to its end"
      words="a named pipe"
      [ "$kind" = fifo ] || words="a device"
      grep -qF "[saves] saves/save.srm: is $words, not a file" log.txt || fail "$kind: the read does not say what save.srm is"
      if [ -n "$wine" ]; then
        # Wine shows its host's links as what they lead to: the pipe or the node stands at the name.
        grep -qF "Unable to write saves/save.srm: is $words, not a file" log.txt ||
          fail "$kind: the failed battery save does not say what stands at save.srm"
      else
        grep -qF "saves/save.srm is a link to $work/ends/save.srm, $words, not a file" log.txt ||
          fail "$kind: no line says what save.srm leads to"
        grep -qF "Unable to write saves/save.srm: is a link to $work/ends/save.srm, $words, not a file" log.txt ||
          fail "$kind: the failed battery save does not say what save.srm leads to"
      fi
      for name in save.srm config.ini keybinds.ini; do
        case $kind in
          fifo) [ -p "ends/$name" ] || fail "$kind: the named pipe at the end of $name was replaced" ;;
          device) [ -c "ends/$name" ] || fail "$kind: the device node at the end of $name was replaced" ;;
        esac
      done
      [ -L saves/save.srm ] && [ -L config.ini ] && [ -L keybinds.ini ] || fail "$kind: a link was replaced by a file"
      ! ls ends saves | grep '\.tmp$' > /dev/null || fail "$kind: a temporary was left"
    done
    ;;
  linkfolder)
    [ -z "$wine" ] || fail "this case makes its links natively"
    export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy DROVANE_RUN_FRAMES=60
    mkdir -p synced saves
    head -c 8192 /dev/zero | tr '\0' 'S' > synced/save.srm
    cp config.ini synced/config.ini
    # A former value the start would rewrite config.ini for.
    printf '[GamepadMap]\nGamepadDeadzone = 10000\n' >> synced/config.ini
    cp synced/save.srm save.expected
    cp synced/config.ini config.expected
    chmod 666 synced/save.srm synced/config.ini
    rm config.ini
    ln -s "$work/synced/config.ini" config.ini
    ln -s "$work/synced/save.srm" saves/save.srm
    chmod 555 synced
    # The program in a folder of its own (a copy: the build's file keeps its owner).
    cp "$exe" .
    run=(./"$(basename "$exe")")
    if [ "$(id -u)" = 0 ]; then
      # Root writes in any folder: the program runs as nobody, with copies of the libraries it
      # finds in folders only root may read (a build's own dependencies under root's home).
      mkdir libs
      ldd "$exe" | awk '$2 == "=>" && $3 ~ /^\// {print $3}' | while read -r lib; do
        setpriv --reuid=65534 --regid=65534 --clear-groups test -r "$lib" || cp -L "$lib" libs/
      done
      chown -R 65534:65534 .
      chown 0:0 synced
      run=(env "LD_LIBRARY_PATH=$work/libs${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
           setpriv --reuid=65534 --regid=65534 --clear-groups "${run[@]}")
    fi
    status=0
    timeout 120 "${run[@]}" --config config.ini --no-launcher game.sfc > log.txt 2>&1 || status=$?
    chmod 755 synced
    [ "$status" -lt 124 ] || fail "the program did not end by itself ($status)"
    grep -q "exit: RUN_FRAMES reached after 60 frames" log.txt || fail "the game did not play to its end"
    said="cannot write in $work/synced (where saves/save.srm leads): permission denied; make that folder writable, or replace the link with a file"
    grep -qF "Unable to write saves/save.srm: $said" log.txt || fail "the failed battery save does not name the folder"
    grep -qF "cannot write in $work/synced (where saves/save.srm leads): permission denied" last_run_report.json ||
      fail "the report does not name the folder"
    grep -F "cannot write in $work/synced (where " log.txt | grep -F "config.ini leads): permission denied" > /dev/null ||
      fail "no line names the folder config.ini leads into"
    cmp -s synced/save.srm save.expected || fail "the save the link leads to was changed"
    cmp -s synced/config.ini config.expected || fail "the config.ini the link leads to was changed"
    [ -L config.ini ] && [ -L saves/save.srm ] || fail "a link was replaced by a file"
    ;;
  closedpipe)
    # The program's output read by something that goes away after one line: the run goes on to
    # its usual end, battery save and report included.
    export DROVANE_RUN_FRAMES=150 SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
    { timeout 60 "${launch[@]}" --config config.ini --no-launcher game.sfc 2>&1; echo $? > status.txt; } | head -n 1 \
      > log.txt
    [ "$(cat status.txt)" = 0 ] || fail "the program ended with $(cat status.txt) once its output went away"
    [ -s last_run_report.json ] || fail "no report"
    saved=$(od -An -tu2 -N2 saves/save.srm | tr -d ' ')
    [ "${saved:-0}" -ge 148 ] || fail "the battery save holds frame ${saved:-none}, not the end's"
    ;;
  launcherhangup)
    # A hang-up while the in-game launcher is open ends the game as it does during play.
    export DROVANE_INGAME_LAUNCHER_SELFTEST=20 SDL_AUDIODRIVER=dummy
    unset SDL_VIDEODRIVER
    on_display bash -c 'echo $$ > pid.txt; exec "$@"' _ "${launch[@]}" --config config.ini --no-launcher game.sfc \
      > log.txt 2>&1 &
    wrapper=$!
    for _ in $(seq 1 300); do
      grep -q "in-game launcher OPEN" log.txt && break
      sleep 0.1
    done
    grep -q "in-game launcher OPEN" log.txt || { kill -KILL "$wrapper" 2>/dev/null; fail "the launcher did not open"; }
    sleep 1
    kill -HUP "$(cat pid.txt)"
    for _ in $(seq 1 200); do
      kill -0 "$(cat pid.txt)" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$(cat pid.txt)" 2>/dev/null; then
      kill -KILL "$(cat pid.txt)" 2>/dev/null
      fail "the hang-up was not heard while the launcher was open"
    fi
    wait "$wrapper" 2>/dev/null || true
    grep -q "exit: hang-up after" log.txt || fail "the game did not end by the hang-up"
    ;;
  *)
    fail "unknown case"
    ;;
esac
echo "program_test $case_name: ok"
