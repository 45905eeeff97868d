#!/bin/sh
# lint_test.sh TOOL FILE: checks FILE with desktop-file-validate, xmllint,
# appstreamcli or man (groff's warnings);
# exit 77 (skipped) when the tool is not installed.
set -eu
tool=$1 file=$2
if ! command -v "$tool" >/dev/null 2>&1; then
  echo "skipped: $tool is not installed (scripts/bootstrap installs it)"
  exit 77
fi
case $tool in
  desktop-file-validate)
    # It prints hints and errors but exits 0 on hints alone: any output fails.
    out=$(desktop-file-validate "$file" 2>&1) || { echo "$out"; exit 1; }
    if [ -n "$out" ]; then echo "$out"; exit 1; fi ;;
  xmllint) xmllint --noout "$file" ;;
  appstreamcli) appstreamcli validate --no-net "$file" ;;
  man)
    # groff's complaints about the page, as lintian would see them.
    out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$file" 2>&1 >/dev/null)
    if [ -n "$out" ]; then echo "$out"; exit 1; fi ;;
  *) echo "unknown tool $tool" >&2; exit 2 ;;
esac
echo "$file: passes $tool"
