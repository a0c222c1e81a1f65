#!/bin/bash
# Writes the seeds of the swapping fuzz target into corpus/swap: the first
# byte of each is the flags byte (bit 0 a purge at every charge), the second
# picks the block size, then steps of three bytes (operation, two operands).
set -euo pipefail
out="$(cd "$(dirname "$0")" && pwd)/corpus/swap"
mkdir -p "$out"
# seed NAME FLAGS STEPS: STEPS are "op a b" triples.
seed() {
    local name="$1" flags="$2" text
    shift 2
    text="$(printf '\\x%02x\\x00' "$flags")"
    for step in "$@"; do
        read -r op a b <<<"$step"
        text+="$(printf '\\x%02x\\x%02x\\x%02x' "$op" "$a" "$b")"
    done
    printf "$text" >"$out/$name"
}
seed nested 1 "0 2 3" "0 3 1" "1 0 1" "1 1 2" "1 2 1" "2 0 5" "2 1 6" "3 0 0" "6 0 0" "3 1 0" "6 1 0"
seed strings 0 "0 1 150" "0 1 90" "0 2 0" "1 0 0" "1 0 3" "3 0 0" "5 0 0" "6 0 0" "6 1 0" "6 2 0"
seed changes 1 "0 3 0" "1 0 2" "1 0 1" "2 0 7" "2 1 9" "4 0 7" "3 0 0" "2 1 3" "5 0 0" "6 0 0"
seed deep 1 "0 2 0" "1 0 1" "1 1 1" "1 2 1" "1 3 1" "1 4 1" "1 5 1" "1 6 1" "3 0 0" "6 6 0" "5 0 0" "6 3 0"
