#!/usr/bin/env bash
# CI for the sample server as a systemd service, under a real systemd: a
# fresh Debian system booted with systemd as PID 1 in a container
# (systemd-nspawn --boot), the packages installed there with apt, then
#   1. the socket and the service enabled and active, the sandbox's score;
#   2. 200 connections opened while `systemctl restart` runs: all answered;
#   3. six `kill -9` of the server within 10 s: a request answered within 1 s
#      after the last, the service not failed;
#   4. a reboot of the container: a request answered; then one more with the
#      service stopped, which the socket starts again;
#   5. the installed window pressed under Xvfb: the table on the clipboard;
#   6. `apt purge`: no file, unit or listener left.
# Each part's time is printed.
#
#   .ci/booted.sh RELEASE DEBS   RELEASE bookworm or trixie; DEBS the folder
#                                with the packages tolvik and
#                                tolvik-quote-server built for it
#                                (scripts/package.sh)
#
# The base system (minbase with systemd and the test tools, from Debian's
# archive by mmdebstrap) is kept in $TOLVIK_CI_CACHE (default
# /var/cache/tolvik-ci) as $RELEASE-booted, made again when older than 30
# days or with TOLVIK_CI_REFRESH=1, as .ci/debian13.sh keeps its own; every
# run boots a copy of it, removed afterwards unless TOLVIK_CI_KEEP=1. The
# container has a network namespace of its own with only loopback: the
# packages' dependencies are downloaded into it beforehand, so that apt
# installs them there as on an administrator's machine.
set -euo pipefail

if [ "${1:-}" != __in ]; then
  repo=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
  cache=${TOLVIK_CI_CACHE:-/var/cache/tolvik-ci}
fi
log() { printf '[booted %s] %s\n' "${suite:-?}" "$*" >&2; }
die() { log "FAILED: $*"; exit 1; }

