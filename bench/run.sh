#!/usr/bin/env bash
# Builds the library and the benchmark in build/bench and runs the benchmark
# in one JVM; the report (Markdown tables) goes to standard output.
#   bench/run.sh [--quick] [runner options: --passes N --warmup N --units N --thread-units N]
# --quick is a smoke run of a few thousand datagrams (CI runs it so that the
# harness cannot rot); its numbers mean nothing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh libjnr-unixsocket-java

build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DDGRAMLINK_BENCH=ON -DDGRAMLINK_TESTS=OFF >/dev/null
# Jobs as CMAKE_BUILD_PARALLEL_LEVEL says (else Ninja's default), as for every
# other build here.
cmake --build "$build" >/dev/null

# shellcheck disable=SC1091  # bench.env is written by the build (bench/CMakeLists.txt), not kept in the tree
source "$build/bench/bench.env"

# A fixed, pre-touched heap so that page faults and heap growth stay out of
# the timings; no -Xcheck:jni (it checks every JNI call).
jvm_options=(-Xms1g -Xmx1g -XX:+AlwaysPreTouch -XX:+UseParallelGC -Xss2m)
for dir in /usr/lib/x86_64-linux-gnu/jni /usr/lib/jni; do
  [ -d "$dir" ] && jvm_options+=("-Djava.library.path=$dir") && break
done

exec "$BENCH_JAVA" "${jvm_options[@]}" -cp "$BENCH_CLASSPATH" \
  -Ddgramlink.library="$BENCH_LIBRARY" -Ddgramlink.bench.library="$BENCH_NATIVES" \
  io.velmora.tolvik.agent.ulp.bench.Bench "$@"
