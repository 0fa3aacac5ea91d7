#!/usr/bin/env bash
# The one test command: installs what the project needs, checks that every
# include runs down the layers (scripts/check_layers.py), that the
# composition test walks every hook of the environment structures
# (scripts/check_hooks.py) and that no seam for tests is left in the product
# (scripts/check_seams.py: a public member of a product header that only
# tests/ use, or that a comment says is for tests), then builds and runs
#   1. the sanitizer build (ASan + UBSan, GCC 12): every unit, integration,
#      gui and e2e test, and a one-shot smoke run of each benchmark;
#   2. the fuzz build (clang 14, libFuzzer): each target fuzzes for
#      VOREL_FUZZ_SECONDS (default 5) from its seed corpus;
#   3. the ThreadSanitizer build (GCC 12): only the test executables that hold
#      threaded suites (named "...Race", the tsan test preset) are built, from
#      the files holding those suites.
# Budget: CI has 90 minutes on 2 cores; keep this whole script well inside it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

# Includes only run down the layers (a second or so, before any build).
python3 -B scripts/check_layers.py
# Every C++ file as clang-format writes it (two seconds or so).
bash scripts/check_format.sh
# Every hook of an environment structure is walked by the composition test,
# and every other hook of the product is bound where the program binds it.
python3 -B scripts/check_hooks.py
# No public member of a product header that only tests use, and no comment
# that says a part is there for tests (a few seconds, no build).
python3 -B scripts/check_seams.py

jobs=$(nproc)
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$jobs}
# Paths relative to the checkout in the compiler cache's keys, so that what
# the sanitizer and ThreadSanitizer builds compile alike (the loopback peers)
# is compiled once.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
# The tests that need an X server fail when their private Xvfb does not
# start, instead of running on the offscreen platform or being skipped.
export VOREL_REQUIRE_XVFB=1
# Up to 16 GoogleTest suites of one executable share a process (a test
# named after the executable or its part): each start costs about half a
# second of processor time under the sanitizers, close to a second where a
# Qt test starts its application. Without it CTest runs one suite a test.
export VOREL_SUITE_BATCH=${VOREL_SUITE_BATCH:-16}

# The seed replays stay out of this tree: the fuzz stage replays the same seeds.
cmake --preset asan -DVOREL_FUZZ_REPLAY=OFF
cmake --build --preset asan -j "$jobs"

# The fuzz and ThreadSanitizer trees share nothing with the sanitizer tree's
# tests, which leave much of the processor idle (they wait on windows,
# sockets and the page engine): those trees start compiling meanwhile, as
# many compiles as there are processors but at the lowest priority, so the
# tests keep the processor whenever they want it. When the tests end, that
# build goes on alone, at full speed, as nothing competes with it any more
# (stopping it would throw away the compiles it is in the middle of); the
# steps below then find it done, or show why it failed.
mkdir -p build
# (The idle scheduling class, where the system has it: those compiles then
# run only on a processor that nothing else wants.)
setsid bash -c '
  low="nice -n 19"
  chrt --idle 0 true 2>/dev/null && low="chrt --idle 0 nice -n 19"
  $low cmake --preset fuzz -DVOREL_FUZZ_SECONDS="$1" &&
  $low cmake --build --preset fuzz -j "$2" --target fuzzers &&
  $low cmake --preset tsan &&
  $low cmake --build --preset tsan -j "$2" --target race_tests
' meanwhile "${VOREL_FUZZ_SECONDS:-5}" "$jobs" > build/meanwhile.log 2>&1 &
meanwhile=$!
# Interrupted, the script takes that build down with it.
trap 'kill -TERM -- "-$meanwhile" 2>/dev/null || true' EXIT

tests_rc=0
ctest --preset asan -j "$jobs" || tests_rc=$?
wait "$meanwhile" || true

cmake --preset fuzz -DVOREL_FUZZ_SECONDS="${VOREL_FUZZ_SECONDS:-5}"
cmake --build --preset fuzz -j "$jobs" --target fuzzers
# Only the test executables declared RACE, built from their files that hold
# "...Race" suites, and the peers they talk to (from the compiler cache).
cmake --preset tsan
cmake --build --preset tsan -j "$jobs" --target race_tests
[ "$tests_rc" -eq 0 ] || exit "$tests_rc"

ctest --preset fuzz -j "$jobs" --no-tests=ignore
ctest --preset tsan -j "$jobs"
