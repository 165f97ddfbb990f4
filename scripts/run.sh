#!/usr/bin/env bash
# Installs what is missing, builds, and starts the player.
#
#   scripts/run.sh [FILE-OR-URL]
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$repo/scripts/setup.sh"
bash "$repo/scripts/build.sh" "$repo/build"
exec "$repo/build/app/quillon" "$@"
