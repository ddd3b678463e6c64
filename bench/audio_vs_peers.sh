#!/usr/bin/env bash
# Times the library's audio-file roads (bench/programs/voraderi_audio)
# against the programs a user would run instead, whole process against whole
# process (pairs.sh), on three minutes of 44.1 kHz stereo 16-bit WAV:
#   convert to AIFF          against sndfile-convert (the same bytes come out),
#                            and against dd copying the same file in 1 MiB
#                            blocks (the work beside a copy is a byte swap)
#   fade 5 s in and out      against sox ... fade 5 -0 5, both writing 32-bit float
# Wants a build of the benchmarks in BUILD_DIR (default build/rel). The fade's
# figures depend on the machine's free memory: bench/programs/README.md says
# how to fill the page cache first.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=$(realpath "${BUILD_DIR:-build/rel}")
source bench/pairs.sh
need sox:sox sndfile-convert:sndfile-programs dd:coreutils

in="$PAIRS_WORK/long.wav"
sox -n -r 44100 -c 2 -b 16 "$in" synth 180 sine 220:880 sine 330:1320 vol 0.5
ours="$BUILD_DIR/bench/voraderi_audio"

"$ours" convert "$in" "$PAIRS_WORK/ours.aif"
sndfile-convert "$in" "$PAIRS_WORK/peer.aif"
cmp -s "$PAIRS_WORK/ours.aif" "$PAIRS_WORK/peer.aif" || echo "convert: the two AIFF files differ"
pairs "convert WAV to AIFF, 3 min" 5 "$ours convert $in $PAIRS_WORK/ours.aif" \
  "sndfile-convert $in $PAIRS_WORK/peer.aif"
pairs "convert WAV to AIFF vs dd" 5 "$ours convert $in $PAIRS_WORK/ours.aif" \
  "dd if=$in of=$PAIRS_WORK/copy.wav bs=1M"
pairs "fade 5 s in and out, 3 min" 3 "$ours fade $in $PAIRS_WORK/ours.wav" \
  "sox $in -e floating-point -b 32 $PAIRS_WORK/peer.wav fade 5 -0 5"
