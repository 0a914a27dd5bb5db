#!/usr/bin/env bash
# How long a stop takes: sifter-cli is sent SIGTERM in the middle of hard
# work (a 200 MB line without a hit, the previews around a hit behind a
# long line, a regular expression over a long line, a big tree) and the time
# from the signal to its exit is printed, in milliseconds, for several runs.
#
#   bench/stop_latency.sh [--cli PATH] [--runs N] [--after SECONDS]
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
cli="$root/build/release/bin/sifter-cli"
runs=5
after=1

while (($#)); do
  case "$1" in
    --cli) cli="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --after) after="$2"; shift 2 ;;
    -h | --help) sed -n '2,7p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "stop_latency.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -x "$cli" ] || { echo "stop_latency.sh: no sifter-cli at $cli" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/long" "$work/preview" "$work/tree"
head -c 200000000 /dev/zero | tr '\0' 'a' > "$work/long/line.txt"
{ echo first; head -c 16000000 /dev/zero | tr '\0' 'b'; echo; echo "hit here"; } > "$work/preview/file.txt"
for i in $(seq 1 400); do
  mkdir -p "$work/tree/d$((i % 20))"
  head -c 400000 /dev/urandom | base64 > "$work/tree/d$((i % 20))/f$i.txt"
done
cat "$work"/long/* "$work"/preview/* > /dev/null

measure() {
  local name="$1"
  shift
  local all=()
  for _ in $(seq 1 "$runs"); do
    "$cli" "$@" > /dev/null 2>&1 &
    local pid=$!
    sleep "$after"
    local t0
    t0=$(date +%s%N)
    kill -TERM "$pid" 2> /dev/null || true
    wait "$pid" 2> /dev/null || true
    all+=($((($(date +%s%N) - t0) / 1000000)))
  done
  printf '%-28s %s ms\n' "$name" "${all[*]}"
}

measure "200 MB line, literal" zzz "$work/long"
measure "200 MB line, regex" -e 'a+z' "$work/long"
measure "previews behind 16 MB line" -C 2 hit "$work/preview"
measure "tree, frequent regex" -e '[A-Za-z]{2}' "$work/tree"
