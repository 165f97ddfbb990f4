#!/usr/bin/env bash
# Installs the Debian 12 packages Quillon needs, if any are missing.
#
#   scripts/setup.sh          build and run-time packages
#   scripts/setup.sh --test   the above, plus what the tests need
#   scripts/setup.sh --package the above, plus what scripts/package.sh needs
#                             (--test includes it: the package is tested)
#
# Installed state is read with dpkg-query, so a run on a machine that already
# has everything is fast and needs no network. `apt-get update` runs once,
# only when something has to be installed. Works as root, or through sudo.
set -euo pipefail

want_test=0
want_package=0
for arg in "$@"; do
  case "$arg" in
    --test) want_test=1; want_package=1 ;;
    --package) want_package=1 ;;
    -h|--help) sed -n '2,11p' "$0"; exit 0 ;;
    *) echo "setup.sh: unknown argument: $arg" >&2; exit 2 ;;
  esac
done

# Build tools, Qt 6 and the headers of the media libraries (the libraries
# themselves are opened at run time, so their run-time packages are listed too).
packages=(
  cmake ninja-build g++ pkg-config
  ccache lld                   # scripts/build.sh: the compiler cache and the fast linker
  qt6-base-dev qt6-qpa-plugins libqt6sql6-sqlite fonts-dejavu-core
  libsqlite3-dev               # the list readers' worker threads read through SQLite itself
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev
  libswresample-dev libavfilter-dev libavdevice-dev
  libavcodec59 libavformat59 libavutil57 libswscale6
  libswresample4 libavfilter8 libavdevice59
  libsdl2-dev libsdl2-mixer-dev libsdl2-2.0-0 libsdl2-mixer-2.0-0
  libssl-dev libbotan-2-dev    # sharing: the identity's key (OpenSSL) and the pairing's key exchange (Botan)
)
if [[ $want_test -eq 1 ]]; then
  packages+=(
    ffmpeg                      # the command-line tool: tests make their fixtures with it
    openssl                     # checks the AES-encrypted format against an independent AES
    libgtest-dev libgmock-dev
    xvfb xauth dbus dbus-x11
    openbox x11-utils           # a window manager for the tests on Xvfb (fullscreen); xprop
    xdotool                     # scripts/screenshots.sh finds and drives the windows with it
    desktop-file-utils          # the installation test checks the desktop entry
    clang libclang-rt-14-dev    # for the fuzzing builds
  )
fi
if [[ $want_test -eq 1 ]]; then
  packages+=(sqlite3)           # bench/lists.sh reads the list files with the sqlite3 shell, as a floor
fi

# The screen-capture input: XCB's headers type its entry points (the
# libraries are opened at run time); the tests paint on Xvfb through libxcb.
packages+=(libxcb1-dev libxcb-shm0-dev libxcb1 libxcb-shm0)

# The package: icons rendered from the SVG, man pages from --help, CPack's
# dependency search; and the package test's checks.
if [[ $want_package -eq 1 ]]; then
  packages+=(librsvg2-bin help2man dpkg-dev fakeroot file)
fi
if [[ $want_test -eq 1 ]]; then
  packages+=(lintian appstream desktop-file-utils man-db)
fi

# The device-sharing test joins two network namespaces with `ip`.
if [[ $want_test -eq 1 ]]; then
  packages+=(iproute2)
fi

# Which of them are not installed?
installed="$(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${packages[@]}" 2>/dev/null \
  | awk '$2 == "installed" { print $1 }' | sort -u || true)"
missing=()
for p in "${packages[@]}"; do
  if ! grep -qxF -- "$p" <<<"$installed"; then
    missing+=("$p")
  fi
done

if [[ ${#missing[@]} -eq 0 ]]; then
  echo "setup.sh: all ${#packages[@]} packages are installed"
  exit 0
fi

echo "setup.sh: installing ${missing[*]}"
if [[ $(id -u) -eq 0 ]]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "setup.sh: not root and no sudo; install these as root: ${missing[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt_opts=(-y -q -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold)
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
if ! "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install "${apt_opts[@]}" "${missing[@]}"; then
  echo "setup.sh: apt-get install failed; trying once more" >&2
  sleep 5
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install "${apt_opts[@]}" --fix-missing "${missing[@]}"
fi
echo "setup.sh: done"
