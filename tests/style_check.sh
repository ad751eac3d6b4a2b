#!/usr/bin/env bash
# The style stage: every C++ file formatted as .clang-format says, and
# clang-tidy's checks (.clang-tidy) over the code without Qt.  Findings
# already known are listed in tests/style/tidy_known.txt as "file check
# count"; the stage fails on any other, or on more of one than listed.
#   tests/style_check.sh BUILD_DIR            check
#   tests/style_check.sh BUILD_DIR --update   write the known list anew
set -uo pipefail
build_dir=$(realpath "${1:-build}")
root=$(cd "$(dirname "$0")/.." && pwd)
known=$root/tests/style/tidy_known.txt
jobs=$(nproc 2>/dev/null || echo 2)
cd "$root"
status=0

unformatted=$(git ls-files '*.cpp' '*.h' | xargs -n 40 clang-format --dry-run 2>&1 |
              grep -oE '^[^:]+\.(cpp|h):' | sort -u)
if [ -n "$unformatted" ]; then
  echo "not formatted (clang-format -i FILE):"; echo "$unformatted" | sed 's/:$//; s/^/  /'
  status=1
fi

if [ ! -f "$build_dir/compile_commands.json" ]; then
  echo "no $build_dir/compile_commands.json: configure the build first"; exit 1
fi
sources=$(git ls-files 'src/*.cpp' | grep -vE '^src/(console)/' | grep -v 'socket_win.cpp')
raw=$(mktemp)
trap 'rm -f "$raw"' EXIT
echo "$sources" | xargs -P "$jobs" -n 4 clang-tidy -p "$build_dir" --quiet >"$raw" 2>/dev/null
found=$(grep -E '^/.*: warning: .*\[[a-z.-]+(,[a-z.-]+)*\]$' "$raw" |
        sed -E "s#^$root/##; s#^([^:]+):[0-9]+:[0-9]+: warning: .*\[([^],]+).*\]\$#\1 \2#" |
        sort | uniq -c | awk '{print $2, $3, $1}')
if [ "${2:-}" = "--update" ]; then
  echo "$found" > "$known"; echo "wrote $(echo "$found" | grep -c .) known findings"; exit $status
fi
new=$(join -j1 -a1 -e0 -o 1.1,1.2,2.2 \
        <(echo "$found" | awk 'NF{print $1"|"$2, $3}' | sort) \
        <(awk 'NF{print $1"|"$2, $3}' "$known" 2>/dev/null | sort) | awk '$2 > $3')
if [ -n "$new" ]; then
  echo "new clang-tidy findings (file|check found known):"; echo "$new" | sed 's/^/  /'
  grep -E '^/.*: warning: ' "$raw" | grep -F -f <(echo "$new" | awk '{split($1, a, "|"); print a[2]}') |
    sed "s#^$root/##" | head -40
  status=1
fi
[ $status = 0 ] && echo "style: formatted, no new clang-tidy findings"
exit $status
