#!/bin/sh
# Fails when clang-format would change a source file of the tree; prints
# each change it would make. Usage: check_format.sh SOURCE_DIR CLANG_FORMAT
set -eu
root=$1
clang_format=$2
if ! command -v "$clang_format" >/dev/null 2>&1; then
    echo "check_format: clang-format is missing (scripts/bootstrap installs it)" >&2
    exit 1
fi
cd "$root"
# The files git knows or would add (a file deleted but not yet committed
# left out); a tree that is no checkout falls back on every source file.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    list() {
        git ls-files -z --cached --others --exclude-standard -- '*.h' '*.cpp' |
            xargs -0 sh -c 'for f; do [ -f "$f" ] && printf "%s\0" "$f"; done; true' sh
    }
else
    list() { find . -path './build*' -prune -o \( -name '*.h' -o -name '*.cpp' \) -print0; }
fi
list | xargs -0 -n 50 -P 4 "$clang_format" --dry-run --Werror
