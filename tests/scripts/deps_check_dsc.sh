#!/usr/bin/env bash
# scripts/deps checks each downloaded source package against the sums published for it: the .dsc
# against its pinned SHA-256, the files the .dsc lists against the .dsc. Over a made-up package.
set -uo pipefail
deps="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
passed=0
failures=0

# make_package folder: a .dsc (clearsigned in form, like Debian's) listing two tarballs.
make_package() {
  local d="$1"
  mkdir -p "$d"
  printf 'upstream sources\n' >"$d/pkg_1.0.orig.tar.xz"
  printf 'packaging\n' >"$d/pkg_1.0-1.debian.tar.xz"
  {
    echo "-----BEGIN PGP SIGNED MESSAGE-----"
    echo "Hash: SHA512"
    echo
    echo "Format: 3.0 (quilt)"
    echo "Source: pkg"
    echo "Version: 1.0-1"
    echo "Checksums-Sha1:"
    echo " 0000000000000000000000000000000000000000 17 pkg_1.0.orig.tar.xz"
    echo "Checksums-Sha256:"
    for f in pkg_1.0.orig.tar.xz pkg_1.0-1.debian.tar.xz; do
      echo " $(sha256sum <"$d/$f" | cut -d' ' -f1) $(stat -c %s "$d/$f") $f"
    done
    echo "Files:"
    echo " 00000000000000000000000000000000 17 pkg_1.0.orig.tar.xz"
    echo
    echo "-----BEGIN PGP SIGNATURE-----"
    echo "iQIzBAEBCgAdFiEE"
    echo "-----END PGP SIGNATURE-----"
  } >"$d/pkg_1.0-1.dsc"
}
sum_of() { sha256sum <"$1" | cut -d' ' -f1; }

check() { # check name dsc sha256 expected-status expected-message-part
  local name="$1" out status
  out="$(bash "$deps" --check-dsc "$2" "$3" 2>&1)"
  status=$?
  if [ "$status" -ne "$4" ] || [[ "$out" != *"$5"* ]]; then
    echo "FAIL $name: status $status, output '$out' (want status $4 and '$5')"
    failures=$((failures + 1))
  else
    echo "ok   $name"
    passed=$((passed + 1))
  fi
}

make_package "$work/good"
check good "$work/good/pkg_1.0-1.dsc" "$(sum_of "$work/good/pkg_1.0-1.dsc")" 0 ""
check "dsc not the pinned one" "$work/good/pkg_1.0-1.dsc" "$(printf '%064d' 0)" 1 \
  "pkg_1.0-1.dsc does not match its published SHA-256"
check "dsc missing" "$work/good/none.dsc" "$(printf '%064d' 0)" 1 "none.dsc was not downloaded"

make_package "$work/changed"
printf 'upstream sourceS\n' >"$work/changed/pkg_1.0.orig.tar.xz"  # same size, other bytes
check "tarball changed" "$work/changed/pkg_1.0-1.dsc" "$(sum_of "$work/changed/pkg_1.0-1.dsc")" 1 \
  "pkg_1.0.orig.tar.xz does not match the size and SHA-256 that pkg_1.0-1.dsc publishes"

make_package "$work/short"
printf 'packagin' >"$work/short/pkg_1.0-1.debian.tar.xz"
check "tarball cut short" "$work/short/pkg_1.0-1.dsc" "$(sum_of "$work/short/pkg_1.0-1.dsc")" 1 \
  "pkg_1.0-1.debian.tar.xz does not match"

make_package "$work/gone"
rm "$work/gone/pkg_1.0-1.debian.tar.xz"
check "tarball missing" "$work/gone/pkg_1.0-1.dsc" "$(sum_of "$work/gone/pkg_1.0-1.dsc")" 1 \
  "pkg_1.0-1.debian.tar.xz, listed in pkg_1.0-1.dsc, was not downloaded"

make_package "$work/escape"
sed -i "s# \([0-9a-f]*\) \([0-9]*\) pkg_1.0.orig.tar.xz# \1 \2 ../pkg_1.0.orig.tar.xz#" "$work/escape/pkg_1.0-1.dsc"
check "name outside the folder" "$work/escape/pkg_1.0-1.dsc" "$(sum_of "$work/escape/pkg_1.0-1.dsc")" 1 \
  "lists a file name that is not plain: '../pkg_1.0.orig.tar.xz'"

make_package "$work/nosums"
sed -i '/^Checksums-Sha256:/,/^Files:/{/^Files:/!d}' "$work/nosums/pkg_1.0-1.dsc"
check "no sums" "$work/nosums/pkg_1.0-1.dsc" "$(sum_of "$work/nosums/pkg_1.0-1.dsc")" 1 \
  "pkg_1.0-1.dsc publishes no SHA-256 sums"

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
