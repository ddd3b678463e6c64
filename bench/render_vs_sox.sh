#!/usr/bin/env bash
# Times the library's offline render of a file player through reverb, low-pass
# and delay (bench_offline_render --render) against sox applying `reverb`,
# `lowpass` and `echo` to the same minute of stereo 44.1 kHz audio, whole
# process against whole process, with farm-bench (paired runs; quote the
# median ratio). Wants a Release build of the benchmarks in BUILD_DIR
# (default build/rel) and sox (installed when missing).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=$(realpath "${BUILD_DIR:-build/rel}")
if ! command -v sox >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends sox
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sox -n -r 44100 -c 2 -b 16 "$work/minute.wav" synth 60 sine 220:880 sine 330:1320 vol 0.5
farm-bench -n "${RUNS:-5}" --timeout 600 \
  --vs "sox $work/minute.wav $work/sox.wav reverb 50 lowpass 6900 echo 0.8 0.7 1000 0.5" -- \
  "$BUILD_DIR/bench/bench_offline_render" --render "$work/minute.wav" "$work/ours.wav"
