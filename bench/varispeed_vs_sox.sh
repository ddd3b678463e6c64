#!/usr/bin/env bash
# Times the library's varispeed (a file player through a VariSpeed node at a
# constant rate, rendered offline into a 16-bit WAV: the program
# voraderi_varispeed) against `sox IN OUT speed RATE`, whole process against
# whole process (pairs.sh), on SECONDS_OF_AUDIO (default 60) of stereo 44.1 kHz
# audio at each of RATES (default "0.5 1.5 4"), with the length each side wrote.
# Each measurement is REPEAT (default 3) runs in a row: one run of a minute at
# rate 4 takes some 50 ms, too near /usr/bin/time's 10 ms steps.
#
# Equal work: sox's `speed` runs its `rate` effect at its default quality
# (-h: 20-bit, linear phase), the same recipe as the library's libsoxr
# streams (SOXR_HQ); -D keeps sox from dithering, which the library does not
# do either. Wants a build of the benchmarks in BUILD_DIR (default build/rel).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=$(realpath "${BUILD_DIR:-build/rel}")
source bench/pairs.sh
need sox:sox soxi:sox

in="$PAIRS_WORK/in.wav"
sox -n -r 44100 -c 2 -b 16 "$in" synth "${SECONDS_OF_AUDIO:-60}" sine 220:880 sine 330:1320 vol 0.5
for rate in ${RATES:-0.5 1.5 4}; do
  pairs "speed $rate" "${REPEAT:-3}" "$BUILD_DIR/bench/voraderi_varispeed $rate $in $PAIRS_WORK/ours.wav" \
    "sox -D $in $PAIRS_WORK/peer.wav speed $rate"
  echo "  frames ours $(soxi -s "$PAIRS_WORK/ours.wav"), sox $(soxi -s "$PAIRS_WORK/peer.wav")"
done
