#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need.
set -euo pipefail

packages=(
  g++ cmake make pkg-config            # the toolchain
  qt6-base-dev libgl-dev               # the window, grid, dialogs and clipboard
  libcurl4-openssl-dev                 # the HTTP object
  libcpp-httplib-dev                   # the sample quote server and test servers
  fonts-ipafont-gothic                 # Gothic faces metric-compatible with the window's fonts
  libgtest-dev libgmock-dev            # tests
  libbenchmark-dev                     # benchmarks
  clang libclang-rt-14-dev             # the fuzz target (libFuzzer)
  xvfb xauth xclip                     # GUI tests in a real X server, clipboard read from outside
  libxcb-xtest0-dev                    # tests: pings, close requests, clicks and keys from another X client
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update
$sudo apt-get install -y --no-install-recommends "${missing[@]}"
