#!/usr/bin/env bash
# The command-line client and the desktop program with no link options at all
# (ports 9001/9002, host address and discovery target chosen by the programs)
# against simulated devices on another host, behind a veth pair, on three
# host layouts:
#   lookup:   the host name resolves to the adapter's address and the adapter
#             has no broadcast address (discovery falls back to
#             255.255.255.255 and the looked-up address);
#   debian:   the host name resolves to 127.0.1.1, as Debian's /etc/hosts has it;
#   twohomed: two adapters, the AV network without a gateway and a "Wi-Fi"
#             adapter holding the default route, the host name's first
#             address on the Wi-Fi one.
# Every host is a network namespace made here, so no broadcast leaves them.
# Exit 77 (skipped) without root or `ip netns`.
set -uo pipefail
cli=$1
sim=$2
gui=${3:-}

skip() { echo "SKIPPED: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root to create network namespaces"
command -v ip >/dev/null || skip "ip (iproute2) is not installed"

tag=z$$
host_ns=${tag}h
device_ns=${tag}d
wifi_ns=${tag}w
host_if=${tag}a
device_if=${tag}b
wifi_if=${tag}c
wifi_peer_if=${tag}e
net=10.250.$(( $$ % 200 ))
wifi_net=10.251.$(( $$ % 200 ))
host_address=$net.1
wifi_address=$wifi_net.1
work=$(mktemp -d)
sim_pid=
failures=0

teardown() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null
    wait "$sim_pid" 2>/dev/null
    sim_pid=
  fi
  ip netns delete "$host_ns" 2>/dev/null
  ip netns delete "$device_ns" 2>/dev/null
  ip netns delete "$wifi_ns" 2>/dev/null
  rm -rf "/etc/netns/$host_ns"
}
cleanup() { teardown; rm -rf "$work"; }
trap cleanup EXIT
# A time-out (ctest, timeout) ends the script through the same clean-up.
trap "exit 1" TERM INT

# setup LAYOUT: the host and device namespaces, the simulator started.
setup() {
  local layout=$1 brd=() last
  [ "$layout" = lookup ] || brd=(brd +)
  ip netns add "$host_ns" || skip "cannot create a network namespace here"
  ip netns add "$device_ns" || skip "cannot create a network namespace here"
  ip link add "$host_if" type veth peer name "$device_if" || skip "cannot create a veth pair"
  ip link set "$host_if" netns "$host_ns"
  ip link set "$device_if" netns "$device_ns"
  ip -n "$host_ns" addr add "$host_address/24" "${brd[@]}" dev "$host_if"
  ip -n "$host_ns" link set "$host_if" up
  ip -n "$host_ns" link set lo up
  for last in 2 3 4; do ip -n "$device_ns" addr add "$net.$last/24" "${brd[@]}" dev "$device_if"; done
  ip -n "$device_ns" link set "$device_if" up
  ip -n "$device_ns" link set lo up

  local name_address=$host_address
  case $layout in
    lookup)
      # The limited broadcast needs a route; inside this namespace it goes to
      # the veth.
      ip -n "$host_ns" route add default dev "$host_if"
      ip -n "$device_ns" route add default dev "$device_if"
      ;;
    debian)
      name_address=127.0.1.1
      ;;
    twohomed)
      # The devices know only their own subnet: an answer to the Wi-Fi
      # address goes nowhere.
      ip netns add "$wifi_ns"
      ip link add "$wifi_if" type veth peer name "$wifi_peer_if"
      ip link set "$wifi_if" netns "$host_ns"
      ip link set "$wifi_peer_if" netns "$wifi_ns"
      ip -n "$host_ns" addr add "$wifi_address/24" brd + dev "$wifi_if"
      ip -n "$host_ns" link set "$wifi_if" up
      ip -n "$wifi_ns" addr add "$wifi_net.254/24" brd + dev "$wifi_peer_if"
      ip -n "$wifi_ns" link set "$wifi_peer_if" up
      ip -n "$host_ns" route add default via "$wifi_net.254"
      name_address=$wifi_address
      ;;
  esac
  # `ip netns exec` lays /etc/netns/NAME/hosts over /etc/hosts.
  mkdir -p "/etc/netns/$host_ns"
  printf '127.0.0.1 localhost\n%s %s\n' "$name_address" "$(hostname)" > "/etc/netns/$host_ns/hosts"

  : > "$work/sim.log"
  ip netns exec "$device_ns" "$sim" --tx 1 --rx 2 --base-address "$net.2" --verbose \
    --reboot-seconds 1 --install-seconds 1 > "$work/sim.log" 2>&1 &
  sim_pid=$!
  sleep 1
}

