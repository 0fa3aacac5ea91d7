#!/usr/bin/env bash
# Static analysis: clang-tidy 14 over our own sources with the checks that
# .clang-tidy names. Every finding is an error, so the script fails until
# the tree is clean.
#
#   bash scripts/clang_tidy.sh [-j N] [path-regex]
#
# By default it checks the product (every folder that ships, and the headers
# they include); a regex over the paths relative to the checkout picks others,
# e.g. '^tests/' or '.' for everything, tests, benchmarks and fuzz targets too.
#
# It reads the asan tree's compile_commands.json (configure it first:
# `cmake --preset asan`); the Qt code generators of that tree run first, so
# that generated headers exist. Unity batches are split back into their
# source files, and GCC's precompiled headers are left out (clang cannot
# read them). Not part of scripts/test.sh: see docs/build.md for its time.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=build/asan

jobs=$(nproc)
if [[ ${1:-} == -j ]]; then
  jobs=$2
  shift 2
fi
filter=${1:-^(apps|capture|comm|core|foundation|meeting|platform|telephony|ui)/}

tidy=$(command -v clang-tidy-14 || command -v clang-tidy || true)
runner=$(command -v run-clang-tidy-14 || command -v run-clang-tidy || true)
if [[ -z $tidy || -z $runner ]]; then
  echo "clang-tidy 14 is missing: bash scripts/install-deps.sh" >&2
  exit 2
fi
if [[ ! -f $build/compile_commands.json ]]; then
  echo "no $build/compile_commands.json: run 'cmake --preset asan' first" >&2
  exit 2
fi

# Generated sources (moc, uic, rcc) that our files include.
autogen=$(ninja -C "$build" -t targets all 2>/dev/null |
  sed -n 's/^\([A-Za-z0-9_]*_autogen\): .*/\1/p' | sort -u)
if [[ -n $autogen ]]; then
  # shellcheck disable=SC2086
  ninja -C "$build" $autogen >/dev/null
fi

db=$(mktemp -d)
[[ -n ${TIDY_KEEP_DB:-} ]] && echo "compile database: $db" >&2 || trap 'rm -rf "$db"' EXIT
python3 - "$root" "$build/compile_commands.json" "$db/compile_commands.json" "$filter" <<'EOF'
import json, re, shlex, sys

root, src_db, out_db, pattern = sys.argv[1:5]
keep = re.compile(pattern)
ours = re.compile(r"^" + re.escape(root) +
                  r"/(apps|bench|capture|comm|core|foundation|fuzz|meeting|platform|telephony|tests|ui)/")
# GCC options clang does not know, and the precompiled header.
drop = {"-fno-sanitize-address-use-after-scope", "-Wno-error=invalid-pch", "-Winvalid-pch"}
entries, seen = [], set()
for e in json.load(open(src_db)):
    args = shlex.split(e["command"]) if "command" in e else list(e["arguments"])
    clean, i = [], 0
    while i < len(args):
        a = args[i]
        if a == "-include" and i + 1 < len(args) and "cmake_pch" in args[i + 1]:
            i += 2
            continue
        if a in ("-o", "-MF", "-MT"):
            i += 2
            continue
        if a not in drop and not a.startswith("-Werror") and a != "-c":
            clean.append(a)
        i += 1
    clean.pop()  # the file itself, added back below
    files = [e["file"]]
    if "/Unity/unity_" in e["file"]:
        text = open(e["file"]).read()
        files = re.findall(r'^#include "([^"]+)"', text, re.M)
    for f in files:
        if not ours.match(f) or f in seen or not keep.search(f[len(root) + 1:]):
            continue
        seen.add(f)
        entries.append({"directory": e["directory"], "file": f,
                        "arguments": clean + ["-c", f]})
json.dump(entries, open(out_db, "w"), indent=1)
print(f"clang-tidy: {len(entries)} files", file=sys.stderr)
EOF

start=$(date +%s)
# Headers are checked where our files include them; third-party headers are
# system headers and stay quiet.
# Findings are printed as each file is done (a header's once).
set +e
PYTHONUNBUFFERED=1 "$runner" -clang-tidy-binary "$tidy" -p "$db" -j "$jobs" -quiet \
  -header-filter="^$root/(apps|bench|capture|comm|core|foundation|fuzz|meeting|platform|telephony|tests|ui)/" \
  -extra-arg=-Wno-unknown-warning-option -extra-arg=-Wno-unused-command-line-argument \
  -extra-arg=-w 2>&1 | sed -u 's/\x1b\[[0-9;]*m//g' |
  grep --line-buffered -E '^/.*(warning|error): ' | awk '!seen[$0]++ { print; fflush() }'
rc=${PIPESTATUS[0]}
set -e
echo "clang-tidy: $(( $(date +%s) - start )) s, exit $rc"
exit "$rc"
