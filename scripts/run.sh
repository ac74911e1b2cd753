#!/usr/bin/env bash
# Builds Tolvik and starts it together with the bundled sample quote server,
# which stops again when the window closes.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
# Tests and benchmarks need the packages only the test command installs.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF
cmake --build build -j"$(nproc)" --target tolvik tolvik-quote-server

./build/tolvik-quote-server --host 127.0.0.1 --port 8407 &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true' EXIT
./build/tolvik
