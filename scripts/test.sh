#!/usr/bin/env bash
# Builds Tolvik and runs every test, in steps:
#   1. the full build, every test under a private X server (and the clipboard
#      test on a Wayland desktop in a headless mutter of its own);
#   2. the fuzz targets, each for half a minute or a minute against its plain
#      reference;
#   3. the full build again under AddressSanitizer and UndefinedBehaviorSanitizer,
#      every test (the GUI ones under a private X server too);
#   4. the worker's tests and the network layer's (the wait, the abort) under
#      ThreadSanitizer.
# Every build treats a compiler warning as an error.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --test
jobs=$(nproc)
xvfb=(xvfb-run -a -s "-screen 0 1280x1024x24")
strict=(-DCMAKE_COMPILE_WARNING_AS_ERROR=ON)

# Scratch space of every step, removed however the script ends.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# --- 1. The full build -------------------------------------------------------
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON "${strict[@]}"
cmake --build build -j"$jobs"
"${xvfb[@]}" ctest --test-dir build --output-on-failure -j"$jobs"

# --- 2. Fuzz targets ---------------------------------------------------------
# run_fuzz TARGET SEEDS [SECONDS]: runs build-fuzz/TARGET on a copy of the
# seed folder for TOLVIK_FUZZ_SECONDS, else SECONDS (60 unless given); its log
# and any input that fails it stay in build-fuzz/.
run_fuzz() {
  local target=$1 seeds=$2 seconds=${TOLVIK_FUZZ_SECONDS:-${3:-60}} corpus="$scratch/$1"
  mkdir -p "$corpus"
  cp "$seeds"/* "$corpus"/
  if ./build-fuzz/"$target" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
       -artifact_prefix=build-fuzz/"$target"- "$corpus" > build-fuzz/"$target".log 2>&1; then
    tail -n 1 build-fuzz/"$target".log
  else
    tail -n 40 build-fuzz/"$target".log
    echo "$target found a difference or a crash; the input is in build-fuzz/" >&2
    return 1
  fi
}

CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVIK_GUI=OFF -DBUILD_TESTING=ON \
  -DTOLVIK_FUZZ=ON "${strict[@]}" \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
cmake --build build-fuzz -j"$jobs" --target fuzz_reader
run_fuzz fuzz_reader tests/core/fuzz_seeds   # the readers against their plain reference

# The page decoding and both code page conversions against iconv on fuzzed
# bodies and Content-Types.
cmake --build build-fuzz -j"$jobs" --target fuzz_bodytext
run_fuzz fuzz_bodytext tests/core/fuzz_seeds_body 30

# --- 3. Sanitizers -----------------------------------------------------------
# Qt's X11 plugin leaves a D-Bus buffer to the operating system at exit;
# tests/lsan.supp names exactly that library, so that LeakSanitizer still
# reports every leak of Tolvik's own code.
# -O1, as the sanitizers' own documentation advises: unoptimised code runs
# several times slower than anything a user runs, and the tests that hold the
# window and the press to a time would then measure the compiler instead
# (a Debug build keeps its assertions).
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DBUILD_TESTING=ON "${strict[@]}" \
  -DCMAKE_CXX_FLAGS="-O1 -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake --build build-asan -j"$jobs"
LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0" \
  "${xvfb[@]}" ctest --test-dir build-asan --output-on-failure -j"$jobs"

# --- 4. ThreadSanitizer ------------------------------------------------------
# The worker, the wait and the abort, alone and with the network layer on it.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DTOLVIK_GUI=OFF -DBUILD_TESTING=ON "${strict[@]}" \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer"
cmake --build build-tsan -j"$jobs" --target test_worker test_automation test_quote test_httpfailure
TSAN_OPTIONS="halt_on_error=1" ctest --test-dir build-tsan --output-on-failure -j"$jobs" \
  -R '^(Automation|WaitingForWork|QuoteAddress|QuoteRequest|HttpFailure)\.'
