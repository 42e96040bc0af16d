#!/bin/sh
# Makes the Debian package from the build folder and checks what it holds:
# the programs in their folder with the files they find beside themselves,
# the launchers, the menu entry, the icons, the version and the dependencies.
#   check_package.sh BUILD_DIR CPACK
set -eu
build=$1
cpack=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$build" && "$cpack" -G DEB -B "$work" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/kantorel_*.deb)
dpkg-deb -c "$deb" | awk '{ if ($1 ~ /^l/) print $6, $7, $8; else print $6 }' | sed 's#^\./#/#' >"$work/contents"

failed=0
expect() {
  if ! grep -qxF -- "$1" "$work/contents"; then
    echo "missing from the package: $1"
    failed=1
  fi
}
expect /usr/lib/kantorel/kantorel
expect /usr/lib/kantorel/kantorel-split
expect "/usr/bin/kantorel -> ../lib/kantorel/kantorel"
expect "/usr/bin/kantorel-split -> ../lib/kantorel/kantorel-split"
expect /usr/lib/kantorel/HAND-M.CUR
expect /usr/lib/kantorel/Splash/splash.png
expect /usr/share/applications/kantorel.desktop
for size in 32 48 128 256; do
  expect "/usr/share/icons/hicolor/${size}x${size}/apps/kantorel.png"
done
for kind in jpg png gif bmp; do
  grep -q "^/usr/lib/kantorel/Samples/.*\.$kind\$" "$work/contents" || { echo "no .$kind sample"; failed=1; }
done
# Nothing of the build or the tests slips in.
if grep -E 'test_|/tests?/|CMake|\.tmp$' "$work/contents"; then
  echo "build or test files in the package"
  failed=1
fi

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = kantorel ] || { echo "package name: $(field Package)"; failed=1; }
[ "$(field Version)" = 1.0.0.0 ] || { echo "version: $(field Version)"; failed=1; }
for dep in libqt6widgets6 libqt6gui6 libjpeg62-turbo libpng16-16 libgif7 fonts-liberation; do
  field Depends | grep -q "$dep" || { echo "does not depend on $dep"; failed=1; }
done

# The menu entry starts the launcher and names the icon the package installs.
dpkg-deb -x "$deb" "$work/root"
desktop="$work/root/usr/share/applications/kantorel.desktop"
grep -qx 'Exec=kantorel' "$desktop" || { echo "menu entry does not start kantorel"; failed=1; }
grep -qx 'Icon=kantorel' "$desktop" || { echo "menu entry has another icon"; failed=1; }
# The installed programs run from their launchers.
"$work/root/usr/bin/kantorel" --version | grep -qx 'kantorel 1.0.0.0' ||
  { echo "the installed kantorel does not run"; failed=1; }
"$work/root/usr/bin/kantorel-split" --version | grep -qx 'kantorel-split 1.0.0.0' ||
  { echo "the installed kantorel-split does not run"; failed=1; }

exit $failed
