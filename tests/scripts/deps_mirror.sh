#!/usr/bin/env bash
# scripts/deps takes the Debian mirror from the machine's apt sources: checks its choice over
# fixture apt folders in both source formats.
set -uo pipefail
deps="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0

check() { # check name expected-output expected-status
  local name="$1" want="$2" want_status="$3" got status
  got="$(DROVANE_APT_ETC="$work/$name" DROVANE_OS_CODENAME=bookworm DROVANE_DEPS_DIR="$work/cache-$name" \
         bash "$deps" --mirror 2>&1)"
  status=$?
  if [ "$got" != "$want" ] || [ "$status" -ne "$want_status" ]; then
    echo "FAIL $name: got '$got' (status $status), want '$want' (status $want_status)"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

mkdir -p "$work"/{deb822,deb822-src-first,oneline,oneline-plain,none,inline-key}/sources.list.d
cat >"$work/deb822/sources.list.d/debian.sources" <<'X'
Types: deb
URIs: http://security.example/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
# a comment inside the stanza
URIs: http://mirror.example/debian http://second.example/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /etc/apt/keyrings/mirror.gpg
X
check deb822 "http://mirror.example/debian /etc/apt/keyrings/mirror.gpg" 0

cat >"$work/deb822-src-first/sources.list.d/a.sources" <<'X'
Types: deb-src
URIs: http://src-only.example/debian
Suites: bookworm
Components: main

Types: deb deb-src
URIs: http://both.example/debian
Suites: bookworm
Components: main
X
check deb822-src-first "http://both.example/debian /usr/share/keyrings/debian-archive-keyring.gpg" 0

cat >"$work/oneline/sources.list" <<'X'
# deb http://commented.example/debian bookworm main
deb [arch=amd64 signed-by=/etc/apt/keyrings/one.gpg] http://one.example/debian bookworm-updates main
deb [arch=amd64 signed-by=/etc/apt/keyrings/one.gpg] http://one.example/debian bookworm main
X
check oneline "http://one.example/debian /etc/apt/keyrings/one.gpg" 0

cat >"$work/oneline-plain/sources.list.d/extra.list" <<'X'
deb http://plain.example/debian bookworm main contrib
X
check oneline-plain "http://plain.example/debian /usr/share/keyrings/debian-archive-keyring.gpg" 0

cat >"$work/inline-key/sources.list.d/k.sources" <<'X'
Types: deb
URIs: http://inline.example/debian
Suites: bookworm
Components: main
Signed-By: -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBF...
 -----END PGP PUBLIC KEY BLOCK-----
X
check inline-key "http://inline.example/debian /usr/share/keyrings/debian-archive-keyring.gpg" 0

check none "bootstrap: no Debian 'bookworm' entry in the machine's apt sources to take the mirror from" 1

if [ "$failures" -eq 0 ]; then echo "6 passed, 0 failed"; else echo "$((6 - failures)) passed, $failures failed"; fi
[ "$failures" -eq 0 ]
