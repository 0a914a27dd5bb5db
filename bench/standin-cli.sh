#!/usr/bin/env bash
# Stands in for sifter-cli while compare.sh itself is tested: takes the same
# [-i] [-e] [-r] PATTERN DIR and prints PATH:LINE:COLUMN:TEXT, but runs ripgrep,
# so it reads UTF-8 (and BOM-marked UTF-16) only, counts columns in bytes and
# does not expand romaji (-r searches the letters, as the engine does when
# libmigemo is missing). Never a measurement of sifter.
#   bench/compare.sh --cli bench/standin-cli.sh --quick
set -euo pipefail
opts=(--no-heading --with-filename --line-number --column --color never)
literal=1
while (($#)); do
  case "$1" in
    --version) echo "standin-cli (runs $(rg --version | head -1))"; exit 0 ;;
    -i) opts+=(-i) ;;
    -e) literal=0; opts+=(-P) ;;
    -r) opts+=(-i) ;;
    --) shift; break ;;
    -*) echo "standin-cli: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
  shift
done
(($# == 2)) || { echo "usage: standin-cli [-i] [-e] [-r] PATTERN DIR" >&2; exit 2; }
((literal)) && opts+=(-F)
exec rg "${opts[@]}" -e "$1" -- "$2"
