#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The manual page renders without a warning from man or groff, has the usual sections, and
# documents every option `wavlet --help` shows and every WAVLET_ variable the program reads.
# Usage: check-manpage.sh PAGE WAVLET_BINARY SOURCE_DIR
set -euo pipefail
. "$(dirname "$0")/common.sh"
need man man-db
need col bsdextrautils

page=$1
binary=$2
src=$3

warnings=$(man_warnings "$page")
[ -z "$warnings" ] || fail "man complains about $page:"$'\n'"$warnings"

# Plain ASCII, wide enough that nothing is broken across lines.
text=$(LC_ALL=C MANWIDTH=250 man -l "$page" 2>/dev/null | col -b)
for section in NAME SYNOPSIS DESCRIPTION OPTIONS ENVIRONMENT FILES "EXIT STATUS" "SEE ALSO"; do
    grep -qx "$section" <<<"$text" || fail "the page has no $section section"
done

help=$("$binary" --help) || fail "wavlet --help failed"
options=$(grep -oE -- '(^|[][ ,])--?[a-zA-Z][a-zA-Z-]*' <<<"$help" | sed 's/^[][ ,]*//' | sort -u)
[ -n "$options" ] || fail "wavlet --help shows no options"
for option in $options; do
    grep -qE -- "(^|[^a-zA-Z-])$option([^a-zA-Z-]|\$)" <<<"$text" || fail "the page does not document $option"
done

variables=$(grep -rhoE '"WAVLET_[A-Z0-9_]+"' "$src/src" --include='*.cpp' --include='*.h' | tr -d '"' | sort -u)
for variable in $variables; do
    grep -qw "$variable" <<<"$text" || fail "the program reads $variable but the page does not document it"
done
echo "ok: $(basename "$page"), options:" $options "variables:" $variables
