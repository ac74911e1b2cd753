#!/usr/bin/env bash
# Installs the Debian packages (12 or 13) Tolvik needs: building and running it, and
# with --test also what the tests and benchmarks need.
set -euo pipefail

packages=(
  g++ cmake make pkg-config            # the toolchain
  qt6-base-dev libgl-dev               # the window, grid, dialogs and clipboard
  libcurl4-openssl-dev                 # the HTTP object
  libwayland-dev                       # the clipboard through KWin's data control (libwayland-client, wayland-scanner)
  libboost-dev                         # the sample quote server (Boost.Beast over Asio, header-only)
  libsystemd-dev                       # the sample quote server: the socket from systemd, its readiness notice
  fonts-ipafont-gothic                 # Gothic faces metric-compatible with the window's fonts
  fonts-vlgothic                       # the grid's face: its digits fit the cells
)

test_packages=(
  libgtest-dev libgmock-dev            # tests
  libcpp-httplib-dev                   # the HTTP servers the tests start, and the clients of tests and benchmarks
  libbenchmark-dev                     # benchmarks
  clang libclang-rt-dev                # the fuzz targets (libFuzzer of the release's clang)
  xvfb xauth xclip x11-utils           # GUI tests in a real X server, clipboard read from outside; CI looks for the window
  libxcb-xtest0-dev                    # tests: pings, close requests, clicks and keys from another X client
  libreoffice-calc python3-uno locales # the export pasted into a real spreadsheet, in three locales
  gnumeric                             # and into a real Gnumeric, with one Ctrl+V (xdotool, below)
  mutter xwayland qt6-wayland          # the clipboard on a Wayland desktop: a headless GNOME compositor
  dbus-daemon libglib2.0-bin           #   in a private D-Bus session, driven through its remote-desktop interface
  wl-clipboard x11-utils xdotool       #   the clipboard read and written by Wayland clients; the window's hints
  at-spi2-core python3-pyatspi python3-gi  # a press through the accessibility bus
  kwin-wayland                         # the same clipboard checks under KDE's compositor
  openbox x11-xserver-utils            # a window manager on a private X server and xrdb: the frame on scaled screens
  chromium                             # the browser as the oracle of page decoding (headless, on loopback)
)

# Locales the paste test runs LibreOffice in; German reads "2,285" as 2.285.
test_locales=(en_US.UTF-8 ja_JP.UTF-8 de_DE.UTF-8)

testing=false
case "${1:-}" in
  "") ;;
  --test) testing=true; packages+=("${test_packages[@]}") ;;
  *) echo "usage: $0 [--test]" >&2; exit 2 ;;
esac

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  # sudo resets the environment: the setting goes through env.
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

if $testing; then
  # "ja_JP.UTF-8" is listed by locale -a as "ja_JP.utf8".
  have=$(locale -a)
  wanted=()
  for l in "${test_locales[@]}"; do
    grep -qix "${l%.UTF-8}.utf8" <<< "$have" || wanted+=("$l")
  done
  if [ ${#wanted[@]} -gt 0 ]; then
    for l in "${wanted[@]}"; do
      grep -qx "$l UTF-8" /etc/locale.gen ||
        $sudo sed -i "s/^# *\($l UTF-8\)\$/\1/" /etc/locale.gen
      grep -qx "$l UTF-8" /etc/locale.gen || echo "$l UTF-8" | $sudo tee -a /etc/locale.gen > /dev/null
    done
    $sudo locale-gen --keep-existing
  fi
fi
