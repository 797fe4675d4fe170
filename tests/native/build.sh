#!/bin/sh
# Builds and runs the standalone checks of the flow code and of the no-split
# event queue (no R needed). Exits non-zero when a check fails, or when a
# sanitizer finds a fault.
#   sh tests/native/build.sh            # with AddressSanitizer and UBSan
#   SANITIZE= sh tests/native/build.sh  # plain build
#   CXX=clang++ sh tests/native/build.sh
# With the sanitizers on, a compiler that cannot build and run a program under
# them (one without their run-time libraries) says so and runs the checks
# without them.
set -e
here=$(cd "$(dirname "$0")" && pwd)
src="$here/../../src"
CXX=${CXX:-g++}
SANITIZE=${SANITIZE-"-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"}
plain="-std=c++17 -O1 -g -Wall -Wextra -ffp-contract=off"
flags="$plain $SANITIZE"
out=$(mktemp -d "${TMPDIR:-/tmp}/kelto-native-XXXXXX")
trap 'rm -rf "$out"' EXIT

if [ -n "$SANITIZE" ]; then
  printf 'int main() { return 0; }\n' > "$out/probe.cpp"
  if ! $CXX $flags "$out/probe.cpp" -o "$out/probe" > "$out/probe.log" 2>&1 ||
     ! "$out/probe" >> "$out/probe.log" 2>&1; then
    echo "native checks without sanitizers: $CXX cannot build and run a program with $SANITIZE:"
    sed 's/^/  /' "$out/probe.log" | head -5
    flags=$plain
  fi
fi

# Every translation unit at once; the harness alone takes most of the time.
pids=""
for unit in "$here/flow_harness.cpp" "$here/host_stub.cpp" \
    "$here/queue_check.cpp" "$src/flow/main_graph.cpp" \
    "$src/flow/max_flow.cpp" "$src/flow/parametric.cpp" \
    "$src/nosplit/event_queue.cpp"; do
  $CXX $flags -I"$src" -c "$unit" -o "$out/$(basename "$unit" .cpp).o" &
  pids="$pids $!"
done
built=true
for pid in $pids; do
  wait "$pid" || built=false
done
$built || { echo "native checks: compilation failed" >&2; exit 1; }

cd "$out"
$CXX $flags flow_harness.o host_stub.o main_graph.o max_flow.o parametric.o \
  -o flow_harness
$CXX $flags queue_check.o event_queue.o -o queue_check
./flow_harness
./queue_check
