#!/usr/bin/env bash
# Times the library's offline render of a file player through reverb, low-pass
# and delay (bench_offline_render --render) against sox applying `reverb`,
# `lowpass` and `echo` to the same minute of stereo 44.1 kHz audio, whole
# process against whole process: RUNS pairs run in turn (ours, then sox), each
# timed by /usr/bin/time, and the median of the pairs' processor-time ratios
# printed with both medians' peak memory. Wants a Release build of the
# benchmarks in BUILD_DIR (default build/rel), sox and /usr/bin/time
# (installed when missing).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=$(realpath "${BUILD_DIR:-build/rel}")
missing=()
command -v sox >/dev/null || missing+=(sox)
[[ -x /usr/bin/time ]] || missing+=(time)
if ((${#missing[@]})); then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sox -n -r 44100 -c 2 -b 16 "$work/minute.wav" synth 60 sine 220:880 sine 330:1320 vol 0.5

# Prints "cpu-seconds peak-KiB" of one run of the command.
measure() {
  /usr/bin/time -f '%U %S %M' -o "$work/time" "$@" >/dev/null 2>&1
  awk '{ printf "%.3f %d\n", $1 + $2, $3 }' "$work/time"
}

"$BUILD_DIR/bench/bench_offline_render" --render "$work/minute.wav" "$work/ours.wav" >/dev/null # warm-up
for ((run = 0; run < ${RUNS:-5}; ++run)); do
  read -r ours oursKiB < <(measure "$BUILD_DIR/bench/bench_offline_render" --render \
    "$work/minute.wav" "$work/ours.wav")
  read -r sox soxKiB < <(measure sox "$work/minute.wav" "$work/sox.wav" \
    reverb 50 lowpass 6900 echo 0.8 0.7 1000 0.5)
  awk -v a="$ours" -v b="$sox" -v ka="$oursKiB" -v kb="$soxKiB" \
    'BEGIN { printf "%.3f %.3f %.3f %d %d\n", (b > 0 ? a / b : 0), a, b, ka, kb }'
done >"$work/pairs"
awk '{ printf "run: ours %s s, sox %s s, ratio %s\n", $2, $3, $1 }' "$work/pairs"
sort -g "$work/pairs" | awk '{ line[NR] = $0 } END {
  split(line[int((NR + 1) / 2)], m, " ")
  printf "median cpu ratio (ours / sox): %s over %d pairs; that pair'"'"'s peak KiB: ours %s, sox %s\n",
    m[1], NR, m[4], m[5] }'
