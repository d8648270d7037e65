#!/usr/bin/env bash
# Sets up a Debian 12 machine (when needed), builds Kesmo 2 and starts the stand-alone application.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build"
"$here/scripts/setup.sh" "$build"
exec "$build/Kesmo2_artefacts/Release/Standalone/Kesmo 2" "$@"
