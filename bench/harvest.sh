#!/usr/bin/env bash
# Cost of word harvesting: the same sifter-cli search of the corpus without
# and with --collect-words (each harvesting run starts from a cleared
# database, so every file is harvested), and a harvesting search over the
# unchanged tree (every stamp matches, nothing is harvested). Words are
# harvested beside the search at idle priority, so two times are given for
# each: the search's own (from its start to its last record, as --stats
# prints it: what a user waits for) and the whole run, which sifter-cli
# holds open until the words are recorded; and the CPU time of the run.
# Medians of N runs with a warm page cache; the ratios are what count.
#
#   bench/harvest.sh [--corpus DIR] [--cli PATH] [--runs N] [PATTERN]
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
corpus=/tmp/jcorpus/mixed
cli="$root/build/release/bin/sifter-cli"
runs=5
pattern=socket

while (($#)); do
  case "$1" in
    --corpus) corpus="$2"; shift 2 ;;
    --cli) cli="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    -h | --help) sed -n '2,12p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) pattern="$1"; shift ;;
  esac
done
[ -d "$corpus" ] || { echo "harvest.sh: no corpus at $corpus" >&2; exit 2; }
[ -x "$cli" ] || { echo "harvest.sh: no sifter-cli at $cli" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "harvest.sh: /usr/bin/time is needed" >&2; exit 2; }

# The completion files go to a cache folder of their own.
XDG_CACHE_HOME="$(mktemp -d)"
export XDG_CACHE_HOME
out="$(mktemp)"
trap 'rm -rf "$XDG_CACHE_HOME" "$out"' EXIT

find "$corpus" -type f -print0 | xargs -0 cat > /dev/null  # warm the page cache

# One run: "search-seconds wall-seconds cpu-seconds".
run_once() {
  /usr/bin/time -o "$out" -f '%e %U %S' "$cli" --stats "$@" "$pattern" "$corpus" 2> "$out.err" > /dev/null || true
  local search
  search="$(sed -n 's/.*\]\[\([0-9.]*\)s\].*/\1/p' "$out.err" | tail -n 1)"
  [ -n "$search" ] || { cat "$out.err" >&2; echo "harvest.sh: no status line" >&2; exit 1; }
  awk -v s="$search" '{ printf "%s %s %.3f\n", s, $1, $2 + $3 }' "$out"
}

median() { sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

declare -A med
measure() {
  local name="$1"; shift
  local rows=()
  "$@" > /dev/null  # warm-up
  for ((i = 0; i < runs; ++i)); do rows+=("$("$@")"); done
  for col in 1 2 3; do
    med["$name,$col"]="$(printf '%s\n' "${rows[@]}" | awk -v c="$col" '{ print $c }' | median)"
  done
  printf '%-30s search %6.3f s   run %6.3f s   cpu %6.3f s\n' "$name" "${med[$name,1]}" "${med[$name,2]}" "${med[$name,3]}"
}

measure "search" run_once
measure "search+harvest" run_once --collect-words 7 --fresh-words
measure "search, all stamps unchanged" run_once --collect-words 7
awk -v a="${med[search,1]}" -v b="${med[search+harvest,1]}" -v c="${med[search,2]}" -v d="${med[search+harvest,2]}" \
  -v e="${med[search,3]}" -v f="${med[search+harvest,3]}" \
  'BEGIN { printf "harvesting / plain: search %.2fx, whole run %.2fx, cpu %.2fx\n", b / a, d / c, f / e }'
ls -l "$XDG_CACHE_HOME"/sifter/ComplDB28.dic "$XDG_CACHE_HOME"/sifter/ComplDB29.dic
