#!/usr/bin/env bash
# Every C and C++ file of the tree as clang-format 14 writes it (.clang-format at
# the top): prints each file that differs, with the lines clang-format
# would change, and fails. To mend: clang-format-14 -i <file>.
set -euo pipefail
cd "$(dirname "$0")/.."
format=clang-format-14
command -v "$format" >/dev/null || format=clang-format
log=$(mktemp)
trap 'rm -f "$log"' EXIT
git ls-files -z '*.cpp' '*.h' '*.hpp' '*.cc' '*.c' |
  xargs -0 -r -n 64 -P "$(nproc)" "$format" --dry-run -Werror --ferror-limit=3 > "$log" 2>&1 || true
if [ -s "$log" ]; then
  sed -n '1,200p' "$log"
  echo "check_format: files differ from .clang-format (clang-format-14 -i <file>)" >&2
  exit 1
fi
