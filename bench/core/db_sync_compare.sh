#!/bin/sh
# Runs the message-store benchmarks on the encrypted database and on plain
# SQLite with the same settings, and prints each run's messages per second
# and the ratio encrypted / plain (goal: at least 0.8).
#   bench/core/db_sync_compare.sh [build folder, default build/release] [benchmark args...]
set -eu
build=${1:-build/release}
[ $# -gt 0 ] && shift
run() {
  # Console rows: the name, then "msgs_per_s=38.1k/s" among the counters.
  bench=$1
  shift
  "$build/bench/core/$bench" --benchmark_filter=Insert --benchmark_color=false "$@" 2>/dev/null |
    awk '/^BM_/ { for (i = 2; i <= NF; ++i) if ($i ~ /^msgs_per_s=/) {
                    v = substr($i, 12); m = 1
                    if (v ~ /k\/s$/) m = 1e3; else if (v ~ /M\/s$/) m = 1e6
                    sub(/[kM]?\/s$/, "", v); print $1, v * m } }'
}
enc=$(mktemp)
plain=$(mktemp)
trap 'rm -f "$enc" "$plain"' EXIT
run db_sync_bench "$@" >"$enc"
run db_sync_plain_bench "$@" >"$plain"
awk 'NR == FNR { plain[$1] = $2; next }
     { printf "%-50s encrypted %9.0f/s  plain %9.0f/s  ratio %.2f\n", $1, $2, plain[$1],
              (plain[$1] > 0 ? $2 / plain[$1] : 0) }' "$plain" "$enc"
