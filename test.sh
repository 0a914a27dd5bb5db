#!/usr/bin/env bash
# Installs what is missing, builds everything with the tests and runs them.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
build=${SIFTER_BUILD_DIR:-build/test}
werror=OFF
[ -n "${CI:-}" ] && werror=ON
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSIFTER_WERROR=$werror ${SIFTER_CMAKE_ARGS:-}
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" -j "$(nproc)" --output-on-failure --timeout 600
# The engine and sifter-cli cross-built for arm64, their tests under qemu-user
# (SIFTER_ARM64=0 leaves it out).
if [ "${SIFTER_ARM64:-1}" != 0 ]; then
  scripts/test-arm64.sh
fi
