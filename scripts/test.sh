#!/usr/bin/env bash
# Builds Tolvik and runs every test: the full build under a private X server;
# the reader fuzz target for a minute; then the core and network tests again
# under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$jobs"
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir build --output-on-failure -j"$jobs"

# The readers against their plain reference on fuzzed pages.
CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVIK_GUI=OFF -DTOLVIK_BENCH=OFF \
  -DTOLVIK_FUZZ=ON -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
cmake --build build-fuzz -j"$jobs" --target fuzz_reader
corpus=$(mktemp -d)
cp tests/fuzz_seeds/* "$corpus"/
if ./build-fuzz/fuzz_reader -max_total_time="${TOLVIK_FUZZ_SECONDS:-60}" -max_len=4096 -timeout=10 \
     -artifact_prefix=build-fuzz/ "$corpus" > build-fuzz/fuzz.log 2>&1; then
  tail -n 1 build-fuzz/fuzz.log
else
  tail -n 40 build-fuzz/fuzz.log
  echo "fuzz_reader found a difference or a crash; the input is in build-fuzz/" >&2
  exit 1
fi
rm -rf "$corpus"

# The page decoding and both code page conversions against iconv on fuzzed
# bodies and Content-Types.
cmake --build build-fuzz -j"$jobs" --target fuzz_bodytext
body_corpus=$(mktemp -d)
cp tests/fuzz_seeds_body/* "$body_corpus"/
if ./build-fuzz/fuzz_bodytext -max_total_time="${TOLVIK_FUZZ_SECONDS:-30}" -max_len=4096 -timeout=10 \
     -artifact_prefix=build-fuzz/ "$body_corpus" > build-fuzz/fuzz_bodytext.log 2>&1; then
  tail -n 1 build-fuzz/fuzz_bodytext.log
else
  tail -n 40 build-fuzz/fuzz_bodytext.log
  echo "fuzz_bodytext found a difference or a crash; the input is in build-fuzz/" >&2
  exit 1
fi
rm -rf "$body_corpus"

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTOLVIK_GUI=OFF -DTOLVIK_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake --build build-asan -j"$jobs"
ctest --test-dir build-asan --output-on-failure -j"$jobs"
