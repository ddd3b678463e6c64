#!/usr/bin/env bash
# The spectrum tap against FFTW with a reused FFTW_MEASURE plan doing the
# same work (bench_taps: BM_Spectrum/N against BM_SpectrumFFTWReusedPlan/N),
# both in one process, pinned to one core, their repetitions interleaved at
# random. Prints, for each of RUNS processes (default 5), the ratio of the
# medians at every size with both medians in nanoseconds. Each process
# measures its own plans, and their speed varies from process to process;
# hence several. Wants a build of the benchmarks in BUILD_DIR (default
# build/rel).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=$(realpath "${BUILD_DIR:-build/rel}")
CPU=${CPU:-$(($(nproc) - 1))}

for ((run = 0; run < ${RUNS:-5}; ++run)); do
  taskset -c "$CPU" "$BUILD_DIR/bench/bench_taps" --benchmark_filter='Spectrum' \
    --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_enable_random_interleaving --benchmark_min_time=0.1 2>/dev/null |
    awk '/_median/ {
           name = $1; sub("_median", "", name); split(name, part, "/")
           time[part[1] "/" part[2]] = $2
         }
         END {
           for (n = 512; n <= 8192; n *= 2) {
             ours = time["BM_Spectrum/" n]; peer = time["BM_SpectrumFFTWReusedPlan/" n]
             printf "%d: %.2f (%d / %d ns)  ", n, ours / peer, ours, peer
           }
           print ""
         }'
done
