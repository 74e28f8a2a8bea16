#!/bin/bash
# The desktop entry passes desktop-file-validate without a single complaint, and names the
# program and the icon that are installed beside it.
# Usage: check-desktop-entry.sh DESKTOP_FILE ICON_SVG
set -euo pipefail
. "$(dirname "$0")/common.sh"
need desktop-file-validate desktop-file-utils

entry=$1
icon=$2
out=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate rejects $entry:"$'\n'"$out"
[ -z "$out" ] || fail "desktop-file-validate complains about $entry:"$'\n'"$out"

value()
{
    sed -n "s/^$1=//p" "$entry" | head -n1
}
[ "$(value Exec)" = wavlet ] || fail "Exec is '$(value Exec)', the program is wavlet"
[ "$(value Icon)" = "$(basename "$icon" .svg)" ] || fail "Icon is '$(value Icon)', the icon is $(basename "$icon")"
[ "$(basename "$entry" .desktop)" = "$(value Icon)" ] || fail "the entry and its icon are not named after the same id"
echo "ok: $(basename "$entry")"
