#!/usr/bin/env bash
# Starts sifter under a virtual X server on a small tree of Japanese files in
# several character codes, hands it a Japanese word and writes a PNG of the
# screen. Usage: scripts/screenshot.sh [OUT.png] [BUILD_DIR]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$here/docs/screenshot.png}"
build="${2:-}"
if [ -z "$build" ]; then
  for b in "$here/build/release" "$here/build/test"; do
    if [ -x "$b/bin/sifter" ]; then build="$b"; break; fi
  done
fi
[ -n "$build" ] && [ -x "$build/bin/sifter" ] || { echo "build sifter first (./run.sh or cmake --build)" >&2; exit 1; }
for tool in Xvfb import convert; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/install-deps.sh" >&2; exit 1; }
done

work="$(mktemp -d)"
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The fixture tree: the test files plus a few documents in Shift_JIS and EUC-JP.
tree="$work/文書"
mkdir -p "$tree/メモ" "$tree/src"
cp -r "$here/tests/data/tree/." "$tree/src/"
printf '%s\n' "会議の議事録" "次回のテストは金曜日に行います。" "テスト結果をまとめて共有すること。" \
  | iconv -f UTF-8 -t SHIFT_JIS > "$tree/メモ/議事録_sjis.txt"
printf '%s\n' "作業メモ" "結合テストの手順を見直す" "性能テストは来週" \
  | iconv -f UTF-8 -t EUC-JP > "$tree/メモ/作業_euc.txt"
printf '%s\n' "README" "単体テストと結合テストの違い" > "$tree/readme_utf8.txt"

mkdir -p "$work/config" "$work/cache" "$work/runtime"
chmod 700 "$work/runtime"
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/runtime"
export LANG=C.UTF-8 QT_QPA_PLATFORM=xcb

display=":$((90 + RANDOM % 100))"
Xvfb "$display" -screen 0 1000x700x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY="$display"
for _ in $(seq 50); do
  if xdpyinfo >/dev/null 2>&1; then break; fi
  sleep 0.1
done

"$build/bin/sifter" "/D$tree" "テスト" &
app_pid=$!
sleep 4
mkdir -p "$(dirname "$out")"
import -window root "$work/screen.png"
convert "$work/screen.png" -trim +repage "$out"
echo "wrote $out"
