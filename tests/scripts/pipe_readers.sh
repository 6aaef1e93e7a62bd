#!/usr/bin/env bash
# No shell script of the tree that runs with pipefail pipes into a grep that stops reading at its
# first match (-q, --quiet, --silent, -m): the writer may then die of SIGPIPE, and pipefail turns
# that into a failure by chance (or, under "!", a fault missed by chance). Such a grep reads a
# file or a here-string, or its output goes to /dev/null.
set -uo pipefail
root="$1"
bad=0
while IFS= read -r -d '' file; do
  grep -l 'pipefail' "$file" > /dev/null || continue
  # Lines continued by a trailing backslash or pipe are joined first, so a pipe across lines counts.
  found=$(awk '
    {
      line = $0
      sub(/[ \t]+$/, "", line)
      if (held != "") { line = held " " line; held = "" }
      if (line ~ /\\$/ || line ~ /[^|]\|$/) { sub(/\\$/, "", line); held = line; if (!start) start = FNR; next }
      at = start ? start : FNR
      start = 0
      if (line ~ /(^|[^|])\|[ \t]*grep[ \t]+([^|;&]*[ \t])?(-[A-Za-z]*[qm][A-Za-z0-9]*|--quiet|--silent|--max-count)([ \t=]|$)/)
        print FILENAME ":" at ": " line
    }' "$file")
  if [ -n "$found" ]; then
    printf '%s\n' "$found" >&2
    bad=1
  fi
done < <(find "$root/scripts" "$root/tests" "$root/.ci" -type f \( -name '*.sh' -o -path "$root/scripts/*" -o -path "$root/.ci/*" \) -print0)
[ "$bad" -eq 0 ] || echo "FAIL: a grep that stops at its first match reads a pipe (write 'grep ... > /dev/null')" >&2
exit "$bad"
