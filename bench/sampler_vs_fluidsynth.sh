#!/usr/bin/env bash
# Times the sampler rendering a minute of a dense General MIDI song offline
# into a 16-bit WAV file (bench_sampler_render render) against fluidsynth's
# fast file renderer doing the same work, whole process against whole
# process (pairs.sh): the same font, sample rate (44.1 kHz), interpolation
# and polyphony (fluidsynth's defaults, which the sampler keeps), and no
# reverb or chorus on either side (the sampler renders none).
# Wants a build of the benchmarks in BUILD_DIR (default build/rel); the font
# is FONT (default TimGM6mb).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=$(realpath "${BUILD_DIR:-build/rel}")
FONT=${FONT:-/usr/share/sounds/sf2/TimGM6mb.sf2}
source bench/pairs.sh
need fluidsynth:fluidsynth

ours="$BUILD_DIR/bench/bench_sampler_render"
song="$PAIRS_WORK/song.mid"
"$ours" song "$song" 60
pairs "render a minute ($(basename "$FONT"))" 1 "$ours render $FONT $song $PAIRS_WORK/ours.wav" \
  "fluidsynth -q -n -i -R 0 -C 0 -r 44100 -F $PAIRS_WORK/peer.wav $FONT $song"
