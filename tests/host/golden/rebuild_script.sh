#!/bin/sh
# Talvoren `id` 'x' rm -rf / - rebuilding
PARENT_PID='4242'
CMAKE='/opt/tc/bin/cmake'
BUILD_DIR='/home/p/it'\''s $(here)/build'
EXE='/home/p/it'\''s $(here)/build/talvoren'
ROOT='/home/p/it'\''s $(here)'
TARGET='talvoren'
GAME_NAME='Talvoren `id` '\''x'\''
rm -rf /'
PACK='/opt/tc'
pause_prompt() {
  printf 'Press Enter to close. '
  read -r _ || true
}
printf '%s\n' "Waiting for $GAME_NAME to exit..."
while kill -0 "$PARENT_PID" 2>/dev/null; do
  sleep 1
done
if [ -n "$PACK" ] && [ -f "$PACK/env.sh" ]; then
  . "$PACK/env.sh"
fi
cd "$ROOT" || exit 1
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
  now_ref=$(mktemp) && find . -name build -prune -o -type f -newer "$now_ref" -exec touch {} +
  rm -f "$now_ref"
  echo 'Configuring...'
  if ! "$CMAKE" -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release; then
    echo
    echo 'Configure failed. Fix the errors above, then retry.'
    pause_prompt
    exit 1
  fi
fi
echo 'Building...'
status_file=$(mktemp) || exit 1
{ "$CMAKE" --build "$BUILD_DIR" --parallel --target "$TARGET" 2>&1; echo $? > "$status_file"; } | tee -a "$BUILD_DIR/drovane_rebuild.log"
status=$(cat "$status_file")
rm -f "$status_file"
if [ "$status" != 0 ]; then
  echo
  echo 'Build failed. Fix the errors above, then rebuild manually.'
  pause_prompt
  exit 1
fi
printf '%s\n' "Starting $GAME_NAME..."
cd "$ROOT" && exec "$EXE" --launcher
