#!/usr/bin/env bash
# Installs what is missing, builds in Release and starts the program with the
# given arguments (e.g. ./run.sh /D"$HOME/src" word).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/scripts/install-deps.sh"
build="$here/build/release"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSIFTER_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "sifter needs a display (DISPLAY or WAYLAND_DISPLAY is not set); without one use $build/bin/sifter-cli" >&2
  exit 1
fi
exec "$build/bin/sifter" "$@"
