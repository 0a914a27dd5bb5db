#!/usr/bin/env bash
# Side-by-side timing of sifter-cli against ripgrep, ugrep and GNU grep on the
# Japanese benchmark corpus (a UTF-8 tree and the same text in mixed
# encodings), peak memory, and a check of sifter-cli's hits on the mixed tree
# against the truth decoded from every file.
#
#   bench/compare.sh [--corpus DIR] [--cli PATH] [--runs N] [--quick]
#
# The corpus comes from make-corpus.py (about 1 GB; never in the repository).
# Times are medians of hyperfine runs with a warm page cache; every command's
# output goes through `wc -l`, so no tool can skip work for want of a reader
# and the hit-line counts can be compared. Ratios matter more than seconds:
# the machines are shared and noisy.
#
# Exit status: 0 when sifter-cli's hits equal the truth, 1 when they do not,
# 2 on bad arguments or a missing tool, corpus or sifter-cli.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
helper=(python3 "$here/compare-helper.py")

corpus=/tmp/jcorpus
cli="$root/build/release/bin/sifter-cli"
cli_given=0
runs=5
quick=0

die() { echo "compare.sh: $*" >&2; exit 2; }

usage() {
  sed -n '2,16p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
  cat <<EOF
Options:
  --corpus DIR   corpus with mixed/, utf8/ and manifest.tsv (default /tmp/jcorpus)
  --cli PATH     the sifter-cli to measure (default build/release/bin/sifter-cli,
                 built in Release when missing)
  --runs N       timed runs per command (default 5)
  --quick        3 runs and fewer cases
EOF
}

