#!/usr/bin/env bash
# Finding pasted code: documents of prose (samples/letter.txt repeated to 1 and 4 KB) with the first
# 5, 10 or 20 lines of each code sample pasted in the middle (0 lines: the prose alone), scanned by `quorvel scan` with the
# windowings the host can ask the library for ($WINDOWINGS, default: the default, and 250-character
# windows every 250). Prints, per snippet length and document size, how many documents are answered
# `code`, and in how many some window on its own ranks a language first (from the debug log).
set -euo pipefail
dist=${DIST:-dist}
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
for code in samples/fibonacci.py samples/wordcount.c samples/Inventory.java samples/report.sql samples/todo.js \
  samples/backup.sh; do
  for lines in 0 5 10 20; do
    for kb in 1 4; do
      prose=$(for _ in $(seq 1 $((kb * 1024 / 583 + 1))); do cat samples/letter.txt; done | head -c $((kb * 1024)))
      half=$(($(printf '%s\n' "$prose" | wc -l) / 2))
      name=$(basename "$code")
      {
        printf '%s\n' "$prose" | head -n "$half"
        [[ $lines == 0 ]] || sed -n "1,${lines}p" "$code"
        printf '%s\n' "$prose" | tail -n +$((half + 1))
      } >"$folder/${name%.*}_${lines}-lines_${kb}KB.txt"
    done
  done
done
IFS=';' read -ra windowings <<<"${WINDOWINGS:-default;--batch-len 250}"
for windowing in "${windowings[@]}"; do
  args=()
  [[ $windowing != default ]] && read -ra args <<<"$windowing"
  echo "== $windowing"
  for file in "$folder"/*.txt; do
    answer=$("$dist/bin/quorvel" scan --no-progress --log-level debug "${args[@]}" "$file" 2>"$folder/log" | head -1 | cut -f2)
    window=$(grep -c 'Infer Result: [^d]' "$folder/log" || true)
    name=$(basename "$file" .txt)
    echo "${name#*_} $answer $window"
  done | awk '{n[$1]++; if ($2 == "code") hit[$1]++; if ($3 > 0) seen[$1]++}
    END {for (k in n) printf "%-16s answered code %d of %d, a window ranks a language first in %d\n", k, hit[k], n[k], seen[k]}' |
    sort -n
done
