#!/usr/bin/env bash
# CI on Debian 13 "trixie": a fresh minimal trixie system made with mmdebstrap
# from Debian's archive, the commit under test cloned into it, and commands
# run there as root.
#
#   .ci/debian13.sh test          both README commands: the run command's
#                                 window under xvfb-run for a few seconds (it
#                                 must appear), then the test command in full
#   .ci/debian13.sh run -- CMD…   CMD in a fresh system, in the clone
#   .ci/debian13.sh base          only make (or check) the cached base system
#
# Every `test` and `run` starts from a copy of a pristine base (minbase, git,
# ca-certificates), so the README commands install everything else as on a
# new machine. The base is kept in $TOLVIK_CI_CACHE (default
# /var/cache/tolvik-ci) and made again when it is older than 30 days or
# TOLVIK_CI_REFRESH=1; downloaded packages are kept there too, so a second run
# fetches only what changed. The copy is removed afterwards unless
# TOLVIK_CI_KEEP=1. A host folder named by TOLVIK_CI_OUT appears as /out
# inside (for results such as built packages). TOLVIK_* variables, CI, LANG
# and LC_ALL pass through; stdin is /dev/null.
#
# The system runs in its own mount and PID namespaces: its mounts (/proc,
# /sys, /dev, /dev/pts, /dev/shm, /run, /tmp) and every process started in it
# go away with the namespace however this script ends, and the host's mounts
# are never touched.
set -euo pipefail

repo=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
cache=${TOLVIK_CI_CACHE:-/var/cache/tolvik-ci}
suite=trixie
mirror=http://deb.debian.org/debian
security=http://deb.debian.org/debian-security
base=$cache/$suite-base
debs=$cache/$suite-debs
runs=$cache/runs
src=/src/tolvik                       # the clone, as seen inside

log() { printf '[debian13] %s\n' "$*" >&2; }
die() { log "$*"; exit 1; }

[ "$(id -u)" -eq 0 ] || die "needs root (mmdebstrap, chroot, mounts)"

