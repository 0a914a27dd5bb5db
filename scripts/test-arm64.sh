#!/usr/bin/env bash
# Cross-builds the engine, sifter-cli and their tests for arm64 with Debian's
# cross toolchain and runs them under qemu-user: the common library's and the
# engine's tests and the golden end-to-end transcripts. Proves that the
# vector scans and everything else of the engine build and hold off x86.
#
# Left to the native run: tests that start another arm64 program of the
# build (the upgrade's swaprun and its stand-in; sifter-cli from the fault
# tests, which are not built here) need the kernel to hand arm64 programs to
# qemu (binfmt_misc), which a CI container does not have. The golden
# transcripts start sifter-cli through the emulator themselves and do run.
# SearchProcess.AHeldBackPumpIsNotifiedWhenItFallsDue is left out too: it
# needs hits to arrive within 150 ms of a pump, and under the emulator on a
# busy machine the whole search may end before the first pump (it then fails
# though nothing is wrong).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --arm64
build=${SIFTER_ARM64_BUILD_DIR:-build/arm64}
werror=OFF
[ -n "${CI:-}" ] && werror=ON
start=$SECONDS
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSIFTER_WERROR=$werror \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake"
cmake --build "$build" -j "$(nproc)" --target sifter_common_tests sifter_engine_tests sifter-cli
# A loader and a libc from different glibc builds under the emulator hang at
# the first thread a program starts: find that in a minute, not after every
# test's timeout.
ctest --test-dir "$build" --timeout 60 -R '^ThreadTask\.StartTwiceTerminateAndWait$' >/dev/null || {
  echo "arm64: a test program cannot start a thread under the emulator (see cmake/aarch64-linux-gnu.cmake)" >&2
  exit 1
}
# Only what was built: the other programs' tests show up as *_NOT_BUILT or,
# for the fuzz seeds, as *.corpus.
ctest --test-dir "$build" -j "$(nproc)" --output-on-failure --timeout 600 \
  -E '_NOT_BUILT$|\.corpus$|^DownloadFixture\.CheckNotifyDownloadVerifySwapAndRestart$|^SearchProcess\.AHeldBackPumpIsNotifiedWhenItFallsDue$'
echo "arm64: built and tested in $((SECONDS - start)) s"