# ============================================================================
# Inside the booted container: bash /root/ci/booted.sh __in STEP
# ============================================================================
page='http://127.0.0.1:8407/t?s=6758&a=3&b=11&c=2008&d=5&e=20&f=2008'
in_container() {
  suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
  case $1 in
    install)
      apt-get install -y --no-install-recommends /root/ci/debs/*.deb > /root/ci/install.log 2>&1 ||
        { tail -n 30 /root/ci/install.log >&2; die "apt install"; }
      dpkg -L tolvik tolvik-quote-server | sort -u > /root/ci/installed
      local unit state
      for unit in tolvik-quote-server.socket tolvik-quote-server.service; do
        state="$(systemctl is-enabled "$unit" || true) $(systemctl is-active "$unit" || true)"
        log "$unit: $state"
        [ "$state" = "enabled active" ] || die "$unit is not enabled and active after apt install"
      done
      journalctl -q -b -p warning --no-pager -o cat | grep -iE 'tolvik|bpf|firewall' | sed 's/^/  journal warning: /' >&2 || true
      ss -Hltnp 'sport = :8407' | grep -q 'systemd' || { ss -ltnp >&2; die "systemd does not hold 127.0.0.1:8407"; }
      log "127.0.0.1:8407 is held by systemd: $(ss -Hltn 'sport = :8407' | awk '{print $4}')"
      local security overall score
      security=$(systemd-analyze security tolvik-quote-server.service 2>&1) || { printf '%s\n' "$security" >&2; die "systemd-analyze security"; }
      overall=$(grep 'Overall exposure level' <<< "$security") || die "no exposure level"
      log "systemd $(systemctl --version | sed -n '1s/^systemd \([0-9]*\).*/\1/p'): ${overall#→ }"
      score=$(awk '{print $(NF-2)}' <<< "$overall")
      awk -v s="$score" 'BEGIN { exit !(s <= 0.9) }' || { printf '%s\n' "$security" >&2; die "exposure $score, above 0.9"; }
      ;;

    restart)
      # 200 connections, one every 3 ms, each with its own curl; the restart
      # starts after the first 20. curl's exit code 7 is a refused connection.
      local out=/root/ci/restart i
      rm -rf "$out"; mkdir -p "$out"
      for i in $(seq 200); do
        ( start=$(date +%s%N)
          code=$(curl -s -o /dev/null -w '%{http_code}' --max-time 20 "$page") && rc=0 || rc=$?
          echo "$start $rc $code" > "$out/$i" ) &
        sleep 0.003
        if [ "$i" = 20 ]; then
          ( date +%s%N > "$out/restart.begin"; systemctl restart tolvik-quote-server.service
            date +%s%N > "$out/restart.end" ) &
        fi
      done
      wait
      local begin end answered refused during
      begin=$(cat "$out/restart.begin"); end=$(cat "$out/restart.end")
      answered=$(cat "$out"/[0-9]* | awk '$2 == 0 && $3 == 200' | wc -l)
      refused=$(cat "$out"/[0-9]* | awk '$2 == 7' | wc -l)
      during=$(cat "$out"/[0-9]* | awk -v b="$begin" -v e="$end" '$1 >= b && $1 <= e' | wc -l)
      log "systemctl restart took $(( (end - begin) / 1000000 )) ms; $during of the 200 connections were opened while it ran"
      log "connections during a restart: $answered of 200 answered with 200, $refused refused"
      [ "$answered" = 200 ] || { cat "$out"/[0-9]* | awk '$2 != 0 || $3 != 200' | head >&2; die "not every connection was answered"; }
      [ "$during" -gt 0 ] || die "no connection fell into the restart: the check proved nothing"
      ;;

    crashes)
      # Six kill -9 of the server, each as soon as the new one runs.
      local first last pid previous="" i=0 t0
      first=$(date +%s%N)
      while [ "$i" -lt 6 ]; do
        pid=$(systemctl show -P MainPID tolvik-quote-server.service)
        if [ "$pid" != 0 ] && [ "$pid" != "$previous" ] &&
           [ "$(systemctl show -P ActiveState tolvik-quote-server.service)" = active ]; then
          kill -9 "$pid"; previous=$pid; i=$((i + 1))
        else
          sleep 0.01
        fi
        [ $(( $(date +%s%N) - first )) -lt 10000000000 ] || die "six kills took more than 10 s"
      done
      last=$(date +%s%N)
      local result time_total
      result=$(curl -s -o /dev/null -w '%{http_code} %{time_total}' --max-time 10 "$page") || true
      time_total=${result#* }
      log "six kill -9 in $(( (last - first) / 1000000 )) ms; then a request: status ${result%% *} after ${time_total} s"
      [ "${result%% *}" = 200 ] || die "no answer after the crashes"
      awk -v t="$time_total" 'BEGIN { exit !(t < 1) }' || die "the answer took ${time_total} s, not under 1 s"
      log "service: $(systemctl show -P ActiveState tolvik-quote-server.service)," \
        "restarts counted: $(systemctl show -P NRestarts tolvik-quote-server.service);" \
        "socket: $(systemctl is-active tolvik-quote-server.socket)"
      ! systemctl is-failed -q tolvik-quote-server.service tolvik-quote-server.socket || die "a unit is failed"
      journalctl -q -b -u tolvik-quote-server.service -n 6 -o short-precise --no-pager | sed 's/^/  journal: /' >&2
      ;;

    after-reboot)
      local result
      result=$(curl -s -o /dev/null -w '%{http_code} %{time_total}' --max-time 10 "$page") || true
      log "after the reboot: a request: status ${result%% *} after ${result#* } s;" \
        "socket $(systemctl is-active tolvik-quote-server.socket), service $(systemctl is-active tolvik-quote-server.service)"
      [ "${result%% *}" = 200 ] || die "no answer after the reboot"
      # With the service stopped, the socket starts it on a connection.
      systemctl stop tolvik-quote-server.service
      result=$(curl -s -o /dev/null -w '%{http_code} %{time_total}' --max-time 10 "$page") || true
      log "with the service stopped: a request: status ${result%% *} after ${result#* } s;" \
        "service $(systemctl is-active tolvik-quote-server.service) again"
      [ "${result%% *}" = 200 ] || die "the socket did not start the service"
      ;;

    press)
      xvfb-run -a -s "-screen 0 1280x1024x24" bash /root/ci/packages.sh --press ||
        die "the installed window against the service"
      journalctl -q -b -u tolvik-quote-server.service --no-pager | grep -q 'GET /t?s=.*-> 200' ||
        die "the service's journal has no line for the window's request"
      log "the service's journal: $(journalctl -q -b -u tolvik-quote-server.service --no-pager -o cat | grep 'GET /t?' | tail -n 1)"
      ;;

    purge)
      apt-get purge -y tolvik tolvik-quote-server > /root/ci/purge.log 2>&1 ||
        { tail -n 30 /root/ci/purge.log >&2; die "apt purge"; }
      local left=() path
      while read -r path; do
        if [ -e "$path" ] || [ -L "$path" ]; then
          if [ ! -d "$path" ] || [[ "$path" == *tolvik* ]]; then left+=("$path"); fi
        fi
      done < /root/ci/installed
      while read -r path; do left+=("$path"); done < <(
        find /etc /usr /var/lib /run -name '*tolvik*' 2> /dev/null)
      [ ${#left[@]} -eq 0 ] || { printf '%s\n' "${left[@]}" | sort -u >&2; die "the purge left the files above"; }
      local units
      units=$(systemctl list-units --all --no-legend --plain 'tolvik*' || true
              systemctl list-unit-files --no-legend 'tolvik*' || true)
      [ -z "$units" ] || { printf '%s\n' "$units" >&2; die "systemd still knows the units above"; }
      [ -z "$(ss -Hltn 'sport = :8407')" ] || { ss -ltnp >&2; die "something still listens on 8407"; }
      ! curl -s -o /dev/null --max-time 5 "$page" || die "127.0.0.1:8407 still answers"
      log "purged: no file, no unit, no listener left"
      ;;
  esac
}

if [ "${1:-}" = __in ]; then
  shift
  in_container "$@"
  exit 0
fi

# ============================================================================
# On the host
# ============================================================================
[ $# -eq 2 ] || { echo "usage: $0 bookworm|trixie DEBS" >&2; exit 2; }
suite=$1
debs_in=$(cd "$2" && pwd)
case $suite in bookworm | trixie) ;; *) die "no such release: $suite" ;; esac
[ "$(id -u)" -eq 0 ] || die "needs root (mmdebstrap, systemd-nspawn)"
mirror=http://deb.debian.org/debian
security=http://deb.debian.org/debian-security
base=$cache/$suite-booted
debs=$cache/$suite-booted-debs
runs=$cache/booted-runs
# What the checks use inside, besides systemd itself.
tools=systemd-sysv,dbus,curl,iproute2,procps,xvfb,xauth,xdotool,xclip

