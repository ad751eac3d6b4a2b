#!/usr/bin/env bash
# The command-line client with no link options at all (ports 9001/9002,
# discovery to 255.255.255.255, host address from the host-name lookup)
# against simulated devices on another host, behind a veth pair.  Both hosts
# are network namespaces made here, so the broadcast never leaves them.
# Exit 77 (skipped) without root or `ip netns`.
set -uo pipefail
cli=$1
sim=$2

skip() { echo "SKIPPED: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root to create network namespaces"
command -v ip >/dev/null || skip "ip (iproute2) is not installed"

tag=z$$
host_ns=${tag}h
device_ns=${tag}d
host_if=${tag}a
device_if=${tag}b
host_address=10.250.$(( $$ % 200 )).1
net=${host_address%.1}
work=$(mktemp -d)
sim_pid=

cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  ip netns delete "$host_ns" 2>/dev/null
  ip netns delete "$device_ns" 2>/dev/null
  rm -rf "/etc/netns/$host_ns" "$work"
}
trap cleanup EXIT

ip netns add "$host_ns" || skip "cannot create a network namespace here"
ip netns add "$device_ns" || skip "cannot create a network namespace here"
ip link add "$host_if" type veth peer name "$device_if" || skip "cannot create a veth pair"
ip link set "$host_if" netns "$host_ns"
ip link set "$device_if" netns "$device_ns"
ip -n "$host_ns" addr add "$host_address/24" dev "$host_if"
ip -n "$host_ns" link set "$host_if" up
ip -n "$host_ns" link set lo up
# The limited broadcast needs a route; inside this namespace it goes to the veth.
ip -n "$host_ns" route add default dev "$host_if"
for last in 2 3 4; do ip -n "$device_ns" addr add "$net.$last/24" dev "$device_if"; done
ip -n "$device_ns" link set "$device_if" up
ip -n "$device_ns" link set lo up
ip -n "$device_ns" route add default dev "$device_if"

# `ip netns exec` lays /etc/netns/NAME/hosts over /etc/hosts: the host-name
# lookup in the host namespace then yields the veth address.
mkdir -p "/etc/netns/$host_ns"
printf '127.0.0.1 localhost\n%s %s\n' "$host_address" "$(hostname)" > "/etc/netns/$host_ns/hosts"

ip netns exec "$device_ns" "$sim" --tx 1 --rx 2 --base-address "$net.2" \
  --reboot-seconds 1 --install-seconds 1 > "$work/sim.log" 2>&1 &
sim_pid=$!
sleep 1

failures=0
check() {  # check NAME COMMAND...
  local name=$1; shift
  if "$@" > "$work/out" 2> "$work/err"; then
    echo "ok: $name"
  else
    echo "FAILED: $name"; cat "$work/out" "$work/err"; failures=$((failures + 1))
  fi
}
in_host() { ip netns exec "$host_ns" "$@"; }

check "scan lists 1 transmitter and 2 receivers" \
  bash -c "$(printf '%q ' ip netns exec "$host_ns" "$cli" scan --seconds 1 --json) | \
    python3 -c 'import json,sys; d=json.load(sys.stdin); assert len(d[\"tx\"])==1 and len(d[\"rx\"])==2, d'"
check "get transmitter" in_host "$cli" tx get "$net.2"
check "set receiver group" in_host "$cli" rx set "$net.3" group=77
check "receiver reads group back" \
  bash -c "$(printf '%q ' ip netns exec "$host_ns" "$cli" rx get "$net.3" --json) | \
    python3 -c 'import json,sys; d=json.load(sys.stdin); assert d[\"group\"]==77, d'"
head -c 20000 /dev/urandom > "$work/fw.pkg"
check "receiver upgrade" in_host "$cli" rx upgrade "$net.4" "$work/fw.pkg"

if [ "$failures" -ne 0 ]; then
  echo "simulator log:"; cat "$work/sim.log"
  exit 1
fi
echo "real defaults: all checks passed"
