#!/usr/bin/env bash
# The set-up a player's scripts/run does, in a stand-in checkout: the real run, bootstrap, deps
# and progress scripts over stand-ins for dpkg-query, apt-get and cmake (which note what they are
# asked and leave behind what an install or a build would), a cache of its own holding sources
# already checked, and a fixture apt configuration. Nothing of the machine's package manager or
# dependency cache is touched.
# Checks that scripts/run asks for no Windows dependency (no cross compiler, no wine, no Windows
# SDL3), that a long build step says it is still working, that a second run builds nothing again,
# and that the whole bootstrap (scripts/test's) still gets everything.
set -uo pipefail
scripts="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
bad=0
fail() { echo "FAIL: $*" >&2; bad=1; }

tree="$work/checkout"
mkdir -p "$tree/scripts" "$work/bin" "$work/apt" "$work/cache/src"
for s in run bootstrap deps progress.sh; do cp "$scripts/$s" "$tree/scripts/$s"; done
chmod +x "$tree/scripts/run" "$tree/scripts/bootstrap" "$tree/scripts/deps"

# Nothing installed at first; what apt-get installs is then installed. Every package asked for
# and every apt call is noted.
cat >"$work/bin/dpkg-query" <<'X'
#!/usr/bin/env bash
echo "${@: -1}" >>"$WORK/asked"
grep -qxF -- "${@: -1}" "$WORK/installed" 2>/dev/null && printf 'install ok installed'
X
cat >"$work/bin/apt-get" <<'X'
#!/usr/bin/env bash
echo "apt-get $*" >>"$WORK/calls"
if [ "$1" = install ]; then
  for a in "$@"; do case "$a" in install | -* | *=*) ;; *) echo "$a" >>"$WORK/installed" ;; esac; done
fi
X
# cmake: the release configure and build leave the build file and a program; an SDL3 configure
# notes its prefix, its build takes a while, its install leaves the package's config file.
cat >"$work/bin/cmake" <<'X'
#!/usr/bin/env bash
echo "cmake $*" >>"$WORK/calls"
case "$1 ${2:-}" in
  "--preset release") mkdir -p build/release && touch build/release/build.ninja ;;
  "--build --preset")
    mkdir -p build/release/roms && touch build/release/roms/demo.sfc
    printf '#!/usr/bin/env bash\necho "program ran"\n' >build/release/drovane
    chmod +x build/release/drovane
    ;;
  "-S "*)
    build="" prefix=""
    while [ $# -gt 0 ]; do
      case "$1" in -B) build="$2"; shift ;; -DCMAKE_INSTALL_PREFIX=*) prefix="${1#*=}" ;; esac
      shift
    done
    mkdir -p "$build" && echo "$prefix" >"$build/prefix"
    ;;
  "--build "*) sleep "$SDL_BUILD_SECONDS" ;;
  "--install "*)
    prefix="$(cat "$2/prefix")"
    mkdir -p "$prefix/lib/cmake/SDL3" && touch "$prefix/lib/cmake/SDL3/SDL3Config.cmake"
    ;;
esac
X
chmod +x "$work/bin/"*

# The sources, unpacked and checked before (so no download is asked for), and the mirror entry.
sdl=$(sed -n 's/^sdl_version=//p' "$scripts/deps")
sdl_sha=$(sed -n 's/^sdl_dsc_sha256=//p' "$scripts/deps")
imgui=$(sed -n 's/^imgui_version=//p' "$scripts/deps")
imgui_sha=$(sed -n 's/^imgui_dsc_sha256=//p' "$scripts/deps")
recipe=$(sed -n 's/^recipe=//p' "$scripts/deps")
mkdir -p "$work/cache/src/libsdl3-$sdl" "$work/cache/src/imgui-$imgui/backends"
echo "$sdl_sha" >"$work/cache/src/libsdl3-$sdl/.verified"
echo "$imgui_sha" >"$work/cache/src/imgui-$imgui/.verified"
(
  cd "$work/cache/src/imgui-$imgui" &&
    touch imgui.cpp imgui_draw.cpp imgui_tables.cpp imgui_widgets.cpp imgui_demo.cpp imgui.h imgui_internal.h \
      imconfig.h imstb_rectpack.h imstb_textedit.h imstb_truetype.h LICENSE.txt backends/imgui_impl_sdl3.cpp \
      backends/imgui_impl_sdl3.h backends/imgui_impl_opengl3.cpp backends/imgui_impl_opengl3.h \
      backends/imgui_impl_opengl3_loader.h
)
touch "$work/key.gpg"
echo "deb [signed-by=$work/key.gpg] http://mirror.invalid/debian fixture main" >"$work/apt/sources.list"

