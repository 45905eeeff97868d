#!/bin/sh
# package_test.sh CPACK BUILD: builds the Debian package of BUILD into a
# temporary folder, checks its name, fields and contents, unpacks it with
# dpkg -x and runs the unpacked `tovilane` there with no settings at all
# (so it finds its data from where it runs), validates the desktop files it
# holds with the desktop's own tools, and fails on any lintian error.
set -eu
cpack=$1 build=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/tovi-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

for tool in dpkg-deb dpkg-shlibdeps lintian appstreamcli desktop-file-validate sox; do
  command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is missing (scripts/bootstrap installs it)"; exit 77; }
done

# The package, as `make package` makes it, but into a folder of its own.
if ! "$cpack" --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  fail "cpack failed"
fi
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
deb=$work/out/tovilane_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { ls "$work/out"; fail "no $(basename "$deb")"; }

# Library dependencies found by dpkg-shlibdeps, not written by hand.
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libgtk-3-0 libfluidsynth3 libasound2; do
  echo "$depends" | grep -q "\\b$lib (>= " || fail "Depends lacks $lib: $depends"
done

root=$work/root
dpkg -x "$deb" "$root"
for f in usr/bin/tovilane usr/bin/tovilane-viewer \
         usr/share/tovilane/data/sample/tovilane.enka usr/share/tovilane/data/dic/pelund006b.vsd \
         usr/share/tovilane/data/dls/acg.dl_ usr/share/tovilane/data/music/rules \
         usr/share/applications/tovilane-viewer.desktop usr/share/mime/packages/tovilane-viewer.xml \
         usr/share/icons/hicolor/scalable/apps/tovilane-viewer.svg \
         usr/share/metainfo/org.orvel.TovilaneViewer.metainfo.xml \
         usr/share/bash-completion/completions/tovilane \
         usr/share/man/man1/tovilane.1.gz usr/share/man/man1/tovilane-viewer.1.gz \
         usr/share/doc/tovilane/copyright usr/share/doc/tovilane/changelog.gz; do
  [ -e "$root/$f" ] || fail "the package lacks /$f"
done
# /etc is the administrator's: the package brings no settings file.
[ ! -e "$root/etc" ] || fail "the package installs into /etc: $(find "$root/etc" -type f)"

# The unpacked programs, with no settings file anywhere to name their data.
mkdir "$work/home" "$work/xdg"
run() {
  env XDG_CONFIG_HOME="$work/home" XDG_CONFIG_DIRS="$work/xdg" TOVILANE_AUDIO=null \
    "$root/usr/bin/tovilane" "$@"
}
cp "$root/usr/share/tovilane/data/sample/tovilane.enka" "$work/song.enka"
run info "$work/song.enka" >"$work/info.txt" 2>&1 || { cat "$work/info.txt"; fail "tovilane info failed"; }
grep -q '^digest: [0-9a-f]\{32\} (valid)$' "$work/info.txt" ||
  { cat "$work/info.txt"; fail "the packaged default song does not verify"; }
run render --voice-only "$work/song.enka" -o "$work/voice.wav" >"$work/render.txt" 2>&1 ||
  { cat "$work/render.txt"; fail "tovilane render --voice-only failed"; }
rms=$(sox "$work/voice.wav" -n stat 2>&1 | awk '/^RMS +amplitude/ { print $3 }')
awk -v rms="${rms:-0}" 'BEGIN { exit !(rms > 0.01) }' ||
  fail "the packaged voice is silent (RMS amplitude ${rms:-none})"

out=$(desktop-file-validate "$root/usr/share/applications/tovilane-viewer.desktop" 2>&1) &&
  [ -z "$out" ] || { echo "$out"; fail "desktop-file-validate"; }
appstreamcli validate --no-net "$root/usr/share/metainfo/org.orvel.TovilaneViewer.metainfo.xml" ||
  fail "appstreamcli validate"

# Errors fail; warnings and notes are shown for the reader.
status=0
lintian --fail-on error "$deb" >"$work/lintian.txt" 2>&1 || status=$?
grep -v 'running with root privileges' "$work/lintian.txt" || true
[ "$status" -eq 0 ] || fail "lintian reports errors"
echo "package: passed ($(basename "$deb"))"
