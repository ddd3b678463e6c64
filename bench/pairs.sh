# Whole-process pairs for the scripts beside it (sourced, not run): ours and
# the peer program run in turn, each timed by /usr/bin/time, and the medians
# of the pairs' processor-time ratios printed with both sides' peak memory.
#
#   pairs LABEL REPEAT 'OURS ARGS...' 'PEER ARGS...'
#
# A measurement is REPEAT runs of one command in a row (so that a short
# job's time is far above /usr/bin/time's 10 ms resolution); RUNS pairs
# (default 9) follow one warm-up of each. Commands are split on blanks and
# started without a shell; what they print is thrown away. Peak memory is the
# largest single run's resident peak (KiB).

PAIRS_WORK=$(mktemp -d)
trap 'rm -rf "$PAIRS_WORK"' EXIT

# Installs the Debian packages of the named commands when one is missing
# (`need command:package ...`).
need() {
  local missing=() item
  for item in "$@"; do
    command -v "${item%%:*}" >/dev/null || missing+=("${item#*:}")
  done
  [[ -x /usr/bin/time ]] || missing+=(time)
  if ((${#missing[@]})); then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

# Prints "cpu-seconds peak-KiB" of REPEAT runs of a command.
pairs_measure() {
  local repeat=$1
  shift
  /usr/bin/time -f '%U %S %M' -o "$PAIRS_WORK/time" sh -c \
    'n=$1; shift; while [ "$n" -gt 0 ]; do "$@" >/dev/null 2>&1; n=$((n - 1)); done' \
    sh "$repeat" "$@"
  awk '{ printf "%.3f %d\n", $1 + $2, $3 }' "$PAIRS_WORK/time"
}

# The median of the numbers on standard input.
pairs_median() {
  sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}

pairs() {
  local label=$1 repeat=$2 ours peer run
  read -ra ours <<<"$3"
  read -ra peer <<<"$4"
  pairs_measure 1 "${ours[@]}" >/dev/null
  pairs_measure 1 "${peer[@]}" >/dev/null
  for ((run = 0; run < ${RUNS:-9}; ++run)); do
    read -r a ka < <(pairs_measure "$repeat" "${ours[@]}")
    read -r b kb < <(pairs_measure "$repeat" "${peer[@]}")
    echo "$a $b $ka $kb"
  done >"$PAIRS_WORK/pairs"
  local ratio oursCpu peerCpu oursKiB peerKiB
  ratio=$(awk '{ print ($2 > 0 ? $1 / $2 : 0) }' "$PAIRS_WORK/pairs" | pairs_median)
  oursCpu=$(awk '{ print $1 }' "$PAIRS_WORK/pairs" | pairs_median)
  peerCpu=$(awk '{ print $2 }' "$PAIRS_WORK/pairs" | pairs_median)
  oursKiB=$(awk '{ print $3 }' "$PAIRS_WORK/pairs" | pairs_median)
  peerKiB=$(awk '{ print $4 }' "$PAIRS_WORK/pairs" | pairs_median)
  printf '%-28s cpu ratio %.3f (ours %.3f s, peer %.3f s for %d runs; %d pairs); peak KiB ours %d, peer %d\n' \
    "$label" "$ratio" "$oursCpu" "$peerCpu" "$repeat" "${RUNS:-9}" "$oursKiB" "$peerKiB"
}
