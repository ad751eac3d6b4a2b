#!/usr/bin/env bash
# The command-line client and the desktop program with no link options at all
# (ports 9001/9002, host address and discovery target chosen by the programs)
# against simulated devices on another host, behind a veth pair, on these
# host layouts:
#   lookup:   the host name resolves to the adapter's address and the adapter
#             has no broadcast address (worked out from its netmask), with
#             default routes on both sides;
#   debian:   the host name resolves to 127.0.1.1, as Debian's /etc/hosts has it;
#   twohomed: two adapters, the AV network without a gateway and a "Wi-Fi"
#             adapter holding the default route, the host name's first
#             address on the Wi-Fi one;
#   nobrd:    one adapter whose address was added without `brd` and no route
#             beyond it, the host name on 127.0.1.1 (as an installer's
#             `ip addr add 10.77.0.1/24 dev eth1` leaves it);
#   nobrd2:   two such adapters, the devices behind the first;
#   outside:  the devices' addresses are outside the host adapter's subnet
#             (a factory default): only the query to 255.255.255.255 through
#             the adapter reaches them, and the scan warns.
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
out_net=10.252.$(( $$ % 200 ))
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
  local layout=$1 brd=() last device_net=$net
  case $layout in
    lookup | nobrd | nobrd2 | outside) ;;
    *) brd=(brd +) ;;
  esac
  [ "$layout" = outside ] && device_net=$out_net
  ip netns add "$host_ns" || skip "cannot create a network namespace here"
  ip netns add "$device_ns" || skip "cannot create a network namespace here"
  ip link add "$host_if" type veth peer name "$device_if" || skip "cannot create a veth pair"
  ip link set "$host_if" netns "$host_ns"
  ip link set "$device_if" netns "$device_ns"
  ip -n "$host_ns" addr add "$host_address/24" "${brd[@]}" dev "$host_if"
  ip -n "$host_ns" link set "$host_if" up
  ip -n "$host_ns" link set lo up
  for last in 2 3 4; do ip -n "$device_ns" addr add "$device_net.$last/24" "${brd[@]}" dev "$device_if"; done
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
    debian | nobrd)
      name_address=127.0.1.1
      ;;
    nobrd2)
      # A second adapter, its address also added without `brd`; nothing
      # answers behind it.
      ip netns add "$wifi_ns"
      ip link add "$wifi_if" type veth peer name "$wifi_peer_if"
      ip link set "$wifi_if" netns "$host_ns"
      ip link set "$wifi_peer_if" netns "$wifi_ns"
      ip -n "$host_ns" addr add "$wifi_address/24" dev "$wifi_if"
      ip -n "$host_ns" link set "$wifi_if" up
      ip -n "$wifi_ns" link set "$wifi_peer_if" up
      name_address=127.0.1.1
      ;;
    outside)
      # A device answers whoever asked, on the link it was asked on.
      ip -n "$device_ns" route add default dev "$device_if"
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
  ip netns exec "$device_ns" "$sim" --tx 1 --rx 2 --base-address "$device_net.2" --verbose \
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
# Every discovery query the devices took asked for replies at ADDRESS.
replies_only_to() {
  grep -q "replies to $1 port" "$work/sim.log" &&
    ! grep "replies to " "$work/sim.log" | grep -v " to $1 port" | grep -q .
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
check "interfaces lists both adapters and loopback" \
  bash -c "out=\$($(printf '%q ' ip netns exec "$host_ns" "$cli" interfaces)) &&
    grep -qx '$host_if $host_address netmask 255.255.255.0 broadcast $net.255: scanned' <<< \"\$out\" &&
    grep -qx '$wifi_if $wifi_address netmask 255.255.255.0 broadcast $wifi_net.255: scanned' <<< \"\$out\" &&
    grep -qx 'lo 127.0.0.1 netmask 255.0.0.0 broadcast none: not scanned (loopback)' <<< \"\$out\" &&
    [ \$(wc -l <<< \"\$out\") -eq 3 ]"
client_cases
check "envelopes carry the AV adapter's address" answers_only_to "$host_address"
check "scan through the Wi-Fi adapter finds nothing" scan_finds 0 0 --interface "$wifi_if"
check "scan through the AV adapter finds the devices" scan_finds 1 2 --interface "$host_if"
check "an unknown adapter is a usage error" \
  bash -c "$(printf '%q ' ip netns exec "$host_ns" "$cli" --interface nosuch0 scan); [ \$? -eq 2 ]"
if [ -n "$gui" ]; then
  first=$(in_host "$cli" interfaces | grep ': scanned$' | head -1 | cut -d' ' -f2)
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

# interfaces_show LINE...: each line is in the client's adapter list.
interfaces_show() {
  local out line
  out=$(in_host "$cli" interfaces) || return 1
  echo "$out"
  for line in "$@"; do grep -qxF "$line" <<< "$out" || return 1; done
}
# The scan finds the devices outside the adapter's subnet and says so.
scan_warns_outside() {
  in_host "$cli" scan --seconds 1 > "$work/scan.out" 2> "$work/scan.err"
  cat "$work/scan.out" "$work/scan.err"
  [ "$(grep -c "^warning: outside-subnet: $out_net\.[234] is outside the subnet of every scanned adapter ($host_if $host_address/24); .* add an address in its subnet to $host_if, e.g. $out_net.250/24" "$work/scan.err")" -eq 3 ]
}

desktop_warns_outside() {
  desktop_finds 1 2 "$host_address" &&
    [ "$(grep -c "^warning: $out_net\.[234] is outside the subnet" "$work/gui.out")" -eq 3 ]
}

layout=nobrd
setup nobrd
check "interfaces: broadcast worked out, scanned" \
  interfaces_show "$host_if $host_address netmask 255.255.255.0 broadcast $net.255 (worked out): scanned"
client_cases
check "envelopes carry the adapter's address, never a loopback one" answers_only_to "$host_address"
if [ -n "$gui" ]; then
  rm -rf "$work/config"
  check "desktop program lists the devices" desktop_finds 1 2 "$host_address"
fi
teardown

layout=nobrd2
setup nobrd2
check "interfaces: both broadcasts worked out, both scanned" \
  interfaces_show "$host_if $host_address netmask 255.255.255.0 broadcast $net.255 (worked out): scanned" \
    "$wifi_if $wifi_address netmask 255.255.255.0 broadcast $wifi_net.255 (worked out): scanned"
check "scan lists 1 transmitter and 2 receivers" scan_finds 1 2
check "scan through the second adapter finds nothing" scan_finds 0 0 --interface "$wifi_if"
check "queries carry the AV adapter's address" replies_only_to "$host_address"
teardown

layout=outside
setup outside
check "scan finds the devices outside the subnet through 255.255.255.255" scan_finds 1 2
check "scan warns of each and names an address that would reach it" scan_warns_outside
check "the devices were asked to answer to the adapter's address" replies_only_to "$host_address"
if [ -n "$gui" ]; then
  rm -rf "$work/config"
  check "desktop program lists them with the warning" desktop_warns_outside
fi
teardown

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "real defaults: all checks passed"
