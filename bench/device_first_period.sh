#!/usr/bin/env bash
# The device render's first period against its budget, as bench_device_render
# reports it (the `first` counter: 1 means the period's deadline is just
# missed), over RUNS (default 5) whole runs at real-time priority (SCHED_FIFO
# 50 through chrt: needs root or CAP_SYS_NICE; NICE=1 runs at normal
# priority instead). Prints each run's figures, then the worst and the median
# first period of each case. Wants a build of the benchmarks in BUILD_DIR
# (default build/rel).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=$(realpath "${BUILD_DIR:-build/rel}")
program="$BUILD_DIR/bench/bench_device_render"
prefix=(chrt -f 50)
[[ ${NICE:-0} == 1 ]] && prefix=()
work=$(mktemp)
trap 'rm -f "$work"' EXIT
for ((run = 0; run < ${RUNS:-5}; ++run)); do
  "${prefix[@]}" "$program" --benchmark_format=csv 2>/dev/null | grep -E '^(name|"BM_)' >>"$work"
done
# The counters' columns are named by the csv's header line.
awk -F, '
  /^name/ { for (i = 1; i <= NF; ++i) { key = $i; gsub(/"/, "", key); column[key] = i }; next }
  {
    name = $1; gsub(/"/, "", name)
    first = $column["first"]
    sub(/\/iterations:1$/, "", name)
    printf "%-40s first %.3f  worst %.4f  mean %.4f\n", name, first, $column["worst"], $column["mean"]
    values[name] = values[name] " " first
  }
  END {
    for (name in values) {
      m = split(substr(values[name], 2), v, " ")
      for (i = 1; i <= m; ++i) for (j = i + 1; j <= m; ++j) if (v[j] + 0 < v[i] + 0) { t = v[i]; v[i] = v[j]; v[j] = t }
      printf "%-40s first period: median %.3f, worst %.3f of the budget (%d runs)\n", name, v[int((m + 1) / 2)], v[m], m
    }
  }' "$work"
