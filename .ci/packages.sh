#!/usr/bin/env bash
# CI for the Debian packages, on any Debian system with a clone of the
# repository (run as root):
#   1. builds them with scripts/package.sh (and with --out DIR copies the
#      two packages into DIR);
#   2. checks them: lintian (no error, no warning), appstreamcli and
#      desktop-file-validate on what the package installs, systemd-analyze
#      verify on the socket and the service, security on the service
#      (exposure "OK" or better);
#   3. installs both with apt, starts the server as the unit's ExecStart line
#      says (there is no running systemd to do it), presses the button of the
#      installed /usr/bin/tolvik under Xvfb and reads the table from the
#      clipboard in another process;
#   4. purges both with apt and checks that nothing of them is left.
# The server and the window run in a network namespace of their own where
# the system allows one, so that the fixed port 127.0.0.1:8407 never meets
# another server of the machine. .ci/booted.sh tries the same packages under
# a booted systemd.
set -euo pipefail
cd "$(dirname "$0")/.."

log() { printf '[packages] %s\n' "$*" >&2; }
die() { log "FAILED: $*"; exit 1; }

# --- Step 3's inside: run in the namespace, under Xvfb ----------------------
# press [SERVER-COMMAND...]: starts the server (without a command: uses the
# one on 127.0.0.1:8407, such as the service), then the window, presses its
# button and checks the clipboard.
if [ "${1:-}" = "--press" ]; then
  shift
  scratch=$(mktemp -d)
  pids=()
  cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2> /dev/null || true; done
    rm -rf "$scratch"
  }
  trap cleanup EXIT

  touch "$scratch/server.log"
  if [ $# -gt 0 ]; then
    # The unit runs it as a dynamic user: here an unprivileged one.
    setpriv --reuid=nobody --regid=nogroup --clear-groups --no-new-privs -- "$@" 2> "$scratch/server.log" &
    pids+=($!)
    for _ in $(seq 50); do
      grep -q 'sample data on' "$scratch/server.log" && break
      sleep 0.1
    done
    grep -q 'sample data on' "$scratch/server.log" || { cat "$scratch/server.log" >&2; die "the server did not start"; }
    log "server: $(head -n 1 "$scratch/server.log")"
  fi

  /usr/bin/tolvik 2> "$scratch/tolvik.log" &
  pids+=($!)
  window=$(timeout 30 xdotool search --sync --onlyvisible --name '^TolvikForm$' | head -n 1) ||
    { cat "$scratch/tolvik.log" >&2; die "no Tolvik window appeared"; }
  # The button 株価取得 stands at (16, 16) in the window and is 121 x 25.
  xdotool mousemove --window "$window" 76 28 click 1

  table=""
  for _ in $(seq 300); do
    table=$(xclip -selection clipboard -o -t UTF8_STRING 2> /dev/null || true)
    [ -n "$table" ] && break
    sleep 0.1
  done
  [ -n "$table" ] || { cat "$scratch/tolvik.log" "$scratch/server.log" >&2; die "nothing landed on the clipboard"; }
  header=$(head -n 1 <<< "$table")
  rows=$(tail -n +2 <<< "$table" | grep -cE $'^[0-9]{4}[/-][0-9]{1,2}[/-][0-9]{1,2}\t[0-9.,]+\t' || true)
  lines=$(wc -l <<< "$table")
  printf '%s\n' "$table" | head -n 3 | sed 's/^/[packages] clipboard: /' >&2
  [[ "$header" == $'日付\t始値\t高値\t安値\t終値'* ]] || die "the clipboard's first line is not the table's header: $header"
  [ "$rows" -ge 40 ] && [ "$rows" -eq $((lines - 1)) ] ||
    die "the clipboard holds $((lines - 1)) lines after the header, $rows of them price rows (at least 40 expected, all rows)"
  [ $# -eq 0 ] || grep -q 'GET /t?' "$scratch/server.log" || die "the server logged no request"
  log "the installed window put the header and $rows price rows on the clipboard"
  exit 0
fi

out=""
case "${1:-}" in
  "") ;;
  --out) out=${2:?"usage: $0 [--out DIR]"}; mkdir -p "$out" ;;
  *) echo "usage: $0 [--out DIR]" >&2; exit 2 ;;
esac
[ "$(id -u)" -eq 0 ] || die "needs root (apt-get, installing the packages)"
export DEBIAN_FRONTEND=noninteractive
apt_get() { apt-get -o DPkg::Lock::Timeout=900 "$@"; }

# --- 0. What the checks need --------------------------------------------------
# systemd for systemd-analyze; man-db lets its verify find the unit's man page.
needs=(lintian appstream desktop-file-utils systemd man-db xvfb xauth xdotool xclip util-linux iproute2)
missing=()
for p in "${needs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2> /dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt_get update
  apt_get install -y --no-install-recommends "${missing[@]}"
fi
. /etc/os-release
log "on ${PRETTY_NAME:-Debian}"

