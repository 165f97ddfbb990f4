#!/usr/bin/env bash
# Builds the Debian package: build/quillon_<version>_amd64.deb.
#
#   bash scripts/package.sh
#
# Installs what is missing (the build's packages, rsvg-convert for the
# icons, help2man for the man pages), builds the release tree in build/,
# makes the icons and man pages, and runs CPack's DEB generator there.
# Install the package with: sudo apt install ./build/quillon_*.deb
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="${QUILLON_PACKAGE_BUILD:-$repo/build}"
bash "$repo/scripts/setup.sh" --package
bash "$repo/scripts/build.sh" "$dir" >/dev/null
cmake --build "$dir" --target quillon_package_files
(cd "$dir" && cpack -G DEB >/dev/null)
deb="$(ls -t "$dir"/package/quillon_*_amd64.deb | head -n 1)"
mv -f "$deb" "$dir/"
echo "$dir/$(basename "$deb")"
