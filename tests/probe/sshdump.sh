#!/usr/bin/env bash
# Remote live capture through Wireshark's own SSH remote capture, for real
# and on loopback only: an sshd of this test's own (its config, host key and
# client key in a temporary folder, 127.0.0.1 at a free port) stands for the
# agent's host, and Wireshark's sshdump runs the remote capture command
#   java -jar dgramlink-probe.jar listen --uds PATH --pcap - --output FILE
# there, with a temporary HOME (sshdump reads ~/.ssh/config) and no ssh agent.
#   - sshdump into a file, stopped by SIGTERM and by SIGKILL: every datagram
#     sent meanwhile is in the capture, and tshark decodes it with the jar's
#     dissector; the remote listener is gone and its socket file removed;
#   - tshark -i sshdump (the extcap run by tshark, as Wireshark runs it) with
#     -c: it decodes live and, once it stops, the same holds;
#   - a remote start that fails (a --uds in a missing directory) reaches
#     sshdump's standard error.
# The sshd is stopped by its PID.
#   tests/probe/sshdump.sh [jar]    default dist/dgramlink-probe.jar (scripts/release.sh)
set -euo pipefail
cd "$(dirname "$0")/../.."
jar=$(realpath "${1:-dist/dgramlink-probe.jar}")
[ -f "$jar" ] || { echo "FAIL sshdump test: no $jar: run scripts/release.sh first" >&2; exit 1; }
sshdump=
for candidate in /usr/lib/*/wireshark/extcap/sshdump; do
  [ -x "$candidate" ] && { sshdump=$candidate; break; }
done
[ -n "$sshdump" ] || { echo "FAIL sshdump test: no sshdump (wireshark-common, with tshark)" >&2; exit 1; }
[ -x /usr/sbin/sshd ] || { echo "FAIL sshdump test: no /usr/sbin/sshd: bash scripts/install-deps.sh installs openssh-server" >&2; exit 1; }

work=$(mktemp -d /tmp/dgramlink-sshdump.XXXXXX)
sshd_pid=
stop_sshd() {
  [ -n "$sshd_pid" ] || return 0
  kill "$sshd_pid" 2>/dev/null || true
  wait "$sshd_pid" 2>/dev/null || true
  sshd_pid=
}
trap 'stop_sshd; rm -rf "$work"' EXIT
status=0
pass() { echo "ok   sshdump, $1"; }
fail() { echo "FAIL sshdump, $1"; status=1; }

# The sshd: its own keys, config and log; the privilege separation directory it needs.
mkdir -p "$work/home/.ssh" "$work/remote"
ssh-keygen -q -t ed25519 -N '' -C dgramlink-test-host -f "$work/host_key"
ssh-keygen -q -t ed25519 -N '' -C dgramlink-test-client -f "$work/client_key"
cp "$work/client_key.pub" "$work/authorized_keys"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
user=$(id -un)
cat >"$work/sshd_config" <<EOF
ListenAddress 127.0.0.1
Port $port
HostKey $work/host_key
AuthorizedKeysFile $work/authorized_keys
PidFile none
StrictModes no
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
AllowUsers $user
EOF
# The host's key, known under the test's HOME, in case the client checks it.
echo "[127.0.0.1]:$port $(cut -d' ' -f1-2 "$work/host_key.pub")" >"$work/home/.ssh/known_hosts"
[ -d /run/sshd ] || mkdir -p /run/sshd
/usr/sbin/sshd -D -f "$work/sshd_config" -E "$work/sshd.log" &
sshd_pid=$!
waited=0
until python3 -c 'import socket, sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1)' "$port" 2>/dev/null; do
  if ! kill -0 "$sshd_pid" 2>/dev/null || [ "$waited" -ge 100 ]; then
    echo "FAIL sshdump: sshd did not start: $(cat "$work/sshd.log")"
    exit 1
  fi
  sleep 0.1
  waited=$((waited + 1))
done

sock=$work/remote/agent.sock
remote_command="java -jar $jar listen --uds $sock --pcap - --output $work/remote/records"
client=(env -u SSH_AUTH_SOCK HOME="$work/home" TMPDIR="$work")
ssh_options=(--remote-host 127.0.0.1 --remote-port "$port" --remote-username "$user" --sshkey "$work/client_key")

await_socket() {  # waits for the remote listener's socket file
  local waited=0
  while [ ! -S "$sock" ] && [ "$waited" -lt 300 ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
  [ -S "$sock" ]
}
# After the capture stopped: no listener of this test's socket path, no socket file (within 5 s).
check_gone() {
  local what=$1 waited=0 left
  while { pgrep -f -- "--uds $sock" >/dev/null || [ -e "$sock" ]; } && [ "$waited" -lt 50 ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
  left=$(pgrep -f -- "--uds $sock" || true)
  if [ -z "$left" ] && [ ! -e "$sock" ]; then
    pass "$what: the remote listener is gone and its socket file removed ($((waited * 100)) ms after)"
  else
    fail "$what: left behind: processes '$left', socket file $(ls -l "$sock" 2>&1)"
    for pid in $left; do kill "$pid" 2>/dev/null || true; done
  fi
}
send() {  # send TEXT...: one ULP packet each, to the remote listener
  local text
  for text in "$@"; do
    java -jar "$jar" send-ulp --to "$sock" --text "$text" >"$work/send.out" 2>&1 || fail "send-ulp: $(cat "$work/send.out")"
  done
}
# decoded FILE: each packet's signature and payload length, as tshark gives them with the jar's dissector.
decoded() {
  tshark -n -X lua_script:"$work/dgramlink.lua" -r "$1" -T fields -e dgramlink-ulp.signature \
    -e dgramlink-ulp.payload_length 2>"$work/tshark.err" | tr '\t\n' ': '
}
java -jar "$jar" dissector >"$work/dgramlink.lua"

for signal in TERM KILL; do
  rm -f "$work/remote/records" "$work/capture.pcapng"
  "${client[@]}" "$sshdump" --extcap-interface=sshdump --capture --fifo "$work/capture.pcapng" "${ssh_options[@]}" \
    --remote-capture-command "$remote_command" >"$work/sshdump.out" 2>"$work/sshdump.err" &
  capture=$!
  if ! await_socket; then
    fail "SIG$signal: the remote listener did not bind: $(cat "$work/sshdump.err")"
    kill "$capture" 2>/dev/null || true
    wait "$capture" 2>/dev/null || true
    continue
  fi
  send "first" "second, over ssh"
  # The records file shows when the remote listener has taken both; then the capture has them too.
  waited=0
  while [ "$(wc -l <"$work/remote/records")" -lt 2 ] && [ "$waited" -lt 100 ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
  sleep 0.3
  kill "-$signal" "$capture"
  wait "$capture" 2>/dev/null || true
  got=$(decoded "$work/capture.pcapng")
  if [ "$got" = "dgramlink-probe:5 dgramlink-probe:16 " ]; then
    pass "SIG$signal: the capture sshdump wrote holds both datagrams, decoded by tshark: $got"
  else
    fail "SIG$signal: tshark decoded '$got': $(cat "$work/tshark.err"); sshdump: $(cat "$work/sshdump.err")"
  fi
  check_gone "SIG$signal"
done

# tshark runs sshdump itself, as Wireshark does, and decodes as it captures; -c 2 stops it.
rm -f "$work/remote/records"
"${client[@]}" tshark -n -X lua_script:"$work/dgramlink.lua" -i sshdump \
  -o extcap.sshdump.remotehost:127.0.0.1 -o "extcap.sshdump.remoteport:$port" \
  -o "extcap.sshdump.remoteusername:$user" -o "extcap.sshdump.sshkey:$work/client_key" \
  -o extcap.sshdump.remotecapturecommandselect:other -o "extcap.sshdump.remotecapturecommand:$remote_command" \
  -c 2 -T fields -e dgramlink-ulp.signature -e dgramlink-ulp.payload_length >"$work/live.out" 2>"$work/live.err" &
live=$!
if await_socket; then
  send "live one" "live two"
  waited=0
  while kill -0 "$live" 2>/dev/null && [ "$waited" -lt 300 ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
  kill "$live" 2>/dev/null || true
  wait "$live" 2>/dev/null || true
  got=$(tr '\t\n' ': ' <"$work/live.out")
  if [ "$got" = "dgramlink-probe:8 dgramlink-probe:8 " ]; then
    pass "tshark -i sshdump -c 2: decoded live: $got"
  else
    fail "tshark -i sshdump -c 2: decoded '$got': $(cat "$work/live.err")"
  fi
  check_gone "tshark -i sshdump -c 2"
else
  fail "tshark -i sshdump: the remote listener did not bind: $(cat "$work/live.err")"
  kill "$live" 2>/dev/null || true
  wait "$live" 2>/dev/null || true
fi

# A remote start that fails reaches sshdump's standard error.
code=0
"${client[@]}" timeout 60 "$sshdump" --extcap-interface=sshdump --capture --fifo "$work/failed.pcapng" "${ssh_options[@]}" \
  --remote-capture-command "java -jar $jar listen --uds $work/missing/agent.sock --pcap - --output $work/remote/failed" \
  >"$work/sshdump.out" 2>"$work/sshdump.err" || code=$?
if grep -q "dgramlink-probe listen: cannot listen on $work/missing/agent.sock" "$work/sshdump.err" && [ "$code" -ne 124 ]; then
  pass "a failed remote start: sshdump exited $code with listen's own line on its standard error"
else
  fail "a failed remote start: sshdump exited $code, standard error: $(cat "$work/sshdump.err")"
fi

stop_sshd
exit $status
