#!/bin/sh
# Each folder of src/ includes only itself and the folders below it:
# common < platform < split/base < split/read, split/tiles < split < cli, ui,
# with imagelist beside split. The readers and the tile encoders never
# include each other. "kantorel/" is the generated config.
set -eu
src=$1
violations=$(mktemp)
trap 'rm -f "$violations"' EXIT
allowed() {
  case $1 in
    common) echo "common kantorel" ;;
    platform) echo "common platform kantorel" ;;
    split/base) echo "common platform split/base kantorel" ;;
    split/read) echo "common platform split/base split/read kantorel" ;;
    split/tiles) echo "common platform split/base split/tiles kantorel" ;;
    split/pyramid) echo "common platform split/base split/read split/tiles split/pyramid kantorel" ;;
    split) echo "common platform split/base split/read split/tiles split/pyramid split kantorel" ;;
    imagelist) echo "common platform imagelist kantorel" ;;
    cli) echo "common platform split/base split/read split/tiles split/pyramid split imagelist cli kantorel" ;;
    ui) echo "common platform split/base split/read split/tiles split/pyramid split imagelist ui kantorel" ;;
  esac
}
for folder in common platform split/base split/read split/tiles split/pyramid split imagelist cli ui; do
  [ -d "$src/$folder" ] || continue
  for file in "$src/$folder"/*; do
    [ -f "$file" ] || continue
    # The folder of each included file: "split/read/png.h" -> split/read.
    grep -o '#include "[a-z_/]*/' "$file" 2>/dev/null | sed 's/#include "//; s/\/$//' | while read -r used; do
      case " $(allowed "$folder") " in
        *" $used "*) ;;
        *) echo "$file includes from $used/, which $folder/ may not use"; echo x >>"$violations" ;;
      esac
    done
  done
done
[ ! -s "$violations" ]