shopt -s nullglob
packages=("$debs_in"/tolvik_*.deb "$debs_in"/tolvik-quote-server_*.deb)
[ ${#packages[@]} -eq 2 ] || die "$debs_in holds no single tolvik and tolvik-quote-server package"

host_tools() {
  local missing=()
  command -v systemd-nspawn > /dev/null || missing+=(systemd-container)
  command -v mmdebstrap > /dev/null || missing+=(mmdebstrap)
  [ -e "/usr/share/keyrings/debian-archive-$suite-stable.gpg" ] || missing+=(debian-archive-keyring)
  command -v nsenter > /dev/null || missing+=(util-linux)
  if [ ${#missing[@]} -gt 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 update
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y \
      --no-install-recommends "${missing[@]}"
  fi
}

# The caller holds $cache/$suite-booted.lock.
make_base() {
  # Made again too when the list of tools changed.
  if [ -f "$base/.complete" ] && [ "${TOLVIK_CI_REFRESH:-0}" != 1 ] &&
     [ -z "$(find "$base/.complete" -mtime +30)" ] && [ "$(sed -n 2p "$base/.complete")" = "$tools" ]; then
    log "base: reusing $base (made $(head -n 1 "$base/.complete"))"
    return
  fi
  log "base: making a minimal $suite system with systemd from $mirror"
  rm -rf --one-file-system "$base.new"
  mmdebstrap --mode=root --variant=minbase --include="$tools" \
    --aptopt='Acquire::Retries "3"' "$suite" "$base.new" \
    "deb $mirror $suite main" "deb $mirror $suite-updates main" \
    "deb $security $suite-security main"
  # The machine ID comes from the container at each boot.
  rm -f "$base.new/etc/machine-id"
  echo tolvik-ci > "$base.new/etc/hostname"
  printf '%s\n%s\n' "$(date -u +%FT%TZ)" "$tools" > "$base.new/.complete"
  rm -rf --one-file-system "$base.old"
  [ ! -e "$base" ] || mv "$base" "$base.old"
  mv "$base.new" "$base"
  rm -rf --one-file-system "$base.old"
}

sweep_runs() {
  local d
  for d in "$runs"/*/; do
    if flock -n "$d/lock" true 2> /dev/null; then
      log "removing the leftover system $d"
      rm -rf --one-file-system "$d"
    fi
  done
}

# --- The container ------------------------------------------------------------
nspawn=""
leader=""
# boot: starts the container and waits until its systemd has finished booting.
boot() {
  systemd-nspawn --quiet --register=no --keep-unit --directory="$root" --machine=tolvik-ci \
    --private-network --boot < /dev/null >> "$run/console.log" 2>&1 &
  nspawn=$!
  local t0=$SECONDS state
  leader=""
  while [ $((SECONDS - t0)) -lt 60 ]; do
    kill -0 "$nspawn" 2> /dev/null || { tail -n 30 "$run/console.log" >&2; die "the container ended while booting"; }
    local child
    for child in $(pgrep -P "$nspawn" || true); do
      [ "$(cat "/proc/$child/comm" 2> /dev/null)" = systemd ] && leader=$child
    done
    if [ -n "$leader" ]; then
      state=$(in_ct systemctl is-system-running 2> /dev/null || true)
      case $state in
        running) return ;;
        degraded) in_ct systemctl --failed --no-pager >&2; die "the container booted degraded" ;;
      esac
    fi
    sleep 0.2
  done
  tail -n 30 "$run/console.log" >&2
  die "the container did not finish booting within 60 s"
}

# in_ct CMD…: CMD in the booted container, in all its namespaces, with a
# clean environment.
in_ct() {
  nsenter --target "$leader" --all -- /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@" < /dev/null
}

# stop_container: power off, and kill it if that takes more than 30 s.
stop_container() {
  [ -n "$nspawn" ] && kill -0 "$nspawn" 2> /dev/null || return 0
  in_ct systemctl poweroff --no-block > /dev/null 2>&1 || kill "$nspawn" 2> /dev/null || true
  local i
  for i in $(seq 150); do kill -0 "$nspawn" 2> /dev/null || break; sleep 0.2; done
  kill -9 "$nspawn" 2> /dev/null || true
  wait "$nspawn" 2> /dev/null || true
  nspawn=""
}

timed() {
  local name=$1 t0=$SECONDS
  shift
  "$@"
  log "part '$name': $((SECONDS - t0)) s"
}

run=""
cleanup() {
  stop_container
  [ -n "$run" ] || return 0
  if [ -d "$root/var/cache/apt/archives" ]; then
    find "$root/var/cache/apt/archives" -maxdepth 1 -name '*.deb' ! -name 'tolvik*' \
      -exec ln -f -t "$debs" {} + 2> /dev/null || true
  fi
  find "$debs" -maxdepth 1 -name '*.deb' -links 1 -mtime +14 -delete 2> /dev/null || true
  if [ "${TOLVIK_CI_KEEP:-0}" = 1 ]; then log "system kept in $root"; else rm -rf --one-file-system "$run"; fi
}

prepare() {
  host_tools
  mkdir -p "$cache" "$debs" "$runs"
  exec {baselock}> "$cache/$suite-booted.lock"
  flock "$baselock"
  make_base
  sweep_runs
  run=$(mktemp -d "$runs/XXXXXX")
  exec {runlock}> "$run/lock"
  flock "$runlock"
  root=$run/root
  cp -a "$base" "$root"
  exec {baselock}>&-
  rm -f "$root/.complete"
  mkdir -p "$root/root/ci/debs" "$root/var/cache/apt/archives/partial"
  cp "${packages[@]}" "$root/root/ci/debs/"
  cp "$repo/.ci/booted.sh" "$repo/.ci/packages.sh" "$root/root/ci/"
  find "$debs" -maxdepth 1 -name '*.deb' -exec ln -f -t "$root/var/cache/apt/archives" {} + 2> /dev/null || true
  echo force-unsafe-io > "$root/etc/dpkg/dpkg.cfg.d/throwaway-unsafe-io"
  # With the host's network, not booted: the lists, and the packages'
  # dependencies downloaded for the install in the booted system.
  log "downloading the packages' dependencies"
  systemd-nspawn --quiet --register=no --keep-unit --directory="$root" --pipe \
    --setenv=DEBIAN_FRONTEND=noninteractive -- /bin/sh -c \
    'apt-get -q update > /root/ci/update.log 2>&1 &&
     apt-get install -y --download-only --no-install-recommends /root/ci/debs/*.deb > /root/ci/download.log 2>&1' < /dev/null ||
    { tail -n 30 "$root/root/ci/update.log" "$root/root/ci/download.log" >&2; die "apt-get in the container"; }
}

trap cleanup EXIT
trap 'log "stopped by a signal"; exit 143' TERM INT
t_all=$SECONDS
timed "base system and download" prepare
timed "boot" boot
log "booted: $(in_ct systemctl --version | head -n 1) in $(in_ct systemd-detect-virt)"
timed "install, units enabled and active, security" in_ct bash /root/ci/booted.sh __in install
timed "200 connections during systemctl restart" in_ct bash /root/ci/booted.sh __in restart
timed "six kill -9, then a request" in_ct bash /root/ci/booted.sh __in crashes
reboot_part() {
  in_ct systemctl reboot --no-block
  local rc=0
  wait "$nspawn" || rc=$?
  [ "$rc" = 133 ] || die "the container ended with $rc, not with a reboot (133)"
  boot
  in_ct bash /root/ci/booted.sh __in after-reboot
}
timed "reboot, then a request" reboot_part
timed "the installed window against the service" in_ct bash /root/ci/booted.sh __in press
timed "apt purge" in_ct bash /root/ci/booted.sh __in purge
log "all checks passed in $((SECONDS - t_all)) s"
