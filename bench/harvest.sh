#!/usr/bin/env bash
# Cost of word harvesting: the same sifter-cli search of the corpus without
# and with --collect-words (each harvesting run starts from a cleared
# database, so every file is harvested), and a second harvesting run over the
# unchanged tree (every stamp matches, nothing is harvested). Medians of
# hyperfine runs with a warm page cache; the ratio is what counts.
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
    -h | --help) sed -n '2,9p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) pattern="$1"; shift ;;
  esac
done
[ -d "$corpus" ] || { echo "harvest.sh: no corpus at $corpus" >&2; exit 2; }
[ -x "$cli" ] || { echo "harvest.sh: no sifter-cli at $cli" >&2; exit 2; }
command -v hyperfine > /dev/null || { echo "harvest.sh: hyperfine is needed" >&2; exit 2; }

# The completion files go to a cache folder of their own.
XDG_CACHE_HOME="$(mktemp -d)"
export XDG_CACHE_HOME
trap 'rm -rf "$XDG_CACHE_HOME"' EXIT

find "$corpus" -type f -print0 | xargs -0 cat > /dev/null  # warm the page cache

hyperfine --warmup 1 --runs "$runs" --style basic \
  -n "search" "'$cli' '$pattern' '$corpus' | wc -l" \
  -n "search+harvest" "'$cli' --collect-words 7 --fresh-words '$pattern' '$corpus' | wc -l" \
  -n "search, all stamps unchanged" "'$cli' --collect-words 7 '$pattern' '$corpus' | wc -l"
ls -l "$XDG_CACHE_HOME"/sifter/ComplDB28.dic "$XDG_CACHE_HOME"/sifter/ComplDB29.dic
