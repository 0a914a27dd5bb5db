#!/usr/bin/env bash
# Runs sifter-cli over the fixture tree for every case of cases.txt and
# compares what it prints with the transcript in golden/NAME.txt.
# SIFTER_UPDATE_GOLDEN=1 writes the transcripts instead; SIFTER_CLI_EMULATOR
# (words, such as "qemu-aarch64 -L /") runs a sifter-cli
# built for another processor.
set -uo pipefail
read -r -a emulator <<<"${SIFTER_CLI_EMULATOR:-}"
cli=$1
shift  # further arguments (such as -j N) go before every case's own
here=$(cd "$(dirname "$0")" && pwd)
cd "$here/../data" || exit 2
failed=0
count=0
while IFS='|' read -r name args; do
  name=$(echo "$name" | xargs)
  [[ -z "$name" || "$name" == \#* ]] && continue
  eval "argv=($args)"
  out=$("${emulator[@]}" "$cli" "$@" "${argv[@]}" 2>&1; echo "exit $?")
  golden="$here/golden/$name.txt"
  count=$((count + 1))
  if [[ "${SIFTER_UPDATE_GOLDEN:-}" == 1 ]]; then
    printf '%s\n' "$out" >"$golden"
  elif ! diff -u "$golden" <(printf '%s\n' "$out"); then
    echo "FAILED: $name (sifter-cli ${args})"
    failed=$((failed + 1))
  fi
done <"$here/cases.txt"
echo "$((count - failed)) passed, $failed failed"
[[ $failed -eq 0 ]]
