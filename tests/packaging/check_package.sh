#!/bin/sh
# Makes the Debian package from the build folder and checks it as a user of
# Debian would meet it: what it holds (the programs in their folder with the
# files they find beside themselves, the launchers, the menu entry, the
# icons, the manual pages, the copyright and changelog), its fields, what
# lintian and desktop-file-validate say of it, and that it installs into a
# scratch root, runs from there (the window under Xvfb) and removes cleanly.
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
fail() {
  echo "$1"
  failed=1
}
expect() {
  grep -qxF -- "$1" "$work/contents" || fail "missing from the package: $1"
}
expect /usr/lib/kantorel/kantorel
expect /usr/lib/kantorel/kantorel-split
expect "/usr/bin/kantorel -> ../lib/kantorel/kantorel"
expect "/usr/bin/kantorel-split -> ../lib/kantorel/kantorel-split"
expect /usr/lib/kantorel/HAND-M.CUR
expect /usr/lib/kantorel/Splash/splash.png
expect /usr/share/applications/kantorel.desktop
expect /usr/share/man/man1/kantorel.1.gz
expect /usr/share/man/man1/kantorel-split.1.gz
expect /usr/share/doc/kantorel/copyright
expect /usr/share/doc/kantorel/changelog.gz
for size in 32 48 128 256; do
  expect "/usr/share/icons/hicolor/${size}x${size}/apps/kantorel.png"
done
for kind in jpg png gif bmp; do
  grep -q "^/usr/lib/kantorel/Samples/.*\.$kind\$" "$work/contents" || fail "no .$kind sample"
done
# Nothing of the build or the tests slips in.
if grep -E 'test_|/tests?/|CMake|\.tmp$' "$work/contents"; then
  fail "build or test files in the package"
fi

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = kantorel ] || fail "package name: $(field Package)"
[ "$(field Version)" = 1.0.0.0 ] || fail "version: $(field Version)"
for dep in libqt6widgets6 libqt6gui6 qt6-qpa-plugins libjpeg62-turbo libpng16-16 libgif7 libisal2 libtiff6 libwebp7 \
  libheif1 libde265-0 libdav1d6 fonts-liberation; do
  field Depends | grep -q "$dep" || fail "does not depend on $dep"
done
# Debian's tools show descriptions in 80 columns.
field Description | awk 'length > 80 { print "description line over 80 characters: " $0; bad = 1 } END { exit bad }' ||
  failed=1

# The menu entry starts the launcher with the files it is given, declares
# the picture types it reads and names the icon the package installs.
dpkg-deb -x "$deb" "$work/unpacked"
desktop="$work/unpacked/usr/share/applications/kantorel.desktop"
grep -qx 'Exec=kantorel %F' "$desktop" || fail "the menu entry does not hand files to kantorel"
grep -qx 'MimeType=image/bmp;image/jpeg;image/gif;image/png;image/tiff;image/webp;image/heic;image/heif;image/avif;' "$desktop" || fail "the menu entry's picture types"
grep -qx 'Icon=kantorel' "$desktop" || fail "the menu entry has another icon"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$desktop" || fail "desktop-file-validate finds fault with the menu entry"
fi
# The changelog's newest entry is this version.
zcat "$work/unpacked/usr/share/doc/kantorel/changelog.gz" | head -n 1 | grep -q '^kantorel (1\.0\.0\.0) ' ||
  fail "the changelog does not begin with this version"

# The programs of the package, and their manuals, say the same options.
"$work/unpacked/usr/bin/kantorel-split" --help | grep -o -- '--[a-z-]*' | sort -u >"$work/options"
while read -r option; do
  zcat "$work/unpacked/usr/share/man/man1/kantorel-split.1.gz" | sed 's/\\-/-/g' | grep -q -- "$option" ||
    fail "kantorel-split(1) does not tell of $option"
done <"$work/options"

if command -v lintian >/dev/null; then
  # The hardening and description checks look at the built files; errors
  # and warnings fail, informational notes do not.
  lintian --fail-on error,warning "$deb" || fail "lintian finds fault with the package"
fi

# Installed into a scratch root with dpkg, as a user's apt would: the
# package has no maintainer scripts, so no root file system is needed
# around it, and the libraries come from this machine.
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
dpkg --root="$root" --force-depends --force-not-root -i "$deb" >"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log"; fail "dpkg cannot install the package"; }
"$root/usr/bin/kantorel" --version | grep -qx 'kantorel 1.0.0.0' || fail "the installed kantorel does not run"
"$root/usr/bin/kantorel-split" --version | grep -qx 'kantorel-split 1.0.0.0' ||
  fail "the installed kantorel-split does not run"
# The installed command splits an installed sample.
"$root/usr/bin/kantorel-split" -o "$work/tiles" "$root/usr/lib/kantorel/Samples/"*.png >/dev/null &&
  [ "$(ls "$work/tiles" | wc -l)" = 7 ] || fail "the installed kantorel-split does not split a sample"

# The installed window comes up on an X display with its samples queued
# from the command line (the splash is turned off in a home of its own).
if command -v xvfb-run >/dev/null && command -v xdotool >/dev/null; then
  home="$work/home"
  mkdir -p "$home/.config/Trelvane"
  printf '[General]\nShowAgain=1\nText3=%s\n' "$work/tiles" >"$home/.config/Trelvane/Kantorel.conf"
  env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY HOME="$home" XDG_CONFIG_HOME="$home/.config" \
    xvfb-run -a -s '-screen 0 1024x768x24' sh -c '
      "$1" "$2" &
      window=$!
      # xdotool waits for the window; timeout only ends a wait that would
      # never end.
      timeout 120 xdotool search --sync --onlyvisible --name "^Kantorel\$" >/dev/null
      shown=$?
      kill "$window" 2>/dev/null || shown=1  # it must still be running
      wait "$window"
      exit $shown' sh "$root/usr/bin/kantorel" "$root/usr/lib/kantorel/Samples" ||
    fail "the installed window does not come up under Xvfb"
fi

dpkg --root="$root" --force-not-root -r kantorel >"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log"; fail "dpkg cannot remove the package"; }
left=$(find "$root" -mindepth 1 -not -path "$root/var" -not -path "$root/var/*")
[ -z "$left" ] || fail "left after removal: $left"

exit $failed
