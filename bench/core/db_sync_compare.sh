#!/bin/sh
# Runs the message-store benchmarks on the encrypted database and on plain
# SQLite with the same settings, and prints encrypted / plain (goal: at least
# 0.8). The two libraries cannot share a process, and the disk's sync times
# drift from minute to minute, so the two binaries run in turns, RUNS pairs
# (default 5), each pair back to back, and the median of the pairs' ratios is
# the result.
#   bench/core/db_sync_compare.sh [build folder, default build/release] [benchmark args...]
#   RUNS=9 bench/core/db_sync_compare.sh
set -eu
build=${1:-build/release}
[ $# -gt 0 ] && shift
runs=${RUNS:-5}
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
out=$(mktemp)
trap 'rm -f "$out"' EXIT
i=1
while [ "$i" -le "$runs" ]; do
  # Alternate which side goes first, so that neither always gets the
  # quieter half of a pair.
  if [ $((i % 2)) -eq 1 ]; then
    run db_sync_bench "$@" | sed "s/^/$i enc /" >>"$out"
    run db_sync_plain_bench "$@" | sed "s/^/$i plain /" >>"$out"
  else
    run db_sync_plain_bench "$@" | sed "s/^/$i plain /" >>"$out"
    run db_sync_bench "$@" | sed "s/^/$i enc /" >>"$out"
  fi
  i=$((i + 1))
done
awk -v runs="$runs" '
  function median(a, n,    i, j, t) {
    for (i = 2; i <= n; ++i)
      for (j = i; j > 1 && a[j - 1] > a[j]; --j) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  { v[$3, $2, $1] = $4; names[$3] = 1 }
  END {
    for (name in names) {
      n = 0; line = ""
      for (r = 1; r <= runs; ++r) {
        if (!((name, "enc", r) in v) || !((name, "plain", r) in v) || v[name, "plain", r] <= 0)
          continue
        ratios[++n] = v[name, "enc", r] / v[name, "plain", r]
        enc[n] = v[name, "enc", r]; plain[n] = v[name, "plain", r]
        line = line sprintf(" %.2f", ratios[n])
      }
      if (n == 0) continue
      printf "%-40s encrypted %7.0f/s  plain %7.0f/s  ratio median %.2f (pairs:%s)\n", name,
             median(enc, n), median(plain, n), median(ratios, n), line
    }
  }' "$out" | sort
