#!/bin/sh
# No files of src/ include each other in a loop: taking a header and its
# source as one, every file's includes must sort into an order (tsort fails
# on a loop and names the files in it).
set -eu
cd "$1"
find . -name '*.h' -o -name '*.cpp' | sed 's#^\./##' | while read -r file; do
  from=${file%.*}
  grep -o '#include "[a-z_/0-9]*\.h"' "$file" | sed 's/#include "//; s/\.h"$//' | while read -r to; do
    case $to in kantorel/*) continue ;; esac
    [ "$to" = "$from" ] || echo "$from $to"
  done
done | tsort >/dev/null
