#!/usr/bin/env bash
# Throughput of the host program: `quorvel scan --json` over a folder (default: a folder of generated
# source files), with one and two jobs, in the default batching (every window of texts up to 64 KB)
# and in the library's automatic choice; beside it, on the same folder and one thread, the peer
# content-type model of $PEERS/magika-standard_v3_3 (default ../shared/peers) through build/bench/peer_scan.
# Every figure is the whole process, model loading included, best of $RUNS runs (default 3).
# Reports files/s, MB/s, the peak resident memory and the ratios to the peer, and appends them to
# bench/results/SCAN.md.
set -euo pipefail
folder=${1:-}
dist=${DIST:-dist}
build=${BUILD_DIR:-build}
runs=${RUNS:-3}
peer_model=${PEERS:-../shared/peers}/magika-standard_v3_3
if [[ -z "$folder" ]]; then
  folder=$(mktemp -d)
  trap 'rm -rf "$folder"' EXIT
  # 400 files of 0.5 to 20 KB: copies of the samples with their lines repeated.
  i=0
  for n in $(seq 1 50); do
    for f in samples/*.py samples/*.c samples/*.java samples/*.js samples/*.sql samples/*.sh samples/*.txt; do
      i=$((i + 1))
      for _ in $(seq 1 $((n % 12 + 1))); do cat "$f"; done >"$folder/file$i.${f##*.}"
    done
  done
fi
files=$(find "$folder" -type f | wc -l)
bytes=$(find "$folder" -type f -printf '%s\n' | awk '{s += $1} END {print s}')
out=bench/results
mkdir -p "$out"
{
  echo "## quorvel scan, $(date -u +%Y-%m-%dT%H:%MZ)"
  echo
  echo "CPU: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //') ($(nproc) cores); $files files, $((bytes / 1024)) KB"
  echo
  echo "| scanner | jobs | seconds | files/s | MB/s | peak memory |"
  echo "|---|---|---|---|---|---|"
} >>"$out/SCAN.md"
# Best of $runs: "seconds peak_kb" of the command given.
best_time() {
  local best="" seconds peak_kb
  for _ in $(seq 1 "$runs"); do
    /usr/bin/time -f '%e %M' -o /tmp/bench_scan.time "$@" >/tmp/bench_scan.out 2>/dev/null || true
    read -r seconds peak_kb </tmp/bench_scan.time
    if [[ -z "$best" ]] || awk -v a="$seconds" -v b="${best% *}" 'BEGIN {exit !(a < b)}'; then best="$seconds $peak_kb"; fi
  done
  echo "$best"
}
row() {  # name jobs seconds peak_kb
  awk -v name="$1" -v j="$2" -v s="$3" -v m="$4" -v f="$files" -v b="$bytes" \
    'BEGIN {if (s < 0.005) s = 0.005; printf "| %s | %d | %.2f | %.1f | %.2f | %.0f MB |\n", name, j, s, f / s, b / s / 1048576, m / 1024}'
}
declare -A one_job
for mode in default automatic; do
  mode_args=()
  [[ $mode == automatic ]] && mode_args=(--mode -1)
  for jobs in 1 2; do
    read -r seconds peak_kb < <(best_time "$dist/bin/quorvel" scan --json --no-progress --jobs "$jobs" \
      "${mode_args[@]}" "$folder")
    [[ $jobs == 1 ]] && one_job[$mode]=$seconds
    row "$mode" "$jobs" "$seconds" "$peak_kb" | tee -a "$out/SCAN.md"
  done
done
# Start-up alone: a folder of one 200-byte text file (for the host: libraries, model, and the OCR
# plug-in it loads to sort the first file).
tiny=$(mktemp -d)
head -c 200 samples/letter.txt >"$tiny/one.txt"
read -r host_start _ < <(best_time "$dist/bin/quorvel" scan --json --no-progress "$tiny")
peer_start=""
if [[ -f "$peer_model/model.onnx" && -x "$build/bench/peer_scan" ]]; then
  read -r peer_seconds peak_kb < <(best_time "$build/bench/peer_scan" "$peer_model" "$folder")
  read -r peer_start _ < <(best_time "$build/bench/peer_scan" "$peer_model" "$tiny")
  row "peer content-type model (magika standard_v3_3)" 1 "$peer_seconds" "$peak_kb" | tee -a "$out/SCAN.md"
else
  echo "peer model not measured: $peer_model/model.onnx or $build/bench/peer_scan is missing" | tee -a "$out/SCAN.md"
fi
rm -rf "$tiny"
awk -v d="${one_job[default]}" -v a="${one_job[automatic]}" -v hs="$host_start" -v f="$files" -v b="$bytes" \
  'BEGIN {printf "\nStart-up (one 200-byte file): host %.2f s. Net of it, one job: default %.2f MB/s (%.0f files/s), automatic %.2f MB/s (%.0f files/s).\n",
          hs, b / (d - hs) / 1048576, f / (d - hs), b / (a - hs) / 1048576, f / (a - hs)}' | tee -a "$out/SCAN.md"
if [[ -n "$peer_start" ]]; then
  awk -v d="${one_job[default]}" -v a="${one_job[automatic]}" -v p="$peer_seconds" -v hs="$host_start" -v ps="$peer_start" \
    'BEGIN {printf "Files per second against the peer model (start-up %.2f s), one job each: default %.2f times, automatic %.2f times; net of start-up: default %.2f times, automatic %.2f times.\n",
            ps, p / d, p / a, (p - ps) / (d - hs), (p - ps) / (a - hs)}' | tee -a "$out/SCAN.md"
fi
echo >>"$out/SCAN.md"
