#!/usr/bin/env bash
# Times the library reading a Standard MIDI File and walking every event
# (build/rel/bench/midi_file_walk) against `midicsv FILE >/dev/null`, which
# reads the same file and writes every event out as text, whole process
# against whole process (pairs.sh). The songs are generated
# (bench/midi_song.awk through csvmidi, with running status): a tempo track
# and tracks of notes, controllers, pitch bends, aftertouch, program changes,
# SysEx, names and markers, from 1.6 KB to 3.8 MB, and 3 MB in one track.
# Wants a build of the benchmarks in BUILD_DIR (default build/rel).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=$(realpath "${BUILD_DIR:-build/rel}")
source bench/pairs.sh
need midicsv:midicsv csvmidi:midicsv

# song NAME TRACKS EVENTS: NAME.mid in the work folder.
song() {
  awk -v TRACKS="$2" -v EVENTS="$3" -v SEED=1 -f bench/midi_song.awk >"$PAIRS_WORK/$1.csv"
  # csvmidi wants every track's records in time order, the end of file last.
  { grep -v End_of_file "$PAIRS_WORK/$1.csv" | sort -t, -k1,1n -k2,2n -s
    echo "0, 0, End_of_file"; } >"$PAIRS_WORK/$1.sorted.csv"
  csvmidi "$PAIRS_WORK/$1.sorted.csv" "$PAIRS_WORK/$1.mid"
}
song small 2 200
song medium 16 4000
song large 16 64000
song single 1 1000000

walk="$BUILD_DIR/bench/midi_file_walk"
for spec in "small 40" "medium 10" "large 2" "single 2"; do
  read -r name repeat <<<"$spec"
  file="$PAIRS_WORK/$name.mid"
  pairs "$name ($(stat -c %s "$file") bytes)" "$repeat" "$walk $file" "midicsv $file"
done
# What the process holds before it reads anything.
: >"$PAIRS_WORK/empty.mid"
read -r _ baseline < <(pairs_measure 1 "$walk" "$PAIRS_WORK/empty.mid")
echo "process baseline (an empty file): $baseline KiB"
