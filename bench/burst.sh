#!/usr/bin/env bash
# Measures listen the way an operator meets it, on this machine (not a test:
# the numbers depend on the machine and its load):
#   - bursts: 5,000 gpperfmon packets sent back to back by send-gpperfmon into
#     listen --udp ... --json --output F; per run, the records, the kernel's
#     drops from the summary, and whether the two add up to what was sent;
#   - idle: the CPU time the listener uses over a minute with nothing to read.
#
#   bench/burst.sh [RUNS] [-- MORE LISTEN OPTIONS]
#   BURST_PACKETS   packets per burst (default 5000)
#   IDLE_SECONDS    length of the idle measure (default 60; 0 skips it)
#   DGRAMLINK_PROBE_NO_BUILD and the launcher's other variables apply.
# Exits 1 when a run's records and drops do not add up to what was sent, or
# fewer than 98% of the packets became records.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
probe="$root/bin/dgramlink-probe"
runs=${1:-5}
[ $# -gt 0 ] && shift
[ "${1:-}" = -- ] && shift
packets=${BURST_PACKETS:-5000}
idle=${IDLE_SECONDS:-60}
work=$(mktemp -d "${TMPDIR:-/tmp}/dgramlink-probe-burst.XXXXXX")
listener=
stop_listener() {  # stops the listener, if one runs, with SIGTERM (it prints its summary) and waits for it
  if [ -n "$listener" ]; then
    kill -TERM "$listener" 2>/dev/null || true
    wait "$listener" 2>/dev/null || true
    listener=
  fi
}
trap 'stop_listener; rm -rf "$work"' EXIT

json_field() {  # FILE LINE(first|last) EXPRESSION over the object s
  python3 -c 'import json, sys
lines = open(sys.argv[1]).read().splitlines()
s = json.loads(lines[0] if sys.argv[2] == "first" else lines[-1])
print(eval(sys.argv[3]))' "$@"
}

wait_listening() {  # FILE: true once the listener has written its first line to it
  local _
  for _ in $(seq 300); do [ -s "$1" ] && return 0; sleep 0.1; done
  echo "burst: the listener did not start" >&2
  return 1
}

status=0
for run in $(seq "$runs"); do
  out="$work/run$run.jsonl"
  "$probe" listen --json --udp 127.0.0.1:0 --output "$out" "$@" 2>"$work/err" &
  listener=$!
  wait_listening "$out" || exit 1
  port=$(json_field "$out" first 's["udpPort"]')
  buffer=$(json_field "$out" first 's.get("udpReceiveBuffer", "unknown")')
  "$probe" send-gpperfmon --to "127.0.0.1:$port" --count "$packets" >/dev/null
  # Records stop growing once the burst is taken; then the summary.
  last=-1
  while :; do sleep 0.3; now=$(wc -l <"$out"); [ "$now" = "$last" ] && break; last=$now; done
  stop_listener
  records=$(json_field "$out" last 's["kinds"].get("gpperfmon", {}).get("records", 0)')
  drops=$(json_field "$out" last 's.get("kernelDrops", -1)')
  verdict=ok
  if [ $((records + drops)) -ne "$packets" ]; then verdict="MISMATCH"; status=1; fi
  if [ $((records * 100)) -lt $((packets * 98)) ]; then verdict="$verdict, below 98%"; status=1; fi
  echo "burst $run: $packets sent, $records records, $drops dropped by the kernel ($verdict; receive buffer $buffer bytes)"
done

if [ "$idle" -gt 0 ]; then
  "$probe" listen --uds "$work/idle.sock" --udp 127.0.0.1:0 >/dev/null 2>"$work/err" &
  listener=$!
  sleep 5  # past the JVM's start-up and first compilations
  ticks=$(getconf CLK_TCK)
  cpu() { awk '{print $14 + $15}' "/proc/$listener/stat"; }
  before=$(cpu)
  sleep "$idle"
  after=$(cpu)
  stop_listener
  awk -v t=$((after - before)) -v hz="$ticks" -v s="$idle" \
    'BEGIN { printf "idle: %.2f s of CPU in %d s of listening on both sockets (%.2f%% of a core)\n", t / hz, s, 100 * t / hz / s }'
fi
exit "$status"
