#!/usr/bin/env bash
# Installs what is missing, builds Quarvel Studio and starts it.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$here/setup.sh"
"$here/build.sh" --target QuarvelStudio
exec "$here/build/app/QuarvelStudio" "$@"