# --- 1. Build -----------------------------------------------------------------
bash scripts/package.sh
version=$(dpkg-parsechangelog -S Version)
arch=$(dpkg --print-architecture)
changes=dist/tolvik_${version}_${arch}.changes
app_deb=dist/tolvik_${version}_${arch}.deb
server_deb=dist/tolvik-quote-server_${version}_${arch}.deb
for f in "$changes" "$app_deb" "$server_deb"; do [ -f "$f" ] || die "$f was not built"; done
[ -z "$out" ] || cp "$app_deb" "$server_deb" "$out/"

# --- 2. Static checks -----------------------------------------------------------
# Errors and warnings fail; info tags are shown for the record.
lintian --display-info --fail-on error,warning "$changes" || die "lintian"
log "lintian: no error, no warning"

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$app_deb" "$unpacked"
dpkg-deb -x "$server_deb" "$unpacked"
appstreamcli validate --no-net "$unpacked"/usr/share/metainfo/*.metainfo.xml || die "appstreamcli validate"
desktop-file-validate "$unpacked"/usr/share/applications/tolvik.desktop || die "desktop-file-validate"
log "metainfo and desktop entry valid"
for icon in 16 22 24 32 48 64 128 256; do
  [ -f "$unpacked/usr/share/icons/hicolor/${icon}x${icon}/apps/tolvik.png" ] || die "no ${icon}x${icon} icon"
done
[ -f "$unpacked/usr/share/icons/hicolor/scalable/apps/tolvik.svg" ] || die "no scalable icon"

# --- 3. Install, start, press ---------------------------------------------------
apt_get install -y --no-install-recommends "./$app_deb" "./$server_deb"
installed=$(mktemp)
trap 'rm -rf "$unpacked" "$installed"' EXIT
dpkg -L tolvik tolvik-quote-server | sort -u > "$installed"

unit=$(grep -E '/systemd/system/tolvik-quote-server\.service$' "$installed") || die "no unit installed"
socket_unit=$(grep -E '/systemd/system/tolvik-quote-server\.socket$' "$installed") || die "no socket unit installed"
systemd-analyze verify "$socket_unit" "$unit" || die "systemd-analyze verify $socket_unit $unit"
log "systemd-analyze verify: clean"
security=$(systemd-analyze security --offline=true "$unit" 2>&1) || { printf '%s\n' "$security" >&2; die "systemd-analyze security"; }
overall=$(grep 'Overall exposure level' <<< "$security") || die "systemd-analyze security gave no exposure level"
log "${overall#→ }"
level=$(awk '{print $(NF-1)}' <<< "$overall")
case "$level" in
  OK | SAFE | PERFECT) ;;
  *) printf '%s\n' "$security" >&2; die "exposure level $level, not OK or better" ;;
esac
# Enabled at installation: the symbolic link its [Install] section asks for.
[ -L /etc/systemd/system/multi-user.target.wants/tolvik-quote-server.service ] || die "the service is not enabled"
[ -L /etc/systemd/system/sockets.target.wants/tolvik-quote-server.socket ] || die "the socket is not enabled"

# ExecStart as systemd reads it: the last assignment, without its prefixes.
exec_start=$(sed -n 's/^ExecStart=//p' "$unit" | tail -n 1)
while [[ "$exec_start" == [-@:+!]* ]]; do exec_start=${exec_start:1}; done
read -r -a server_command <<< "$exec_start"
log "server command: ${server_command[*]}"

xvfb=(xvfb-run -a -s "-screen 0 1280x1024x24")
if unshare --net true 2> /dev/null; then
  log "in a network namespace of its own"
  unshare --net -- bash -c 'ip link set lo up && exec "$@"' bash \
    "${xvfb[@]}" bash "$0" --press "${server_command[@]}"
else
  ! (exec 3<> /dev/tcp/127.0.0.1/8407) 2> /dev/null || die "127.0.0.1:8407 is taken and no network namespace can be made"
  "${xvfb[@]}" bash "$0" --press "${server_command[@]}"
fi

# --- 4. Purge ------------------------------------------------------------------
apt_get purge -y tolvik tolvik-quote-server
if dpkg-query -W -f='${Package} ${Status}\n' tolvik tolvik-quote-server 2> /dev/null | grep -v 'not-installed$'; then
  die "dpkg still knows the packages"
fi
left=()
while read -r path; do
  # Shared folders (/usr/bin, the hicolor tree, …) stay; every file goes, and
  # every folder named after the packages.
  if [ -e "$path" ] || [ -L "$path" ]; then
    if [ ! -d "$path" ] || [[ "$path" == *tolvik* ]]; then left+=("$path"); fi
  fi
done < "$installed"
while read -r path; do left+=("$path"); done < <(
  find /etc /var/lib/systemd /var/lib/private /run/systemd /lib/systemd /usr/lib/systemd /usr/bin /usr/share \
    -name '*tolvik*' 2> /dev/null)
if [ ${#left[@]} -gt 0 ]; then
  printf '%s\n' "${left[@]}" | sort -u >&2
  die "the purge left the paths above"
fi
log "purged; nothing left behind"
log "all package checks passed"