export WORK="$work" PATH="$work/bin:$PATH" DROVANE_DEPS_DIR="$work/cache" DROVANE_APT_ETC="$work/apt" \
  DROVANE_OS_CODENAME=fixture DROVANE_JOBS=2 DROVANE_PROGRESS_EVERY=1 SDL_BUILD_SECONDS=4
stamp="$work/cache/deps-$recipe-sdl3_$sdl-imgui_$imgui.cmake"
native_stamp="$work/cache/deps-$recipe-sdl3_$sdl-imgui_$imgui-native.cmake"
windows_asked() { grep -E 'mingw|wine' "$work/asked" "$work/calls"; }

# A player's first start: the native set-up only, with a word while the SDL3 build goes on.
: >"$work/asked"
: >"$work/calls"
(cd "$tree" && scripts/run) >"$work/out" 2>"$work/err"
status=$?
[ "$status" -eq 0 ] || fail "scripts/run ended with $status: $(cat "$work/err")"
grep -q "program ran" "$work/out" || fail "scripts/run did not start the program"
grep -q '^apt-get install .*libx11-dev' "$work/calls" || fail "the native packages were not installed: $(cat "$work/calls")"
what=$(windows_asked) && fail "scripts/run asked for a Windows dependency: $what"
[ -f "$native_stamp" ] || fail "no native stamp was written"
[ ! -f "$stamp" ] || fail "the native set-up wrote the whole stamp, which the Windows build would take"
grep -q 'DROVANE_SDL3_WINDOWS_CONFIG ""' "$native_stamp" || fail "the native stamp names a Windows SDL3"
grep -q 'DROVANE_SDL3_NATIVE_CONFIG ".*/native/lib/cmake/SDL3"' "$native_stamp" || fail "the native stamp names no SDL3"
grep -qE '^bootstrap: building SDL3 \(native\): still working, [0-9]+ s so far$' "$work/err" ||
  fail "the SDL3 build went on without a word: $(cat "$work/err")"

# Again: everything is there, so nothing is installed or built.
: >"$work/calls"
(cd "$tree" && scripts/run) >"$work/out" 2>"$work/err" || fail "the second scripts/run failed: $(cat "$work/err")"
grep -E '^(apt-get install|cmake -S)' "$work/calls" && fail "the second run installed or built a dependency again"

# The whole bootstrap (scripts/test, the Windows presets): the cross compiler, wine and the
# Windows SDL3 too, over the native SDL3 already built.
: >"$work/asked"
: >"$work/calls"
(cd "$tree" && scripts/bootstrap) >"$work/out" 2>"$work/err" || fail "the whole bootstrap failed: $(cat "$work/err")"
for p in mingw-w64 g++-mingw-w64-x86-64-posix wine64 xvfb; do
  grep -q "^apt-get install .* $p\( \|$\)" "$work/calls" || fail "the whole bootstrap did not install $p"
done
grep -q '^cmake -S .*toolchain-mingw64.cmake' "$work/calls" || fail "the whole bootstrap did not build the Windows SDL3"
[ "$(grep -c '^cmake -S ' "$work/calls")" -eq 1 ] || fail "the native SDL3 was built again"
[ -f "$stamp" ] || fail "no whole stamp was written"
grep -q 'DROVANE_SDL3_WINDOWS_CONFIG ".*/windows/lib/cmake/SDL3"' "$stamp" || fail "the whole stamp names no Windows SDL3"

exit "$bad"
