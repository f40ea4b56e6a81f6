#!/usr/bin/env bash
# Debian packages from a build tree, checked with lintian:
#   quillon, quillon-service, libvarnok1, libvarnok-dev  ->  BUILD_DIR/packages/*.deb
#   scripts/package.sh [--build-dir DIR] [--install-check]
# The tree is built first if it is not (default: build/, as scripts/setup.sh makes it);
# nothing is compiled again for a tree that is up to date.
# --install-check (as root) then installs the packages with apt-get, checks the desktop
# metadata, runs the sample job with the installed quillon-cli (which starts the installed
# varnokd) and removes the packages again. A quillon already installed from elsewhere is
# left alone and the check is skipped.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build"
install_check=0
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build="$2"; shift ;;
    --install-check) install_check=1 ;;
    *) echo "package.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
build="$(cd "$build" && pwd)"
packages=(quillon quillon-service libvarnok1 libvarnok-dev)

cmake --build "$build"
out="$build/packages"
rm -rf "$out"
cpack --config "$build/CPackConfig.cmake" -B "$out" >"$build/cpack.log" 2>&1 || {
  cat "$build/cpack.log" >&2
  exit 1
}
debs=()
for p in "${packages[@]}"; do
  deb=("$out"/"${p}"_*.deb)
  [ -f "${deb[0]}" ] || { echo "package.sh: $p was not made; see $build/cpack.log" >&2; exit 1; }
  debs+=("${deb[0]}")
done
printf '%s\n' "${debs[@]}"

# Errors fail; warnings are printed. The package is built by CPack, not from a Debian
# source package, so the tags about the source package's files do not apply.
lintian --fail-on error --suppress-tags-from-file "$here/data/debian/lintian-suppressed" "${debs[@]}"

[ "$install_check" -eq 1 ] || exit 0
[ "$(id -u)" -eq 0 ] || { echo "package.sh: --install-check installs packages: run it as root" >&2; exit 2; }
exec 9>/var/lock/quillon-package-check.lock
flock 9
for p in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    echo "package.sh: $p is installed already; the install check is skipped and it is left alone" >&2
    exit 0
  fi
done

work="$(mktemp -d /tmp/quillon-package-check.XXXXXX)"
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" LANG=C.UTF-8
unset LC_ALL
cleanup() {
  local pid_file="$XDG_DATA_HOME/quillon/service/varnokd.pid"
  [ -f "$pid_file" ] && kill "$(cat "$pid_file")" 2>/dev/null || true
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "${packages[@]}" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${debs[@]}" >"$work/apt.log" 2>&1 || {
  cat "$work/apt.log" >&2
  exit 1
}
fail() { echo "package.sh: installed packages: $*" >&2; exit 1; }
for program in quillon quillon-cli quillon-align quillon-align-worker quillon-release varnokd; do
  [ -x "/usr/bin/$program" ] || fail "/usr/bin/$program is missing"
done
[ ! -e /usr/bin/update ] || fail "the updater is installed; the package manager updates a system installation"
desktop-file-validate /usr/share/applications/quillon.desktop || fail "the desktop entry is not valid"
appstreamcli validate --no-net /usr/share/metainfo/example.quillon.Quillon.metainfo.xml >/dev/null ||
  fail "the AppStream metainfo is not valid"
for page in quillon-cli.1 quillon-align.1 quillon-release.1 varnokd.8; do
  [ -f "/usr/share/man/man${page##*.}/$page.gz" ] || fail "no manual page $page"
done
[ -f /usr/share/bash-completion/completions/quillon-cli ] || fail "no bash completion for quillon-cli"
[ -f /lib/systemd/system/varnokd.service ] || [ -f /usr/lib/systemd/system/varnokd.service ] ||
  fail "no systemd unit for varnokd"
/usr/bin/quillon-cli --help >/dev/null || fail "quillon-cli --help failed"

# The sample job, from the installed data, with the installed programs.
transcript=/usr/share/quillon/sample/transcript.txt
[ -f "$transcript" ] || fail "$transcript is missing"
cp "$transcript" "$work/sample.txt"
bash "$here/scripts/make-speech-media.sh" "$work/sample.txt" "$work/sample.mp4" >/dev/null
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
/usr/bin/quillon-cli generate "$work/sample.mp4" "$work/sample.txt" --server "127.0.0.1:$port" 2>"$work/generate.log" ||
  { cat "$work/generate.log" >&2; fail "the sample job failed"; }
lines=$(grep -c '[^[:space:]]' "$work/sample.txt")
cues=$(grep -c -- '-->' "$work/sample.srt")
[ "$cues" -eq "$lines" ] || fail "the sample job made $cues cues for $lines lines"
echo "package check: installed, the sample job made $cues cues with /usr/bin/quillon-cli, removing"
