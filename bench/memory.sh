#!/usr/bin/env bash
# Peak resident memory of sifter-cli beside ripgrep, in one run, for the cases
# where memory matters: ordinary searches of the UTF-8 tree, preview output
# that grows (-C) on a hit-dense search, a million hit lines, and one 200 MB
# line searched plainly and with a regular expression.
#
#   bench/memory.sh [--corpus DIR] [--cli PATH] [--runs N]
#
# Figures are GNU time's %M (KiB), the median of N runs (default 3); every
# command's output goes through `wc -c`, so both tools print everything.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
corpus=/tmp/jcorpus
cli="$root/build/release/bin/sifter-cli"
runs=3

die() { echo "memory.sh: $*" >&2; exit 2; }
while (($#)); do
  case "$1" in
    --corpus) (($# >= 2)) || die "--corpus needs a directory"; corpus="$2"; shift 2 ;;
    --cli) (($# >= 2)) || die "--cli needs a path"; cli="$2"; shift 2 ;;
    --runs) (($# >= 2)) || die "--runs needs a number"; runs="$2"; shift 2 ;;
    -h | --help) sed -n '2,10p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) die "unknown argument: $1" ;;
  esac
done
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || die "--runs wants a positive number"
[ -d "$corpus/utf8" ] || die "no corpus at $corpus"
[ -x "$cli" ] || die "no sifter-cli at $cli"
command -v rg >/dev/null || die "rg missing"
[ -x /usr/bin/time ] || die "/usr/bin/time missing"

work="$(mktemp -d "${TMPDIR:-/tmp}/sifter-mem.XXXXXX")"
trap 'rm -rf "$work"' EXIT
utf8="$corpus/utf8"

# peak CMD...: prints "KiB bytes-printed" (median peak of $runs runs).
peak() {
  local vals=() bytes=0
  for ((r = 0; r < runs; r++)); do
    /usr/bin/time -f %M -o "$work/rss" "$@" 2>/dev/null | wc -c >"$work/bytes" || true
    ! grep -q 'terminated by signal' "$work/rss" || die "$*: $(head -1 "$work/rss")"
    vals+=("$(tail -1 "$work/rss")")
    bytes="$(cat "$work/bytes")"
  done
  echo "$(printf '%s\n' "${vals[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p") $bytes"
}

row() {
  local label="$1" a b
  shift
  local -a mine theirs
  local sep=0
  for x in "$@"; do
    if [ "$x" = "::" ]; then sep=1; continue; fi
    if ((sep)); then theirs+=("$x"); else mine+=("$x"); fi
  done
  read -r a ab < <(peak "${mine[@]}")
  read -r b bb < <(peak "${theirs[@]}")
  printf '| %s | %s | %s | %s | %s | %.2f |\n' "$label" "$a" "$b" "$ab" "$bb" "$(awk -v a="$a" -v b="$b" 'BEGIN {print a / b}')"
}

find "$utf8" -type f -print0 | xargs -0 cat >/dev/null
echo "sifter-cli: $cli"
echo "$(rg --version | head -1); runs: $runs; load: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| case | sifter-cli KiB | rg KiB | sifter-cli bytes out | rg bytes out | ratio |"
echo "|---|---:|---:|---:|---:|---:|"
row "UTF-8 tree, 正規表現" "$cli" 正規表現 "$utf8" :: rg -n 正規表現 "$utf8"
row "UTF-8 tree, ファイル" "$cli" ファイル "$utf8" :: rg -n ファイル "$utf8"
row "UTF-8 tree, -i socket" "$cli" -i socket "$utf8" :: rg -n -i socket "$utf8"
row "UTF-8 tree, -e [0-9]+ファイル" "$cli" -e '[0-9]+ファイル' "$utf8" :: rg -n '[0-9]+ファイル' "$utf8"
for c in 1 3 10; do
  row "UTF-8 tree, -C $c ファイル" "$cli" -C "$c" ファイル "$utf8" :: rg -n -C "$c" ファイル "$utf8"
done

# A million hit lines: 200 files of 5,000 and one of 12,000.
mkdir -p "$work/million"
seq 0 4999 | sed 's/^/hit /' >"$work/million/f0000.txt"
for ((i = 1; i < 200; i++)); do cp "$work/million/f0000.txt" "$work/million/f$(printf %04d $i).txt"; done
seq 0 11999 | sed 's/^/hit /' >"$work/million/zz-big.txt"
row "a million hit lines" "$cli" hit "$work/million" :: rg -n hit "$work/million"

# Kept hits: sorted output keeps every hit until the search ends, as the
# result view does (one worker: no found queue holding records in transit).
# Bytes per hit = (peak - peak of a search that finds nothing) / hits; the
# second tree has lines of 40 characters.
mkdir -p "$work/million40"
for ((l = 0; l < 5000; l++)); do printf '%07d a hit line with a few words 0001\n' "$l"; done >"$work/million40/f0000.txt"
for ((i = 1; i < 200; i++)); do cp "$work/million40/f0000.txt" "$work/million40/f$(printf %04d $i).txt"; done
echo
echo "| kept hits (sifter-cli --sort name -j 1) | peak KiB | hits | bytes per hit |"
echo "|---|---:|---:|---:|"
for tree in million million40; do
  read -r empty _ < <(peak "$cli" -j 1 --sort name zzqqxxnothing "$work/$tree")
  read -r kept _ < <(peak "$cli" -j 1 --sort name hit "$work/$tree")
  hits="$("$cli" -j 1 hit "$work/$tree" | wc -l)"
  printf '| %s | %s | %s | %.0f |\n' "$tree" "$kept" "$hits" "$(awk -v k="$kept" -v e="$empty" -v h="$hits" 'BEGIN {print (k - e) * 1024 / h}')"
done
rm -rf "$work/million" "$work/million40"
echo
echo "| case | sifter-cli KiB | rg KiB | sifter-cli bytes out | rg bytes out | ratio |"
echo "|---|---:|---:|---:|---:|---:|"

mkdir -p "$work/bigline"
python3 "$here/compare-helper.py" bigline "$work/bigline/line.txt" 200 正規表現
row "one 200 MiB line, 正規表現" "$cli" 正規表現 "$work/bigline" :: rg -n 正規表現 "$work/bigline"
row "one 200 MiB line, -e 正規表.(?!x)" "$cli" -e '正規表.(?!x)' "$work/bigline" :: rg -n -P '正規表.(?!x)' "$work/bigline"
row "one 200 MiB line, -e [0-9]+正規表現" "$cli" -e '[0-9]*正規表現' "$work/bigline" :: rg -n '[0-9]*正規表現' "$work/bigline"
