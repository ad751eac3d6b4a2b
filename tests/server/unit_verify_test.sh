#!/usr/bin/env bash
# unit_verify_test.sh UNIT PROGRAM
# systemd-analyze verify on the server's unit, with ExecStart pointed at the
# built program (verify wants the executable to exist).  Skipped (77)
# without systemd-analyze.
set -euo pipefail
unit=$1 program=$2
command -v systemd-analyze >/dev/null || { echo "SKIP: systemd-analyze is missing"; exit 77; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
sed "s|^ExecStart=/usr/bin/zentrel-server|ExecStart=$program|" "$unit" >"$scratch/zentrel-server.service"
grep -q "^ExecStart=$program\$" "$scratch/zentrel-server.service" || { echo "FAIL: no ExecStart to point"; exit 1; }
# verify prints its findings; any finding about this unit fails the test.
output=$(SYSTEMD_LOG_LEVEL=notice systemd-analyze verify --man=no "$scratch/zentrel-server.service" 2>&1) || {
  echo "$output"; echo "FAIL: systemd-analyze verify"; exit 1; }
if grep -F "zentrel-server.service" <<<"$output"; then
  echo "FAIL: systemd-analyze verify reported the lines above"
  exit 1
fi
echo "zentrel-server.service verified"
