#!/usr/bin/env bash
# Times the sampler rendering a minute of a dense General MIDI song offline
# into a 16-bit WAV file (bench_sampler_render render) against fluidsynth's
# fast file renderer doing the same work, whole process against whole
# process (pairs.sh): the same font, sample rate (44.1 kHz), interpolation
# and polyphony (fluidsynth's defaults, which the sampler keeps), and no
# reverb or chorus on either side (the sampler renders none).
# Then the bank's load: a second of the song, which costs little beside
# reading the bank, against fluidsynth at its fastest doing the same: its
# samples not locked in memory (the sampler locks them, as fluidsynth does
# by default) and OpenMP teams of one (the sampler loads so; a team a core
# spins for more processor time than the work it shares). Its dynamic
# sample loading would read only the programs the song plays, and render
# other audio: not the same job.
# Wants a build of the benchmarks in BUILD_DIR (default build/rel); the font
# is FONT (default TimGM6mb; FluidR3_GM, 148 MB, comes with the Debian
# package fluid-soundfont-gm).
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
second="$PAIRS_WORK/second.mid"
"$ours" song "$second" 1
pairs "load, a second ($(basename "$FONT"))" 1 "$ours render $FONT $second $PAIRS_WORK/ours.wav" \
  "env OMP_NUM_THREADS=1 fluidsynth -q -n -i -R 0 -C 0 -o synth.lock-memory=0 -r 44100 -F $PAIRS_WORK/peer.wav $FONT $second"
