#!/bin/sh
# Each folder of src/ includes only itself and the folders below it:
# common < platform < split, imagelist < cli, ui. "kantorel/" is the generated config.
set -eu
src=$1
violations=$(mktemp)
trap 'rm -f "$violations"' EXIT
allowed() {
  case $1 in
    common) echo "common kantorel" ;;
    platform) echo "common platform kantorel" ;;
    split) echo "common platform split kantorel" ;;
    imagelist) echo "common platform imagelist kantorel" ;;
    cli) echo "common platform split imagelist cli kantorel" ;;
    ui) echo "common platform split imagelist ui kantorel" ;;
  esac
}
for folder in common platform split imagelist cli ui; do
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
