#!/usr/bin/env bash
# Loads a 64 MiB - 1 Standard MIDI File (made by the benchmark, two shapes:
# the densest channel events, and notes) through each sequence loader, one
# process per case, and prints the load's processor time (the benchmark's
# own: busy shared machines stretch wall time) with the whole process's
# processor time and peak memory from /usr/bin/time -v; the
# library's own reader walking the same bytes is the anchor. A process that
# makes the file and loads nothing gives the baseline. Runs the cases in
# turn, RUNS times (default 3), so that the anchor and each loader meet the
# same load on a shared machine.
#
#   bench/sequence_load.sh [BUILD_DIR ...]   (default build/relwdi build/rel)
#
# LIMIT_KIB (default 8 GiB) caps each process's address space, so that a
# loader that costs too much fails its case rather than the machine.
set -euo pipefail
cd "$(dirname "$0")/.."
[[ -x /usr/bin/time ]] || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq time
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cases=(Baseline MIDIFileWalk MusicSequenceFileLoadData AppleSequencerFromData
       AVAudioSequencerLoadFromData)
dirs=("$@")
((${#dirs[@]})) || dirs=(build/relwdi build/rel)
for dir in "${dirs[@]}"; do
  program="$dir/bench/bench_sequence_load"
  echo "== $dir ($(grep -m1 CMAKE_BUILD_TYPE: "$dir/CMakeCache.txt" | cut -d= -f2))"
  printf '%-30s %-9s %9s %9s %9s\n' case shape load-cpu proc-cpu peak-MiB
  for ((run = 0; run < ${RUNS:-3}; ++run)); do
    for name in "${cases[@]}"; do
      for shape in pressure notes; do
        arg=$([[ $shape == pressure ]] && echo 0 || echo 1)
        if ! (ulimit -v "${LIMIT_KIB:-8388608}"
              /usr/bin/time -v -o "$work/time" "$program" \
                --benchmark_filter="BM_$name/$arg/" --benchmark_format=csv \
                >"$work/out" 2>"$work/err"); then
          printf '%-30s %-9s %s\n' "$name" "$shape" "failed: $(tail -n 1 "$work/err")"
          continue
        fi
        load=$(awk -F, '/^"BM_/ { printf "%.2f%s", $4, ($9 == "true" ? " " $10 : "") }' \
               "$work/out")
        cpu=$(awk -F': ' '/User time/ { u = $2 } /System time/ { s = $2 }
                          END { printf "%.2f", u + s }' "$work/time")
        peak=$(awk -F': ' '/Maximum resident/ { printf "%.0f", $2 / 1024 }' "$work/time")
        printf '%-30s %-9s %9s %9s %9s\n' "$name" "$shape" "$load" "$cpu" "$peak"
      done
    done
  done
done