check() {  # check NAME COMMAND...
  local name=$1; shift
  if "$@" > "$work/out" 2> "$work/err"; then
    echo "ok: $layout: $name"
  else
    echo "FAILED: $layout: $name"; cat "$work/out" "$work/err"; failures=$((failures + 1))
    echo "simulator log:"; cat "$work/sim.log"
  fi
}
in_host() { ip netns exec "$host_ns" "$@"; }
# Every request the devices took told them to answer to ADDRESS, and some did.
answers_only_to() {
  grep -q "answer to $1 port" "$work/sim.log" &&
    ! grep "answer to \|replies to " "$work/sim.log" | grep -v " to $1 port" | grep -q .
}
scan_finds() {  # scan_finds TX RX [LINK OPTIONS...]
  local tx=$1 rx=$2; shift 2
  ip netns exec "$host_ns" "$cli" "$@" scan --seconds 1 --json |
    python3 -c "import json,sys; d=json.load(sys.stdin); assert len(d['tx'])==$tx and len(d['rx'])==$rx, d"
}
# The desktop program scans (5 s, its default) and reports what it found;
# ADDRESS is the one its title must show.
desktop_finds() {  # desktop_finds TX RX ADDRESS [OPTIONS...]
  local tx=$1 rx=$2 address=$3; shift 3
  in_host env QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$work/config" \
    timeout 120 "$gui" "$@" --start-scan --print-scan --escape-after 90000 > "$work/gui.out" || return 1
  cat "$work/gui.out"
  grep -qx "Zentrel tool 2.0 - System IP($address)" "$work/gui.out" &&
    [ "$(grep -c '^tx ' "$work/gui.out")" -eq "$tx" ] && [ "$(grep -c '^rx ' "$work/gui.out")" -eq "$rx" ]
}

client_cases() {
  check "scan lists 1 transmitter and 2 receivers" scan_finds 1 2
  check "get transmitter" in_host "$cli" tx get "$net.2"
  check "set receiver group" in_host "$cli" rx set "$net.3" group=77
  check "receiver reads group back" \
    bash -c "$(printf '%q ' ip netns exec "$host_ns" "$cli" rx get "$net.3" --json) | \
      python3 -c 'import json,sys; d=json.load(sys.stdin); assert d[\"group\"]==77, d'"
}

layout=lookup
setup lookup
client_cases
head -c 20000 /dev/urandom > "$work/fw.pkg"
check "receiver upgrade" in_host "$cli" rx upgrade "$net.4" "$work/fw.pkg"
check "envelopes carry the looked-up address" answers_only_to "$host_address"
teardown

layout=debian
setup debian
client_cases
check "envelopes carry the adapter's address, never 127.0.1.1" answers_only_to "$host_address"
if [ -n "$gui" ]; then
  rm -rf "$work/config"
  check "desktop program lists the devices" desktop_finds 1 2 "$host_address"
fi
teardown

layout=twohomed
setup twohomed
check "interfaces lists both adapters" \
  bash -c "out=\$($(printf '%q ' ip netns exec "$host_ns" "$cli" interfaces)) &&
    grep -qx '$host_if $host_address $net.255' <<< \"\$out\" &&
    grep -qx '$wifi_if $wifi_address $wifi_net.255' <<< \"\$out\" && [ \$(wc -l <<< \"\$out\") -eq 2 ]"
client_cases
check "envelopes carry the AV adapter's address" answers_only_to "$host_address"
check "scan through the Wi-Fi adapter finds nothing" scan_finds 0 0 --interface "$wifi_if"
check "scan through the AV adapter finds the devices" scan_finds 1 2 --interface "$host_if"
check "an unknown adapter is a usage error" \
  bash -c "$(printf '%q ' ip netns exec "$host_ns" "$cli" --interface nosuch0 scan); [ \$? -eq 2 ]"
if [ -n "$gui" ]; then
  first=$(in_host "$cli" interfaces | head -1 | cut -d' ' -f2)
  rm -rf "$work/config"
  check "desktop program lists the devices" desktop_finds 1 2 "$first"
  # The choice remembered from an earlier run: the Wi-Fi adapter alone.
  mkdir -p "$work/config/Local AppWizard-Generated Applications"
  printf '[scan]\nadapter=%s\n' "$wifi_if" > "$work/config/Local AppWizard-Generated Applications/Zentrel.conf"
  check "desktop program on the remembered Wi-Fi adapter finds nothing" desktop_finds 0 0 "$wifi_address"
  # A host address given wins over the adapter in the title and the envelope
  # (where no device can answer).
  check "desktop program with --host-ip shows it" desktop_finds 0 0 10.9.8.7 --host-ip 10.9.8.7
fi
teardown

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "real defaults: all checks passed"
