#!/bin/sh
# scripts/run, started from another folder, builds and hands the window its
# arguments as given, so that relative paths are taken from the caller's
# folder. It runs here in a copy of the repository's layout whose build and
# program only say what they were asked.
set -eu
repo=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/repo/scripts" "$tree/repo/build/bin" "$tree/elsewhere"
cp "$repo/scripts/run" "$tree/repo/scripts/run"
printf '#!/bin/sh\necho built >"%s/built"\n' "$tree" >"$tree/repo/scripts/build"
printf '#!/bin/sh\npwd >"%s/seen"\nprintf "%%s\\n" "$@" >>"%s/seen"\n' "$tree" "$tree" >"$tree/repo/build/bin/kantorel"
chmod +x "$tree/repo/scripts/build" "$tree/repo/build/bin/kantorel"

cd "$tree/elsewhere"
../repo/scripts/run photo.jpg "two words.png"
[ -f "$tree/built" ] || { echo "scripts/run did not build"; exit 1; }
printf '%s\nphoto.jpg\ntwo words.png\n' "$tree/elsewhere" >"$tree/expected"
diff -u "$tree/expected" "$tree/seen"
