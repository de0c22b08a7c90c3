#!/usr/bin/env bash
# Throughput of the host program: `quorvel scan --json` over a folder (default: a folder of generated
# source files), with one and two jobs, in the default batching (every window of texts up to 64 KB)
# and in the library's automatic choice; beside it, on the same folder and one thread, the peer
# content-type model of $PEERS/magika-standard_v3_3 (default ../shared/peers) through build/bench/peer_scan.
# Every figure is the whole process, model loading included, best of $RUNS rounds (default 3).
# Reports files/s, MB/s, the peak resident memory and the ratios to the peer, and appends them to
# bench/results/SCAN.md.
set -euo pipefail
folder=${1:-}
dist=${DIST:-dist}
build=${BUILD_DIR:-build}
runs=${RUNS:-3}
peer_model=${PEERS:-../shared/peers}/magika-standard_v3_3
folder_made=""
tiny=$(mktemp -d)  # start-up alone is timed on a folder of one 200-byte text file
trap 'rm -rf "$tiny" ${folder_made:+"$folder"}' EXIT
if [[ -z "$folder" ]]; then
  folder=$(mktemp -d)
  folder_made=yes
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
head -c 200 samples/letter.txt >"$tiny/one.txt"
peer=""
[[ -f "$peer_model/model.onnx" && -x "$build/bench/peer_scan" ]] && peer=yes

# "seconds peak_kb" of one run of a case.
run_case() {
  local command=()
  case $1 in
    default-*) command=("$dist/bin/quorvel" scan --json --no-progress --jobs "${1#default-}" "$folder") ;;
    automatic-*) command=("$dist/bin/quorvel" scan --json --no-progress --jobs "${1#automatic-}" --mode -1 "$folder") ;;
    host-start) command=("$dist/bin/quorvel" scan --json --no-progress "$tiny") ;;
    peer) command=("$build/bench/peer_scan" "$peer_model" "$folder") ;;
    peer-start) command=("$build/bench/peer_scan" "$peer_model" "$tiny") ;;
  esac
  /usr/bin/time -f '%e %M' -o /tmp/bench_scan.time "${command[@]}" >/tmp/bench_scan.out 2>/dev/null || true
  cat /tmp/bench_scan.time
}
# Rounds of every case in turn, so that all of them meet the same load of a shared machine; the
# best of $runs rounds is kept.
cases=(default-1 default-2 automatic-1 automatic-2 host-start)
[[ -n "$peer" ]] && cases+=(peer peer-start)
declare -A seconds peak
for _ in $(seq 1 "$runs"); do
  for c in "${cases[@]}"; do
    read -r s m < <(run_case "$c")
    if [[ -z "${seconds[$c]:-}" ]] || awk -v a="$s" -v b="${seconds[$c]}" 'BEGIN {exit !(a < b)}'; then
      seconds[$c]=$s
      peak[$c]=$m
    fi
  done
done
row() {  # name jobs case
  awk -v name="$1" -v j="$2" -v s="${seconds[$3]}" -v m="${peak[$3]}" -v f="$files" -v b="$bytes" \
    'BEGIN {if (s < 0.005) s = 0.005; printf "| %s | %d | %.2f | %.1f | %.2f | %.0f MB |\n", name, j, s, f / s, b / s / 1048576, m / 1024}'
}
for mode in default automatic; do
  for jobs in 1 2; do row "$mode" "$jobs" "$mode-$jobs" | tee -a "$out/SCAN.md"; done
done
if [[ -n "$peer" ]]; then
  row "peer content-type model (magika standard_v3_3)" 1 peer | tee -a "$out/SCAN.md"
else
  echo "peer model not measured: $peer_model/model.onnx or $build/bench/peer_scan is missing" | tee -a "$out/SCAN.md"
fi
d=${seconds[default-1]} a=${seconds[automatic-1]} hs=${seconds[host-start]}
awk -v d="$d" -v a="$a" -v hs="$hs" -v f="$files" -v b="$bytes" \
  'BEGIN {printf "\nStart-up (one 200-byte file): host %.2f s. Net of it, one job: default %.2f MB/s (%.0f files/s), automatic %.2f MB/s (%.0f files/s).\n",
          hs, b / (d - hs) / 1048576, f / (d - hs), b / (a - hs) / 1048576, f / (a - hs)}' | tee -a "$out/SCAN.md"
if [[ -n "$peer" ]]; then
  awk -v d="$d" -v a="$a" -v p="${seconds[peer]}" -v hs="$hs" -v ps="${seconds[peer-start]}" \
    'BEGIN {printf "Files per second against the peer model (start-up %.2f s), one job each: default %.2f times, automatic %.2f times; net of start-up: default %.2f times, automatic %.2f times.\n",
            ps, p / d, p / a, (p - ps) / (d - hs), (p - ps) / (a - hs)}' | tee -a "$out/SCAN.md"
fi
echo >>"$out/SCAN.md"