while (($#)); do
  case "$1" in
    --corpus) (($# >= 2)) || die "--corpus needs a directory"; corpus="$2"; shift 2 ;;
    --cli) (($# >= 2)) || die "--cli needs a path"; cli="$2"; cli_given=1; shift 2 ;;
    --runs) (($# >= 2)) || die "--runs needs a number"; runs="$2"; shift 2 ;;
    --quick) quick=1; shift ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; die "unknown argument: $1" ;;
  esac
done
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || die "--runs wants a positive number, not '$runs'"
((quick)) && runs=3

# ---------------------------------------------------------------- checks
for d in mixed utf8; do
  [ -d "$corpus/$d" ] || die "no corpus at $corpus ($d/ missing); generate it with make-corpus.py --out $corpus"
done
[ -f "$corpus/manifest.tsv" ] || die "$corpus/manifest.tsv missing; regenerate the corpus"

missing=()
for t in rg ugrep grep hyperfine python3 iconv; do
  command -v "$t" >/dev/null || missing+=("$t")
done
[ -x /usr/bin/time ] || missing+=("/usr/bin/time")
((${#missing[@]} == 0)) ||
  die "missing: ${missing[*]} (Debian: apt-get install ripgrep ugrep grep hyperfine python3 libc-bin time)"

if ((!cli_given)) && [ ! -x "$cli" ]; then
  echo "building sifter-cli (Release) in $root/build/release ..."
  cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSIFTER_BUILD_TESTS=OFF >/dev/null ||
    die "cmake configure failed"
  cmake --build "$root/build/release" --target sifter-cli || die "building sifter-cli failed"
fi
[ -e "$cli" ] || die "sifter-cli not found at $cli (build it, or pass --cli PATH)"
{ [ -f "$cli" ] && [ -x "$cli" ]; } || die "$cli is not an executable file"
cli="$(cd "$(dirname "$cli")" && pwd)/$(basename "$cli")"

work="$(mktemp -d "${TMPDIR:-/tmp}/sifter-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# A search that cannot fail: one hit at line 2, column 3 of a one-file tree.
# An unfinished or broken sifter-cli stops the run here instead of producing a
# table of meaningless times.
mkdir -p "$work/probe/sub"
printf 'first line\nxx正規表現 yy\n' >"$work/probe/sub/probe.txt"
probe_rc=0
probe_out="$("$cli" 正規表現 "$work/probe" 2>"$work/probe.err")" || probe_rc=$?
case "$probe_out" in
  *sub/probe.txt:2:3:xx正規表現\ yy) ;;
  *) die "$cli cannot run a search yet: '$cli 正規表現 DIR' should print 'DIR/sub/probe.txt:2:3:xx正規表現 yy' and exit 0; it exited $probe_rc with:
$probe_out$(cat "$work/probe.err")" ;;
esac
((probe_rc == 0)) || die "$cli found the probe hit but exited $probe_rc (0 expected)"

# ---------------------------------------------------------------- machine
echo "warming the page cache (reading $corpus once) ..."
find "$corpus/mixed" "$corpus/utf8" -type f -print0 | xargs -0 cat >/dev/null

echo
echo "## Machine"
echo
echo "- processors: $(nproc)"
echo "- CPU: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)"
echo "- memory: $(awk '/^MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo)"
echo "- kernel: $(uname -srm)"
echo "- load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "- corpus: $corpus ($(du -sh "$corpus/mixed" | cut -f1) mixed, $(du -sh "$corpus/utf8" | cut -f1) utf8, $(($(wc -l <"$corpus/manifest.tsv") - 1)) files each)"
echo "- sifter-cli: $cli: $("$cli" --version 2>&1 | head -1)"
echo "- $(rg --version | head -1)"
echo "- $(ugrep --version | head -1)"
echo "- $(grep --version | head -1)"
echo "- $(hyperfine --version)"
echo "- runs per command: $runs (interleaved rounds), warm-up 1, medians"

# ---------------------------------------------------------------- timing
# Single-quote an argument for the sh that hyperfine runs commands in.
q() { printf "'%s'" "${1//\'/\'\\\'\'}"; }

mixed="$corpus/mixed"
utf8="$corpus/utf8"
summary="$work/summary.tsv"
: >"$summary"
ncase=0

# run_case TITLE REFERENCE GOAL NAME COMMAND [NAME COMMAND ...]
# Counts each command's hit lines once, times them all with hyperfine and
# prints the table; REFERENCE names the command sifter-cli is measured against.
# The runs are interleaved (one hyperfine round of every command per run) so
# that a change in the machine's load hits all tools alike, not the last one.
run_case() {
  local title="$1" ref="$2" goal="$3"
  shift 3
  ncase=$((ncase + 1))
  local counts="$work/case$ncase.counts" cmds=() round warm
  : >"$counts"
  echo "running: $title" >&2
  while (($#)); do
    local name="$1" cmd="$2" out rc=0
    shift 2
    out="$(bash -o pipefail -c "$cmd")" || rc=$?
    # 1 is "nothing found" for every tool here; more is a failure
    ((rc <= 1)) || die "'$cmd' failed with status $rc"
    printf '%s\t%s\n' "$name" "$(tr -d ' ' <<<"$out")" >>"$counts"
    cmds+=(--command-name "$name" "$cmd")
  done
  for ((round = 1; round <= runs; round++)); do
    warm=0
    ((round == 1)) && warm=1
    hyperfine --style none --warmup "$warm" --runs 1 \
      --export-json "$work/case$ncase.$round.json" "${cmds[@]}" >/dev/null
  done
  "${helper[@]}" table "$title" "$ref" "$goal" "$counts" "$summary" "$work"/case$ncase.*.json
}

# Plain literal on a tree: sifter-cli against the three peers (ratio to rg).
plain_case() {
  local title="$1" tree="$2" word="$3" icase="${4:-}"
  local gi=""
  [ -n "$icase" ] && gi="-i "
  run_case "$title" rg 1.0 \
    sifter-cli "$(q "$cli") ${gi}$(q "$word") $(q "$tree") | wc -l" \
    rg "rg -n ${gi}$(q "$word") $(q "$tree") | wc -l" \
    ugrep "ugrep -r -n -I ${gi}$(q "$word") $(q "$tree") | wc -l" \
    grep "LC_ALL=C grep -r -n -I -F ${gi}$(q "$word") $(q "$tree") | wc -l"
}

# Regular expression on the UTF-8 tree: sifter-cli with CLI_OPT CLI_PATTERN
# against ripgrep's PCRE2 engine with RX; ripgrep's own engine, ugrep and
# grep -E alongside. PEER_OPT goes to every peer (e.g. "-i "). grep runs in
# LOCALE: C is fair where the pattern means the same bytewise (ASCII classes,
# literal Japanese); a class of Japanese characters needs C.UTF-8.
# regex_case TITLE CLI_OPT CLI_PATTERN RX PEER_OPT LOCALE
regex_case() {
  local title="$1" cli_opt="$2" cli_pattern="$3" rx="$4" o="$5" loc="$6"
  run_case "$title" "rg -P" 1.5 \
    sifter-cli "$(q "$cli") $cli_opt $(q "$cli_pattern") $(q "$utf8") | wc -l" \
    "rg -P" "rg -n -P $o$(q "$rx") $(q "$utf8") | wc -l" \
    rg "rg -n $o$(q "$rx") $(q "$utf8") | wc -l" \
    ugrep "ugrep -r -n -I $o$(q "$rx") $(q "$utf8") | wc -l" \
    "grep -E" "LC_ALL=$loc grep -r -n -I -E $o$(q "$rx") $(q "$utf8") | wc -l"
}

echo
echo "## Wall time"

plain_case "UTF-8 tree, Japanese literal 正規表現" "$utf8" 正規表現
((quick)) || plain_case "UTF-8 tree, Japanese literal ファイル" "$utf8" ファイル
((quick)) || plain_case "UTF-8 tree, ASCII literal socket" "$utf8" socket
plain_case "UTF-8 tree, ASCII case-insensitive -i socket" "$utf8" socket -i

regex_case "UTF-8 tree, regex [0-9]+ファイル" -e '[0-9]+ファイル' '[0-9]+ファイル' "" C
((quick)) || regex_case "UTF-8 tree, regex 検索|置換|文字列|正規表現" \
  -e '検索|置換|文字列|正規表現' '検索|置換|文字列|正規表現' "" C

if ((!quick)); then
  # sifter-cli -r expands romaji with libmigemo and the cmigemo-common UTF-8
  # dictionary, then matches case-insensitively. The peers get the same
  # expansion from the same library, e.g. for kensaku
  # (ケンサク|研削|検索|献策|建策|羂索|憲[冊作]|けんさく|ｋｅｎｓａｋｕ|kensaku).
  mapfile -t romaji < <("${helper[@]}" romaji kensaku)
  ((${#romaji[@]} == 2)) || die "no romaji expansion for kensaku"
  romaji_rx="${romaji[0]}"
  echo
  echo "romaji kensaku expands to: $romaji_rx (from ${romaji[1]})"
  regex_case "UTF-8 tree, romaji kensaku" -r kensaku "$romaji_rx" "-i " C.UTF-8
fi

# Mixed tree: the only peer that finds every encoding's hits is ripgrep with
# the word's UTF-8, CP932, EUC-JP and JIS bytes as one byte regex (UTF-16
# files it transcodes by their BOM). That is the number to beat; the plain
# peers alongside show how much of the truth each finds.
byte_rx="$("${helper[@]}" byteregex 正規表現)"
echo
echo "mixed tree byte regex for 正規表現: $byte_rx"
run_case "mixed tree, Japanese literal 正規表現" "rg bytes" 1.0 \
  sifter-cli "$(q "$cli") $(q 正規表現) $(q "$mixed") | wc -l" \
  "rg bytes" "rg -n $(q "$byte_rx") $(q "$mixed") | wc -l" \
  rg "rg -n $(q 正規表現) $(q "$mixed") | wc -l" \
  ugrep "ugrep -r -n -I $(q 正規表現) $(q "$mixed") | wc -l" \
  grep "LC_ALL=C grep -r -n -I -F $(q 正規表現) $(q "$mixed") | wc -l"

# Spelling folds (-J: kana, width, variants) against the same search
# unfolded (the sifter-cli row is the folded one): the folded pattern becomes a few byte forms per code, so the
# cost should stay close (goal: within 1.5 times).
fold_case() {
  local title="$1" tree="$2" word="$3"
  run_case "$title" unfolded 1.5 \
    sifter-cli "$(q "$cli") -J $(q "$word") $(q "$tree") | wc -l" \
    unfolded "$(q "$cli") $(q "$word") $(q "$tree") | wc -l"
}
echo
echo "## Folded against unfolded"
fold_case "mixed tree, folded -J 正規表現" "$mixed" 正規表現
fold_case "mixed tree, folded -J ファイル" "$mixed" ファイル
((quick)) || fold_case "UTF-8 tree, folded -J ファイル" "$utf8" ファイル
((quick)) || fold_case "UTF-8 tree, folded -J socket" "$utf8" socket

echo
echo "## Summary: sifter-cli against the number to beat"
echo
"${helper[@]}" summary "$summary"
echo
echo "load average after the timings: $(cut -d' ' -f1-3 /proc/loadavg)"

# ---------------------------------------------------------------- memory
# Peak resident set (GNU time's %M, KiB), median of three runs.
peak_rss() {
  local target="$1" vals=()
  shift
  for _ in 1 2 3; do
    /usr/bin/time -f %M -o "$work/rss" "$@" "$target" | wc -l >/dev/null || true
    ! grep -q 'terminated by signal' "$work/rss" || die "$* $target: $(head -1 "$work/rss")"
    vals+=("$(tail -1 "$work/rss")")
  done
  printf '%s\n' "${vals[@]}" | sort -n | sed -n 2p
}

echo
echo "## Peak resident memory (KiB, median of 3)"
mkdir -p "$work/bigline"
"${helper[@]}" bigline "$work/bigline/line.txt" 100 正規表現
echo
echo "| target | sifter-cli | rg -n | sifter-cli / rg |"
echo "|---|---:|---:|---:|"
for target in "$utf8" "$work/bigline"; do
  label="UTF-8 tree, 正規表現"
  [ "$target" = "$work/bigline" ] && label="one 100 MiB line, 正規表現"
  a="$(peak_rss "$target" "$cli" 正規表現)"
  b="$(peak_rss "$target" rg -n 正規表現)"
  echo "| $label | $a | $b | $(awk -v a="$a" -v b="$b" 'BEGIN {printf "%.2f", a / b}') |"
done
rm -rf "$work/bigline"

# A million hit lines (200 files of 5,000, one of 12,000 of which 10,000 are
# kept): sifter-cli releases what it has printed, and the ring blocks the
# workers when the printer falls behind, so its memory stays flat however
# much it prints. The cost per kept hit (what the result view keeps) is in
# bench/memory.sh.
echo
echo "## Peak resident memory with a million hit lines"
mkdir -p "$work/million"
seq 0 4999 | sed 's/^/hit /' >"$work/million/f0000.txt"
for ((i = 1; i < 200; i++)); do cp "$work/million/f0000.txt" "$work/million/f$(printf %04d $i).txt"; done
seq 0 11999 | sed 's/^/hit /' >"$work/million/zz-big.txt"
echo
echo "| command | peak RSS (KiB) | lines printed | bytes printed |"
echo "|---|---:|---:|---:|"
for tool in sifter-cli rg; do
  cmd=("$cli" hit "$work/million")
  [ "$tool" = rg ] && cmd=(rg -n hit "$work/million")
  /usr/bin/time -f %M -o "$work/rss" "${cmd[@]}" | wc -lc >"$work/printed" || true
  read -r lines bytes <"$work/printed"
  echo "| $tool | $(tail -1 "$work/rss") | $lines | $bytes |"
done
rm -rf "$work/million"

# ---------------------------------------------------------------- stop
# Ctrl-C during a search of the whole mixed tree, 100 ms after the start:
# the time from the signal to the process's end (goal: at most 50 ms).
echo
echo "## Stop latency (SIGINT 100 ms into a search of the mixed tree)"
echo
"${helper[@]}" stoplatency "$runs" 100 "$cli" 正規表現 "$mixed"

# ---------------------------------------------------------------- correctness
echo
echo "## Hits on the mixed tree against the truth"
status=0
words=(正規表現 ファイル)
((quick)) && words=(正規表現)
for word in "${words[@]}"; do
  echo
  echo "### $word"
  echo
  rc=0
  "$cli" "$word" "$mixed" >"$work/hits.txt" 2>"$work/hits.err" || rc=$?
  ((rc <= 1)) || { cat "$work/hits.err" >&2; die "sifter-cli failed with status $rc on the mixed tree"; }
  if "${helper[@]}" check "$corpus" "$mixed" "$word" "$work/hits.txt"; then
    echo
    echo "$word: sifter-cli's hit lines equal the truth"
  else
    echo
    echo "$word: sifter-cli's hit lines DIFFER from the truth"
    status=1
  fi
done
exit "$status"
