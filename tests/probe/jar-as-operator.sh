#!/usr/bin/env bash
# dist/dgramlink-probe.jar as an operator uses it: the jar alone, copied into
# an empty directory that the user cannot write, run with `java -jar` as an
# unprivileged user (nobody) in each target's JVM that runs here: the host's,
# and each Linux cross target's own JVM under qemu. In each: --version names
# the manifest's version and commit and the JVM's target; listen takes a ULP
# packet, a refused ULP datagram (EPROTO by the target's own name) and a
# gpperfmon packet sent by send-ulp and send-gpperfmon from the same jar,
# exits 0 and removes its socket file; and nothing of the jar's stays in the
# temporary directory. Then tshark decodes a capture of the jar's listen with
# the dissector the jar writes out. Then a jar that lacks this platform's files stops
# with one line and exit 2, having created nothing.
#   tests/probe/jar-as-operator.sh [dist dir]    default dist (scripts/release.sh makes it)
set -euo pipefail
cd "$(dirname "$0")/../.."
# shellcheck source=scripts/targets.sh
. scripts/targets.sh
dist=$(cd "${1:-dist}" && pwd)
jar=$dist/dgramlink-probe.jar
[ -f "$jar" ] || { echo "FAIL probe jar test: no $jar: run scripts/release.sh first" >&2; exit 1; }
user=nobody
group=$(id -gn "$user")
work=$(mktemp -d /tmp/dgramlink-probe-jar.XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
mkdir "$work/empty"
cp "$jar" "$work/empty/"
chmod 755 "$work/empty"
chmod 644 "$work/empty/dgramlink-probe.jar"
read -r version commit < <(python3 -c '
import json, sys
jar = [a for a in json.load(open(sys.argv[1]))["artefacts"] if a["file"] == "dgramlink-probe.jar"][0]
print(jar["version"], jar["commit"])' "$dist/manifest.json")

# as_user <command...>: as nobody, in the jar's directory, with a home it cannot write.
as_user() {
  (cd "$work/empty" && setpriv --reuid="$user" --regid="$group" --clear-groups \
    env -i PATH=/usr/bin:/bin HOME=/nonexistent LANG=C.UTF-8 "$@")
}
leftovers() { find /tmp -maxdepth 1 -user "$user" -name 'dgramlink-probe-*' | sort; }

status=0 host_target=
pass() { echo "ok   probe jar, $1"; }
fail() { echo "FAIL probe jar, $1"; status=1; }

# run_in <what> <target> <java command...>
run_in() {
  local what=$1 target=$2
  shift 2
  local java=("$@") dir=$work/$target before
  mkdir -p "$dir"
  chown "$user:$group" "$dir"
  before=$(leftovers)
  echo "==> $what"
  local expected="dgramlink-probe $version (commit $commit), library $target"
  local got
  got=$(as_user "${java[@]}" -jar dgramlink-probe.jar --version 2>"$dir/version.err") || true
  if [ "$got" = "$expected" ] && [ ! -s "$dir/version.err" ]; then pass "$what: --version: $got"
  else fail "$what: --version gave '$got' (expected '$expected'), standard error: $(cat "$dir/version.err")"; fi

  as_user "${java[@]}" -jar dgramlink-probe.jar listen --json --uds "$dir/agent.sock" --udp 127.0.0.1:0 \
    --count 3 --seconds 150 >"$dir/listen.out" 2>"$dir/listen.err" &
  local listener=$! port='' waited=0
  while [ -z "$port" ] && [ "$waited" -lt 1200 ] && kill -0 "$listener" 2>/dev/null; do
    port=$(sed -n 's/.*"udpPort":\([0-9]*\).*/\1/p' "$dir/listen.out" 2>/dev/null || true)
    [ -n "$port" ] || { sleep 0.1; waited=$((waited + 1)); }
  done
  if [ -z "$port" ]; then
    fail "$what: listen did not start: $(cat "$dir/listen.err")"
    kill "$listener" 2>/dev/null || true
    wait "$listener" 2>/dev/null || true
    return
  fi
  as_user "${java[@]}" -jar dgramlink-probe.jar send-ulp --to "$dir/agent.sock" --text "from the jar" \
    >"$dir/send-ulp.out" 2>&1 || fail "$what: send-ulp: $(cat "$dir/send-ulp.out")"
  as_user "${java[@]}" -jar dgramlink-probe.jar send-ulp --to "$dir/agent.sock" --header-count 0 --header-sequence 1 \
    >"$dir/send-bad.out" 2>&1 || fail "$what: send-ulp --header-count 0 --header-sequence 1: $(cat "$dir/send-bad.out")"
  as_user "${java[@]}" -jar dgramlink-probe.jar send-gpperfmon --to "127.0.0.1:$port" --tmid 7 --ccnt -70000 \
    >"$dir/send-gp.out" 2>&1 || fail "$what: send-gpperfmon: $(cat "$dir/send-gp.out")"
  local code=0
  wait "$listener" || code=$?
  if python3 - "$dir/listen.out" <<'PY'
import json, sys
records = [json.loads(line) for line in open(sys.argv[1])]
kinds = {r.get("kind"): r for r in records if "kind" in r}
ulp, bad, gp = kinds.get("ulp"), kinds.get("ulp-error"), kinds.get("gpperfmon")
assert ulp and ulp["payloadText"] == "from the jar" and ulp["socket"] == "uds", records
assert bad and bad["error"] == "EPROTO" and bad["errno"] == 71, records
assert gp and gp["tmid"] == 7 and gp["ccnt"] == -70000 and gp["bytes"] == 352, records
assert records[0]["library"].startswith("jar:jni/dgramlink_"), records[0]
PY
  then pass "$what: listen took the ULP packet, the refused datagram (EPROTO) and the gpperfmon packet"
  else fail "$what: listen's records: $(cat "$dir/listen.out") $(cat "$dir/listen.err")"; fi
  if [ "$code" -eq 0 ]; then pass "$what: listen exited 0"; else fail "$what: listen exited $code: $(cat "$dir/listen.err")"; fi
  if [ ! -e "$dir/agent.sock" ]; then pass "$what: the socket file is removed"; else fail "$what: $dir/agent.sock is left"; fi
  if [ "$(leftovers)" = "$before" ]; then pass "$what: nothing left in /tmp"; else fail "$what: left in /tmp: $(leftovers)"; fi
}

for name in $(target_names); do
  if ! python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).getinfo(sys.argv[2])' \
    "$jar" "jni/dgramlink_$name.so" 2>/dev/null; then
    echo "==> skipping $name: the jar has no library for it"
    continue
  fi
  jvm=$(target_fact "$name" jvm)
  emulator=$(target_fact "$name" emulator)
  if [ "$jvm" = host ]; then
    host_target=$name
    run_in "$name (the host's JVM)" "$name" java
  elif [ "$jvm" != - ] && [ "$emulator" != - ]; then
    # The JVM inside the target's private root, under its emulator.
    root=$(target_setup "$name" | tail -n 1)
    triplet=$(target_fact "$name" triplet)
    run_in "$name (its own JVM under $emulator)" "$name" \
      "$(command -v "$emulator")" -L "$root" -E "LD_LIBRARY_PATH=$root/lib/$triplet:$root/usr/lib/$triplet" \
      "$root/$jvm/bin/java" -XX:+UseSerialGC -XX:TieredStopAtLevel=1
  else
    echo "==> $name: not run here (no $name JVM on this machine)"
  fi
done

[ -n "$host_target" ] || { echo "FAIL probe jar test: the jar has no library for this machine"; exit 1; }

# The jar alone decodes a capture: listen --pcap, then the dissector the jar
# writes out (dgramlink-probe dissector), read by tshark as nobody in a
# directory that holds nothing but the capture and that file.
decode=$work/decode
mkdir "$decode"
chown "$user:$group" "$decode"
as_user java -jar dgramlink-probe.jar listen --uds "$decode/agent.sock" --pcap "$decode/capture.pcapng" \
  --output "$decode/records" --count 1 --seconds 60 2>"$decode/listen.err" &
listener=$! waited=0
while [ ! -S "$decode/agent.sock" ] && [ "$waited" -lt 600 ] && kill -0 "$listener" 2>/dev/null; do
  sleep 0.1
  waited=$((waited + 1))
done
as_user java -jar dgramlink-probe.jar send-ulp --to "$decode/agent.sock" --text "decoded from the jar alone" \
  >"$decode/send.out" 2>&1 || fail "dissector: send-ulp: $(cat "$decode/send.out")"
wait "$listener" || fail "dissector: listen --pcap: $(cat "$decode/listen.err")"
as_user java -jar dgramlink-probe.jar dissector >"$work/dgramlink.lua" 2>"$work/dissector.err" || true
install -m 644 -o "$user" "$work/dgramlink.lua" "$decode/dgramlink.lua"
rm "$decode/records" "$decode/listen.err" "$decode/send.out"
decoded=$(cd "$decode" && setpriv --reuid="$user" --regid="$group" --clear-groups \
  env -i PATH=/usr/bin:/bin HOME="$decode" tshark -n -X lua_script:dgramlink.lua -r capture.pcapng -T fields \
  -e dgramlink-ulp.signature -e dgramlink-ulp.payload 2>"$work/tshark.err" | tr -d :) || true
if [ "$decoded" = "dgramlink-probe	$(printf 'decoded from the jar alone' | od -An -tx1 | tr -d ' \n')" ] &&
  [ ! -s "$work/tshark.err" ] && [ ! -s "$work/dissector.err" ] && [ "$(find "$decode" -mindepth 1 -printf '%f\n' | sort | tr '\n' ' ')" = "capture.pcapng dgramlink.lua " ]; then
  pass "dissector: tshark decodes listen's capture with the file the jar wrote out: $decoded"
else
  fail "dissector: tshark gave '$decoded'; tshark: $(cat "$work/tshark.err"); dissector: $(cat "$work/dissector.err")"
fi

# A jar without this platform's files (as on a platform that was never
# shipped): one line naming the platform and what the jar holds, exit 2.
python3 - "$jar" "$work/empty/lacking.jar" "$host_target" <<'PY'
import sys, zipfile
source, out, target = sys.argv[1:]
with zipfile.ZipFile(source) as a, zipfile.ZipFile(out, "w") as b:
    for info in a.infolist():
        data = a.read(info)
        if target in info.filename:
            continue
        if info.filename == "dgramlink-probe/targets":
            data = "".join(l + "\n" for l in data.decode().split() if l != target).encode()
        b.writestr(info, data)
PY
chmod 644 "$work/empty/lacking.jar"
for command in "--version" "listen --uds $work/$host_target/lacking.sock"; do
  code=0
  # shellcheck disable=SC2086  # the command's words on purpose
  as_user java -jar lacking.jar $command >"$work/lacking.out" 2>"$work/lacking.err" || code=$?
  if [ "$code" -eq 2 ] && [ ! -s "$work/lacking.out" ] && [ "$(wc -l <"$work/lacking.err")" -eq 1 ] &&
    grep -q "^dgramlink-probe: this jar holds no library for Linux on amd64 (it holds " "$work/lacking.err" &&
    [ ! -e "$work/$host_target/lacking.sock" ]; then
    pass "without this platform's files, $command: exit 2, $(cat "$work/lacking.err")"
  else
    fail "without this platform's files, $command: exit $code, out: $(cat "$work/lacking.out") err: $(cat "$work/lacking.err")"
  fi
done
exit $status
