#!/usr/bin/env bash
# Builds the Debian binary packages tolvik and tolvik-quote-server for the
# release this machine runs, into dist/ (with their debug symbols, .changes
# and .buildinfo). Installs what the build needs with apt-get first (as root,
# or through sudo).
#
#   bash scripts/package.sh          the packages only
#   bash scripts/package.sh --test   also builds the tests and runs those that
#                                    need nothing besides the build
#
# The build runs in a copy of the tree in a private temporary folder, so the
# work tree gets no build files and two builds never share one.
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-}" in
  "") profiles=(-Pnocheck); export DEB_BUILD_OPTIONS="nocheck ${DEB_BUILD_OPTIONS:-}" ;;
  --test) profiles=() ;;
  *) echo "usage: $0 [--test]" >&2; exit 2 ;;
esac

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
apt_get() {
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 "$@"
}

# The packaging tools, then the Build-Depends of debian/control.
tools=(dpkg-dev debhelper build-essential)
missing=()
for p in "${tools[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
updated=false
if [ ${#missing[@]} -gt 0 ]; then
  apt_get update && updated=true
  apt_get install -y --no-install-recommends "${missing[@]}"
fi
if ! dpkg-checkbuilddeps "${profiles[@]}" 2> /dev/null; then
  $updated || apt_get update
  apt_get build-dep -y --no-install-recommends "${profiles[@]}" ./
fi

version=$(dpkg-parsechangelog -S Version)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
src="$work/tolvik-$version"
mkdir "$src"
tar --exclude=./.git --exclude='./build*' --exclude=./dist --exclude='./obj-*' --exclude=./debian/.debhelper \
  -cf - . | tar -C "$src" -xf -

(cd "$src" && dpkg-buildpackage -b -us -uc -Jauto "${profiles[@]}")

mkdir -p dist
rm -f dist/tolvik*_"$version"_*
find "$work" -maxdepth 1 -type f \( -name '*.deb' -o -name '*.ddeb' -o -name '*.changes' -o -name '*.buildinfo' \) \
  -exec cp -t dist/ {} +
ls -l dist/
