#!/usr/bin/env bash
# The server's parts include only the parts ARCHITECTURE.md lets them use:
# the table after the "server parts" marker there, one row a part, its last
# column the parts it uses.  Fails naming each include that breaks it.
set -uo pipefail
root=${1:?usage: server_parts_test.sh SOURCE_ROOT}
table=$(sed -n '/<!-- server parts:/,/^$/p' "$root/ARCHITECTURE.md" | grep -E '^\| `[a-z]+/`')
if [ -z "$table" ]; then
  echo "no table of the server's parts in ARCHITECTURE.md"
  exit 1
fi
declare -A allowed
while IFS= read -r row; do
  part=$(sed -E 's/^\| `([a-z]+)\/`.*/\1/' <<<"$row")
  uses=$(awk -F'|' '{print $(NF-1)}' <<<"$row" | grep -oE '[a-z]+/' | tr -d '/' | tr '\n' ' ')
  allowed[$part]=" $uses "
done <<<"$table"
failures=0
for dir in "$root"/src/server/*/; do
  part=$(basename "$dir")
  [ "$part" = web ] && continue
  if [ -z "${allowed[$part]+set}" ]; then
    echo "src/server/$part/ is not in ARCHITECTURE.md's table of the server's parts"
    failures=$((failures + 1))
    continue
  fi
  while IFS=: read -r file line include; do
    used=$(sed -E 's/.*"server\/([a-z_]+)\/.*/\1/' <<<"$include")
    [ "$used" = "$part" ] && continue
    if [[ "${allowed[$part]}" != *" $used "* ]]; then
      echo "${file#"$root"/}:$line: $part/ includes $used/, which it does not list: $include"
      failures=$((failures + 1))
    fi
  done < <(grep -nE '#include "server/[a-z_]+/' -r "$dir" --include='*.h' --include='*.cpp' |
           sed -E 's/^([^:]+):([0-9]+):/\1:\2:/')
  # A part never reaches up to the program's own files.
  while IFS= read -r hit; do
    echo "${hit#"$root"/}: $part/ includes the program's own files"
    failures=$((failures + 1))
  done < <(grep -nE '#include "server/[a-z_]+\.h"' -r "$dir" --include='*.h' --include='*.cpp')
done
# No front end includes another's files.
for pair in "server:cli console" "cli:server console" "console:server cli"; do
  front=${pair%%:*}
  for other in ${pair#*:}; do
    while IFS= read -r hit; do
      echo "${hit#"$root"/}: src/$front/ includes src/$other/"
      failures=$((failures + 1))
    done < <(grep -nE "#include \"$other/" -r "$root/src/$front" --include='*.h' --include='*.cpp')
  done
done
if [ "$failures" -gt 0 ]; then
  echo "$failures include(s) against the parts' directions"
  exit 1
fi
echo "every include of the server's parts goes where ARCHITECTURE.md allows"
