#!/usr/bin/env bash
# The Debian package, built from the build tree BUILD and tried as a user
# would: lintian, AppStream and desktop-entry checks, then installed with
# apt-get, used (versions, a probe, a man page, the window from another
# folder with its styles from /usr/share/quillon), and purged, leaving no
# file of it behind. Installing needs root: otherwise the test is skipped
# (status 77) and says why. A package that stayed installed from an earlier
# run is purged first.
#
#   tests/package/test_package.sh BUILD
set -euo pipefail

build="$(cd "$1" && pwd)"
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
if [[ $(id -u) -ne 0 ]]; then
  echo "SKIP: installing a package needs root (CI runs as root)"
  exit 77
fi
for tool in cpack lintian appstreamcli desktop-file-validate rsvg-convert help2man Xvfb man; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing (scripts/setup.sh --test installs it)"; exit 77; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/quillon-package.XXXXXX")"
app_pid=""
cleanup() {
  if [[ -n "$app_pid" ]]; then kill "$app_pid" 2>/dev/null || true; wait "$app_pid" 2>/dev/null || true; fi
  if dpkg-query -W -f='${db:Status-Status}' quillon 2>/dev/null | grep -q installed; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -q quillon >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
cleanup_installed() {
  if dpkg-query -W -f='${db:Status-Status}' quillon 2>/dev/null | grep -q installed; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -q quillon >/dev/null
  fi
}
cleanup_installed

# Build: the icons and man pages, then CPack into a folder of this run.
cmake --build "$build" --target quillon_package_files >/dev/null
(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
deb="$(ls "$work"/out/quillon_*_amd64.deb)"
echo "built $(basename "$deb")"
dpkg-deb -f "$deb" Package Version Section Depends Homepage

# The checks Debian and the software centres run.
lintian --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || true
cat "$work/lintian.log"
if grep -q '^E:' "$work/lintian.log"; then fail "lintian reports errors"; fi
dpkg-deb -x "$deb" "$work/root"
appstreamcli validate --pedantic --no-net "$work/root/usr/share/metainfo/org.quillon.Quillon.metainfo.xml" ||
  fail "appstreamcli validate"
desktop-file-validate "$work/root/usr/share/applications/org.quillon.Quillon.desktop" || fail "desktop-file-validate"
grep -q '^Categories=AudioVideo;Audio;Video;Player;$' "$work/root/usr/share/applications/org.quillon.Quillon.desktop" ||
  fail "the desktop entry's categories"
for size in 16 32 48 64 128 256 512; do
  [[ -s "$work/root/usr/share/icons/hicolor/${size}x${size}/apps/quillon.png" ]] || fail "no ${size}px icon"
done

# Installed as a user installs it.
DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get install"; }
dpkg -L quillon | sort >"$work/files"
[[ "$(command -v quillon)" == /usr/bin/quillon ]] || fail "quillon is not /usr/bin/quillon"
quillon --version | grep -q '^quillon ' || fail "quillon --version"
for tool in quillon-cli quillon-encrypt quillon-capture; do
  "$tool" --version >/dev/null || fail "$tool --version"
  man -w "$tool" >/dev/null || fail "man -w $tool"
done
man -w quillon >/dev/null || fail "man -w quillon"
ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=25:duration=1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p \
  "$work/clip.mp4"
quillon-cli info "$work/clip.mp4" | grep -q '"duration"' || fail "quillon-cli info"

# The window, started from another folder with --data-home, finds its
# style in /usr/share/quillon/styles; a style that is not there is said,
# naming that folder.
export HOME="$work/home" QT_QPA_PLATFORM=xcb
mkdir -p "$HOME"
run_window() { # STYLE
  (cd "$work" && exec "$repo/scripts/with_xvfb.sh" quillon --data-home --theme "$1") >"$work/window.log" 2>&1 &
  app_pid=$!
}
run_window Jet.Style
options="$HOME/.local/share/quillon/DataFiles/Options.cds"
for _ in $(seq 100); do [[ -e "$options" ]] && break; sleep 0.2; done
[[ -e "$options" ]] || { cat "$work/window.log"; fail "the installed window did not start"; }
sleep 0.5
if grep -q 'is not in' "$work/window.log"; then cat "$work/window.log"; fail "the style was not found"; fi
kill "$app_pid"; wait "$app_pid" 2>/dev/null || true; app_pid=""
run_window Nowhere.Style
for _ in $(seq 100); do grep -q 'is not in' "$work/window.log" && break; sleep 0.2; done
grep -q 'is not in /usr/share/quillon/styles' "$work/window.log" || { cat "$work/window.log"; fail "the missing style's message"; }
kill "$app_pid"; wait "$app_pid" 2>/dev/null || true; app_pid=""

# Purged: nothing of it is left.
DEBIAN_FRONTEND=noninteractive apt-get purge -y -q quillon >/dev/null || fail "apt-get purge"
left=""
while read -r path; do
  if [[ -f "$path" || -L "$path" ]]; then left+="$path"$'\n'; fi
done <"$work/files"
[[ -z "$left" ]] || fail "left behind after the purge: $left"
echo "PASS"
