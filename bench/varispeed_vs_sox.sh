#!/usr/bin/env bash
# Times the library's varispeed (a file player through a VariSpeed node at a
# constant rate, rendered offline into a 16-bit WAV: the program
# voraderi_varispeed) against `sox IN OUT speed RATE`, whole process against whole
# process, on SECONDS_OF_AUDIO (default 60) of stereo 44.1 kHz audio at each of RATES
# (default "0.5 1.5 4"): RUNS pairs run in turn (ours, then sox), each timed
# by /usr/bin/time -v, and for each rate the median of the pairs'
# processor-time ratios printed with that pair's peak memory.
#
# Equal work: sox's `speed` runs its `rate` effect at its default quality
# (-h: 20-bit, linear phase), the same recipe as the library's libsoxr
# streams (SOXR_HQ); -D keeps sox from dithering, which the library does not
# do either. Wants a build of the benchmarks in BUILD_DIR (default build/rel),
# sox and /usr/bin/time (installed when missing).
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
sox -n -r 44100 -c 2 -b 16 "$work/in.wav" synth "${SECONDS_OF_AUDIO:-60}" sine 220:880 sine 330:1320 vol 0.5
ours=("$BUILD_DIR/bench/voraderi_varispeed")

# Prints "cpu-seconds peak-KiB" of one run of the command.
measure() {
  /usr/bin/time -v -o "$work/time" "$@" >/dev/null 2>&1
  awk -F': ' '/User time/ { u = $2 } /System time/ { s = $2 }
    /Maximum resident/ { k = $2 } END { printf "%.3f %d\n", u + s, k }' "$work/time"
}

for rate in ${RATES:-0.5 1.5 4}; do
  "${ours[@]}" "$rate" "$work/in.wav" "$work/ours.wav" >/dev/null # warm-up
  for ((run = 0; run < ${RUNS:-9}; ++run)); do
    read -r a aKiB < <(measure "${ours[@]}" "$rate" "$work/in.wav" "$work/ours.wav")
    read -r b bKiB < <(measure sox -D "$work/in.wav" "$work/sox.wav" speed "$rate")
    awk -v a="$a" -v b="$b" -v ka="$aKiB" -v kb="$bKiB" \
      'BEGIN { printf "%.3f %.3f %.3f %d %d\n", (b > 0 ? a / b : 0), a, b, ka, kb }'
  done >"$work/pairs"
  frames() { soxi -s "$1"; }
  sort -g "$work/pairs" | awk -v rate="$rate" -v fa="$(frames "$work/ours.wav")" \
    -v fb="$(frames "$work/sox.wav")" '{ line[NR] = $0 } END {
    split(line[int((NR + 1) / 2)], m, " ")
    printf "speed %s: median cpu ratio (ours / sox) %s over %d pairs (ours %s s, sox %s s); peak KiB ours %s, sox %s; frames ours %d, sox %d\n",
      rate, m[1], NR, m[2], m[3], m[4], m[5], fa, fb }'
done