# --- The cached base system --------------------------------------------------
host_tools() {
  local missing=()
  command -v mmdebstrap > /dev/null || missing+=(mmdebstrap)
  [ -e /usr/share/keyrings/debian-archive-trixie-stable.gpg ] || missing+=(debian-archive-keyring)
  command -v ip > /dev/null || missing+=(iproute2)
  command -v unshare > /dev/null || missing+=(util-linux)
  if [ ${#missing[@]} -gt 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 update
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y \
      --no-install-recommends "${missing[@]}"
  fi
}

# make_base: makes the base unless a recent one is there. The caller holds
# $cache/base.lock, so that no run copies a base while another replaces it.
make_base() {
  if [ -f "$base/.complete" ] && [ "${TOLVIK_CI_REFRESH:-0}" != 1 ] &&
     [ -z "$(find "$base/.complete" -mtime +30)" ]; then
    log "base: reusing $base (made $(cat "$base/.complete"))"
    return
  fi
  host_tools
  log "base: making a minimal $suite system from $mirror"
  rm -rf --one-file-system "$base.new"
  mmdebstrap --mode=root --variant=minbase --include=git,ca-certificates \
    --aptopt='Acquire::Retries "3"' "$suite" "$base.new" \
    "deb $mirror $suite main" "deb $mirror $suite-updates main" \
    "deb $security $suite-security main"
  date -u +%FT%TZ > "$base.new/.complete"
  rm -rf --one-file-system "$base.old"
  [ ! -e "$base" ] || mv "$base" "$base.old"
  mv "$base.new" "$base"
  rm -rf --one-file-system "$base.old"
}

# lock_cache: holds $cache/base.lock until unlock_cache.
lock_cache() {
  mkdir -p "$cache" "$debs" "$runs"
  exec {cachelock}> "$cache/base.lock"
  flock "$cachelock"
}
unlock_cache() { exec {cachelock}>&-; }

# A run's copy whose lock nobody holds any more was left by a run that died.
sweep_runs() {
  local d
  for d in "$runs"/*/; do
    [ -d "$d" ] || continue
    if flock -n "$d/lock" true 2> /dev/null; then
      log "removing the leftover system $d"
      rm -rf --one-file-system "$d"
    fi
  done
}

# --- Inside the namespaces ---------------------------------------------------
# mount_system ROOT: the kernel file systems and scratch space the system needs.
mount_system() {
  local root=$1
  mount --make-rprivate /
  mount -t proc -o nosuid,nodev,noexec proc "$root/proc"
  mount --rbind /sys "$root/sys"
  mount --make-rslave "$root/sys"
  mount -t tmpfs -o mode=755,nosuid,size=64m tmpfs "$root/dev"
  local n
  for n in null zero full random urandom tty; do
    touch "$root/dev/$n"
    mount --bind "/dev/$n" "$root/dev/$n"
  done
  ln -s /proc/self/fd "$root/dev/fd"
  ln -s /proc/self/fd/0 "$root/dev/stdin"
  ln -s /proc/self/fd/1 "$root/dev/stdout"
  ln -s /proc/self/fd/2 "$root/dev/stderr"
  mkdir -p "$root/dev/pts" "$root/dev/shm"
  mount -t devpts -o newinstance,ptmxmode=0666,mode=620,gid=5 devpts "$root/dev/pts"
  ln -s pts/ptmx "$root/dev/ptmx"
  mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/dev/shm"
  mount -t tmpfs -o mode=755,nosuid,nodev tmpfs "$root/run"
  mkdir -p "$root/run/lock" "$root/run/user"
  chmod 1777 "$root/run/lock"
  mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/tmp"
  if [ -n "${TOLVIK_CI_OUT:-}" ]; then
    mkdir -p "$root/out"
    mount --bind "$TOLVIK_CI_OUT" "$root/out"
  fi
}

# in_root [--loopback-only] CMD…: CMD as root in the system, in the clone,
# with a clean environment and no stdin; with --loopback-only in a network
# namespace of its own that has only loopback.
in_root() {
  local net=()
  if [ "$1" = --loopback-only ]; then
    shift
    net=(unshare --net -- sh -c 'ip link set lo up && exec "$@"' loopback-only)
  fi
  local vars=(HOME=/root USER=root LOGNAME=root SHELL=/bin/bash TERM=dumb
              PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)
  local v
  for v in CI LANG LC_ALL $(compgen -e TOLVIK_ || true); do
    case $v in TOLVIK_CI_*) continue ;; esac
    [ -z "${!v+x}" ] || vars+=("$v=${!v}")
  done
  "${net[@]}" chroot "$ROOT" /usr/bin/env -i "${vars[@]}" /bin/bash -c 'cd "$1" && shift && exec "$@"' \
    in_root "$src" "$@" < /dev/null
}

# The run command under a private X server: the window must appear and stay
# up for a few seconds; then it is closed. The run command runs in a network
# namespace of its own with only loopback, so its sample server's fixed port
# cannot meet another one on this machine; what it installs is installed
# beforehand by its own first step (scripts/deps.sh), with the network.
check_run_command() {
  in_root bash scripts/deps.sh
  in_root bash -c 'command -v xvfb-run > /dev/null && command -v xwininfo > /dev/null ||
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends xvfb xauth x11-utils'
  log "run command: bash scripts/run.sh under xvfb-run"
  in_root --loopback-only xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
      bash scripts/run.sh > /tmp/run.log 2>&1 &
      run=$!
      shown=""
      for _ in $(seq 1 1800); do          # the build comes first: up to 15 min
        if xwininfo -name TolvikForm 2> /dev/null | grep -q "Map State: IsViewable"; then
          shown=yes; break
        fi
        kill -0 "$run" 2> /dev/null || break
        sleep 0.5
      done
      if [ -n "$shown" ]; then
        sleep 5                           # it must stay up, not crash at once
        if kill -0 "$run" 2> /dev/null &&
           xwininfo -name TolvikForm 2> /dev/null | grep -q "Map State: IsViewable"; then
          echo "run command: the window TolvikForm is shown and stays up"
          status=0
        else
          echo "run command: the window went away within 5 s" >&2
          status=1
        fi
      else
        echo "run command: no window TolvikForm appeared" >&2
        status=1
      fi
      pid=$(xwininfo -name TolvikForm 2> /dev/null > /dev/null &&
            xprop -name TolvikForm _NET_WM_PID 2> /dev/null | sed -n "s/.*= //p")
      [ -z "$pid" ] || kill "$pid" 2> /dev/null || true
      wait "$run" 2> /dev/null || true     # its trap stops the sample server
      tail -n 30 /tmp/run.log
      exit $status'
}

# Called as the first process of the new namespaces. As their init it gets
# only the signals it handles, and bash handles one only between commands, so
# the work runs in the background while init waits: SIGTERM or SIGINT end the
# namespaces, and with them every process in the system, at once.
inside() {
  ROOT=$1; shift
  mount_system "$ROOT"
  trap 'log "stopped by a signal"; exit 143' TERM INT
  work "$@" &
  wait $!
}

work() {
  case $1 in
    test)
      local t0=$SECONDS
      check_run_command
      log "run command: $((SECONDS - t0)) s"
      t0=$SECONDS
      log "test command: bash scripts/test.sh"
      in_root bash scripts/test.sh
      log "test command: $((SECONDS - t0)) s"
      ;;
    run) shift; in_root "$@" ;;
  esac
}

# --- A fresh system from the base --------------------------------------------
# with_system test | with_system run CMD…
with_system() {
  local commit run root status=0
  commit=$(git -C "$repo" rev-parse HEAD)
  lock_cache
  make_base
  sweep_runs
  run=$(mktemp -d "$runs/XXXXXX")
  exec {runlock}> "$run/lock"
  flock "$runlock"
  root=$run/root
  log "system: copying the base to $root"
  cp -a "$base" "$root"
  unlock_cache
  rm -f "$root/.complete"
  # Packages downloaded by earlier runs, linked in; new ones are linked back.
  mkdir -p "$root/var/cache/apt/archives/partial"
  find "$debs" -maxdepth 1 -name '*.deb' -exec ln -f -t "$root/var/cache/apt/archives" {} + 2> /dev/null || true
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  tr -d '-' < /proc/sys/kernel/random/uuid > "$root/etc/machine-id"
  mkdir -p "$root/var/lib/dbus"
  ln -sf /etc/machine-id "$root/var/lib/dbus/machine-id"
  # A throw-away system needs no fsync after every unpacked file.
  echo force-unsafe-io > "$root/etc/dpkg/dpkg.cfg.d/throwaway-unsafe-io"
  # Package scripts start no services here.
  printf '#!/bin/sh\nexit 101\n' > "$root/usr/sbin/policy-rc.d"
  chmod 755 "$root/usr/sbin/policy-rc.d"
  log "system: cloning $commit"
  mkdir -p "$root$(dirname "$src")"
  git clone --quiet --no-checkout "$repo" "$root$src"
  git -C "$root$src" checkout --quiet --detach "$commit"

  unshare --mount --pid --fork --kill-child -- "$BASH" "$0" __inside "$root" "$@" || status=$?

  find "$root/var/cache/apt/archives" -maxdepth 1 -name '*.deb' \
    -exec ln -f -t "$debs" {} + 2> /dev/null || true
  # Packages no longer in the archive are dropped from the kept set.
  find "$debs" -maxdepth 1 -name '*.deb' -links 1 -mtime +14 -delete 2> /dev/null || true
  if [ "${TOLVIK_CI_KEEP:-0}" = 1 ]; then
    log "system kept in $root"
  else
    rm -rf --one-file-system "$run"
  fi
  exec {runlock}>&-
  return "$status"
}

case "${1:-}" in
  __inside) shift; inside "$@" ;;
  base) lock_cache; make_base; unlock_cache ;;
  test) with_system test ;;
  run)
    shift
    [ "${1:-}" = -- ] && shift
    [ $# -gt 0 ] || die "usage: $0 run -- CMD…"
    with_system run "$@"
    ;;
  *) echo "usage: $0 test | run -- CMD… | base" >&2; exit 2 ;;
esac
