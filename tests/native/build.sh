#!/bin/sh
# Builds and runs the standalone checks of the flow code and of the no-split
# event queue (no R needed).
#   sh tests/native/build.sh            # with AddressSanitizer and UBSan
#   SANITIZE= sh tests/native/build.sh  # plain build
set -e
here=$(cd "$(dirname "$0")" && pwd)
src="$here/../../src"
out=${TMPDIR:-/tmp}/kelto-flow-harness
SANITIZE=${SANITIZE-"-fsanitize=address,undefined -fno-omit-frame-pointer"}
${CXX:-g++} -std=c++17 -O1 -g -Wall -Wextra -ffp-contract=off $SANITIZE \
  -I"$src" "$here/flow_harness.cpp" "$here/host_stub.cpp" \
  "$src/flow/main_graph.cpp" "$src/flow/max_flow.cpp" "$src/flow/parametric.cpp" \
  -o "$out"
"$out" "$@"
${CXX:-g++} -std=c++17 -O1 -g -Wall -Wextra -ffp-contract=off $SANITIZE \
  -I"$src" "$here/queue_check.cpp" "$src/nosplit/event_queue.cpp" \
  -o "$out-queue"
"$out-queue"
