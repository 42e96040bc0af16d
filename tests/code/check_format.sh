#!/bin/sh
# Every C and C++ source of the project is formatted as .clang-format says
# (clang-format -i FILE mends one). Skipped (77) where clang-format is missing;
# the test set-up installs it.
set -eu
root=$1
command -v clang-format >/dev/null 2>&1 || exit 77
cd "$root"
unformatted=$(find src tests tools fuzz bench -name '*.cpp' -o -name '*.h' -o -name '*.c' | sort | while read -r file; do
  clang-format --dry-run --Werror "$file" >/dev/null 2>&1 || echo "$file"
done)
[ -z "$unformatted" ] && exit 0
echo "Not formatted as .clang-format says (clang-format -i FILE):"
echo "$unformatted"
exit 1
