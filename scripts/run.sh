#!/usr/bin/env bash
# Builds Tolvik and starts it together with the bundled sample quote server,
# which stops again when the window closes. When the server's port is taken
# already, Tolvik uses what listens there only if it is a sample quote server
# (the installed tolvik-quote-server service, or one started earlier).
set -euo pipefail
cd "$(dirname "$0")/.."
port=8407

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "Tolvik needs a desktop session: neither DISPLAY nor WAYLAND_DISPLAY is set." >&2
  echo "Run this command in a terminal of the desktop (X11 or Wayland) you are logged in to." >&2
  exit 1
fi

# True when something accepts connections on the port.
listening() {
  (exec 3<> "/dev/tcp/127.0.0.1/$port") 2> /dev/null
}

# True when what listens on the port is a sample quote server: it alone
# answers a path other than /t with these words.
sample_server_listens() {
  local reply
  reply=$(
    exec 3<> "/dev/tcp/127.0.0.1/$port" || exit 0
    printf 'GET /tolvik-probe HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n' >&3
    timeout 5 cat <&3 || true
  ) 2> /dev/null
  [[ $reply == "HTTP/1."?" 404 "* && $reply == *"Not found: this server serves /t only."* ]]
}

bash scripts/deps.sh
# Tests and benchmarks need the packages only the test command installs.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF
cmake --build build -j"$(nproc)" --target tolvik tolvik-quote-server

if listening; then
  if ! sample_server_listens; then
    echo "Port $port on 127.0.0.1 is taken by a program that is not Tolvik's sample quote server." >&2
    echo "Stop that program, or build Tolvik for another quote server (see README.md), and run this again." >&2
    exit 1
  fi
  echo "Port $port is taken by a sample quote server already (the tolvik-quote-server service?): Tolvik uses that one."
  exec ./build/tolvik
fi

./build/tolvik-quote-server --host 127.0.0.1 --port "$port" &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true' EXIT
# Tolvik asks the server only when the button is pressed, but a server that
# could not start must not go unnoticed.
for _ in $(seq 1 50); do
  listening && break
  kill -0 "$server" 2> /dev/null || { echo "The sample quote server did not start (see above)." >&2; exit 1; }
  sleep 0.1
done
./build/tolvik
