#!/usr/bin/env bash
# Every command of dgramlink-probe, run by the given probe command, prints no
# line starting "WARNING" on standard error: JDK 24 and later print four of
# them when code without native access loads a library, as the probe does
# (bin/dgramlink-probe passes --enable-native-access=ALL-UNNAMED, the jar's
# manifest carries Enable-Native-Access), and -Xcheck:jni prints its own
# with "WARNING in native method". Each command runs far enough to load what
# it loads: send-ulp feeds listen, which writes a capture; send-number and
# replay (of that capture) send to a UNIX-domain socket a small Python peer
# holds.
#   tests/probe/no-warning.sh <probe command...>
# e.g. bin/dgramlink-probe (DGRAMLINK_JAVA names the JVM), or
# JDK/bin/java -Xcheck:jni -jar dist/dgramlink-probe.jar.
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: tests/probe/no-warning.sh <probe command...>" >&2; exit 2; }
probe=("$@")
work=$(mktemp -d /tmp/dgramlink-no-warning.XXXXXX)
peer=
trap 'if [ -n "$peer" ]; then kill "$peer" 2>/dev/null || true; fi; rm -rf "$work"' EXIT

# A bound UNIX-domain datagram socket, as an agent's: the senders refuse a
# path that no live process holds.
python3 -c '
import socket, sys, time
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind(sys.argv[1])
time.sleep(300)' "$work/peer.sock" &
peer=$!
for _ in $(seq 100); do [ -S "$work/peer.sock" ] && break; sleep 0.05; done

status=0 rows=0
# judge <exit status> <command line>: the run's exit status must be 0, and
# its standard error ($work/<row>.err) hold no WARNING line.
judge() {
  local code=$1 err=$work/$rows.err
  shift
  if [ "$code" -ne 0 ]; then
    echo "FAIL ${*//$work/DIR}: exit status $code, standard error:"
    cat "$err"
    status=1
  elif grep -q '^WARNING' "$err"; then
    echo "FAIL ${*//$work/DIR}: the JVM warned:"
    grep '^WARNING' "$err"
    status=1
  else
    echo "ok   ${*//$work/DIR}: no WARNING"
  fi
}
# run <command line>: the probe with these words, to its end.
run() {
  local code=0
  rows=$((rows + 1))
  "${probe[@]}" "$@" >"$work/$rows.out" 2>"$work/$rows.err" || code=$?
  judge "$code" "$@"
}

run --version
run --help
run help listen
run demo
# listen, with a capture for replay: one ULP packet from send-ulp.
rows=$((rows + 1))
listen=(listen --uds "$work/listen.sock" --udp 127.0.0.1:0 --pcap "$work/capture.pcapng" --count 1 --seconds 60)
"${probe[@]}" "${listen[@]}" >"$work/$rows.out" 2>"$work/$rows.err" &
listener=$! listener_row=$rows
for _ in $(seq 600); do [ -S "$work/listen.sock" ] && break; sleep 0.05; done
run send-ulp --to "$work/listen.sock" --text "no warning"
code=0
wait "$listener" || code=$?
rows=$listener_row judge "$code" "${listen[@]}"
run send-number --to "$work/peer.sock" 4242
run send-gpperfmon --to 127.0.0.1:9
run replay "$work/capture.pcapng" --to "$work/peer.sock"
exit $status
