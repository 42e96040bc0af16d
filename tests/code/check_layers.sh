#!/bin/sh
# Each folder of src/ includes only itself and the folders below it:
# common < split, imagelist < cli, ui. "kantorel/" is the generated config.
set -eu
src=$1
violations=$(mktemp)
trap 'rm -f "$violations"' EXIT
allowed() {
  case $1 in
    common) echo "common kantorel" ;;
    split) echo "common split kantorel" ;;
    imagelist) echo "common imagelist kantorel" ;;
    cli) echo "common split cli kantorel" ;;
    ui) echo "common split imagelist ui kantorel" ;;
  esac
}
for folder in common split imagelist cli ui; do
  for file in "$src/$folder"/*; do
    grep -o '#include "[a-z]*/' "$file" 2>/dev/null | sed 's/#include "//; s/\///' | while read -r used; do
      case " $(allowed "$folder") " in
        *" $used "*) ;;
        *) echo "$file includes from $used/, which $folder/ may not use"; echo x >>"$violations" ;;
      esac
    done
  done
done
[ ! -s "$violations" ]
