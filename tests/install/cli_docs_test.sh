#!/bin/bash
# cli_docs_test.sh COMPLETION MANPAGE TOVILANE: the bash completion offers,
# and the man page describes, every command that `tovilane --help` lists and
# every option each command's --help lists, so neither drifts from the
# program. bash-completion's helpers are stood in for: only bash is needed.
set -euo pipefail
completion=$1 manpage=$2 tovilane=$3
fail() { echo "FAIL: $*" >&2; exit 1; }

_init_completion() {
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD - 1]}
  words=("${COMP_WORDS[@]}")
  cword=$COMP_CWORD
}
_filedir() { COMPREPLY=(FILES "$@"); }
compopt() { :; }
# shellcheck source=/dev/null
source "$completion"

complete_words() {  # WORD... : what completing the last (empty) word offers
  COMP_WORDS=(tovilane "$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _tovilane
  printf '%s\n' "${COMPREPLY[@]}" | sort
}

# The names in the "Subcommands:" or "Options:" part of a --help text.
help_section() {  # SECTION HELP-TEXT
  awk -v section="$1:" '
    $0 == section { on = 1; next }
    /^[A-Z][a-z]*:$/ { on = 0 }
    on && /^  [^ ]/ { print $1 }' <<<"$2"
}

commands=$(help_section Subcommands "$("$tovilane" --help)" | sort)
[ -n "$commands" ] || fail "tovilane --help lists no commands"
offered=$(complete_words "" | grep -v '^-' || true)
[ "$offered" = "$commands" ] || fail "commands offered: $offered; tovilane has: $commands"

# The page's text with its "\-" as plain hyphens.
page=$(sed 's/\\-/-/g' "$manpage")
for command in $commands; do
  # "-o,--output TEXT REQUIRED" names two options.
  expected=$(help_section Options "$("$tovilane" "$command" --help)" | tr ',' '\n' | sort -u)
  got=$(complete_words "$command" - | sort -u)
  [ "$got" = "$expected" ] ||
    fail "tovilane $command: completion offers [$(echo $got)], --help lists [$(echo $expected)]"
  grep -qE "^\.B[IR]? \"?$command\b" <<<"$page" || fail "the man page has no entry for $command"
  for option in $expected; do
    grep -qE -- "(^|[^-a-z])$option([^-a-z]|$)" <<<"$page" ||
      fail "the man page does not describe tovilane $command $option"
  done
done

# Song files for the commands that take one, katakana for sing.
[ "$(complete_words info "")" = "$(printf '%s\n' FILES enka | sort)" ] || fail "info does not complete .enka files"
echo "every command and option of tovilane is completed and in its man page"
