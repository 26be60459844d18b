#!/usr/bin/env bash
# Installs what is needed, builds, installs into build/install and starts the cashier.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
exec "$root/build/install/lmtill" "$@"
