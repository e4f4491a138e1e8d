#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The completion of lexaloom, as bash runs it: options, strategies, short
# names and headwords of a shelf made here.
#   completion_test.sh LEXALOOM DSL2LEXALOOM COMPLETION_FILE
set -euo pipefail
lexaloom=$1 converter=$2 completion=$3
helpers=/usr/share/bash-completion/bash_completion
if [ ! -r "$helpers" ]; then
    echo "bash-completion is not installed: the completion is not tested"
    exit 77
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/bin" "$dir/shelf"
ln -s "$lexaloom" "$dir/bin/lexaloom"
printf '#NAME "Animals"\nhouse\n\tdom\nhouse boat\n\tboat\nhedgehog\n\tyozh\nmouse\n\tmysh\n' >"$dir/shelf/animals.dsl"
(cd "$dir/shelf" && "$converter" animals.dsl >/dev/null && rm animals.dsl)
export PATH="$dir/bin:$PATH" LEXALOOM_PATH="$dir/shelf" HOME="$dir" XDG_CACHE_HOME= XDG_CONFIG_HOME=
# shellcheck disable=SC1090
source "$helpers"
source "$completion"

# What completing the last of these words offers, one per line, sorted.
offers() {
    COMP_WORDS=(lexaloom "$@")
    COMP_CWORD=$#
    COMP_LINE="lexaloom $*"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _lexaloom
    printf '%s\n' "${COMPREPLY[@]}" | sort
}

failed=0
expect() { # expect WHAT EXPECTED ACTUAL
    if [ "$2" != "$3" ]; then
        printf 'completing %s: expected\n%s\ngot\n%s\n' "$1" "$2" "$3"
        failed=1
    fi
}
expect "an option" "--dbs
--dict" "$(offers --d)"
expect "a strategy" "regex" "$(offers -s re)"
expect "a short name" "animals" "$(offers -d an)"
expect "headwords" "house
house boat" "$(offers hou)"
expect "a headword after options" "hedgehog" "$(offers -d animals he)"
expect "no headword" "" "$(offers zz)"
exit $failed
