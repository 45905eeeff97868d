#!/bin/sh
# install_test.sh prefix|staged CMAKE BUILD
#   prefix: installs BUILD into a temporary prefix and runs the installed
#           `tovilane` against the installed settings and data alone.
#   staged: installs with DESTDIR and the prefix /usr, as a package build
#           does, and checks the tree names its final place, not the stage.
set -eu
mode=$1 cmake=$2 build=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/tovi-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

expect_file() { [ -f "$1" ] || fail "not installed: $1"; }

# The width of a PNG, from its IHDR chunk.
png_width() { od -An -tu1 -j16 -N4 "$1" | awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4 }'; }

install_into() {
  if ! "$@" >"$work/install.log" 2>&1; then
    cat "$work/install.log"
    fail "cmake --install failed"
  fi
}

check_tree() {  # ROOT PREFIX CONF
  root=$1 prefix=$2 conf=$3
  share=$root$prefix/share
  expect_file "$root$prefix/bin/tovilane"
  [ -x "$root$prefix/bin/tovilane" ] || fail "bin/tovilane is not executable"
  for f in sample/tovilane.enka dic/pelund006b.vsd dls/acg.dl_ music/rules; do
    [ -e "$share/tovilane/data/$f" ] || fail "data kit incomplete: $f"
  done
  expect_file "$share/applications/tovilane-viewer.desktop"
  expect_file "$share/mime/packages/tovilane-viewer.xml"
  expect_file "$share/icons/hicolor/scalable/apps/tovilane-viewer.svg"
  if command -v rsvg-convert >/dev/null 2>&1; then
    for size in 48 128 256; do
      png=$share/icons/hicolor/${size}x$size/apps/tovilane-viewer.png
      expect_file "$png"
      [ "$(png_width "$png")" = "$size" ] || fail "$png is $(png_width "$png") px wide, not $size"
    done
  fi
  # The entry, the type and the icon must name one another.
  grep -qx 'MimeType=application/x-tovilane-enka;' "$share/applications/tovilane-viewer.desktop" ||
    fail "the desktop entry does not name application/x-tovilane-enka"
  grep -q 'type="application/x-tovilane-enka"' "$share/mime/packages/tovilane-viewer.xml" ||
    fail "the MIME package does not define application/x-tovilane-enka"
  grep -qx 'Icon=tovilane-viewer' "$share/applications/tovilane-viewer.desktop" ||
    fail "the desktop entry does not name the installed icon"
  expect_file "$conf"
  grep -qx "InstalledPath=$prefix/share/tovilane" "$conf" ||
    { cat "$conf"; fail "$conf does not name $prefix/share/tovilane"; }
}

case $mode in
prefix)
  prefix=$work/prefix
  # A trailing slash must not reach InstalledPath.
  install_into "$cmake" --install "$build" --prefix "$prefix/"
  check_tree "" "$prefix" "$prefix/etc/xdg/ORVEL/TovilaneViewer.conf"
  if command -v update-mime-database >/dev/null 2>&1; then
    grep -q 'application/x-tovilane-enka:\*\.enka' "$prefix/share/mime/globs2" ||
      fail "the live install did not refresh the MIME database"
  fi

  # Only the installed settings: no build tree, no user file.
  mkdir "$work/home"
  run() {
    env XDG_CONFIG_DIRS="$prefix/etc/xdg" XDG_CONFIG_HOME="$work/home" TOVILANE_AUDIO=null \
      "$prefix/bin/tovilane" "$@"
  }
  song=$prefix/share/tovilane/data/sample/tovilane.enka
  run info "$song" >"$work/info.txt" 2>&1 || { cat "$work/info.txt"; fail "tovilane info failed"; }
  grep -q '^digest: [0-9a-f]\{32\} (valid)$' "$work/info.txt" ||
    { cat "$work/info.txt"; fail "the installed default song does not verify"; }
  cmp -s "$song" "$build/data/sample/tovilane.enka" || fail "tovilane info changed the song"
  run kit check >"$work/kit.txt" 2>&1 || { cat "$work/kit.txt"; fail "tovilane kit check failed"; }
  grep -q "^$prefix/share/tovilane/data/music: .*the kit is sound" "$work/kit.txt" ||
    { cat "$work/kit.txt"; fail "tovilane did not use the installed data kit"; }
  ;;
staged)
  stage=$work/stage
  install_into env DESTDIR="$stage" "$cmake" --install "$build" --prefix /usr
  check_tree "$stage" /usr "$stage/etc/xdg/ORVEL/TovilaneViewer.conf"
  # Caches belong to the package's own triggers.
  [ ! -e "$stage/usr/share/mime/mime.cache" ] || fail "a staged install wrote the MIME cache"
  ;;
*) fail "unknown mode $mode" ;;
esac
echo "install ($mode): passed"
