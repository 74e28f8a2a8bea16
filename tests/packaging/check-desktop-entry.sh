#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The desktop entry passes desktop-file-validate without a single complaint, and names the
# program and the icon that are installed beside it. Given the source tree, also checks that
# the program names itself to the desktop (MPRIS DesktopEntry, notifications, autostart entry)
# by exactly this entry's id, so the desktop can find its name and icon.
# Usage: check-desktop-entry.sh DESKTOP_FILE ICON_SVG [SOURCE_DIR]
set -euo pipefail
. "$(dirname "$0")/common.sh"
need desktop-file-validate desktop-file-utils

entry=$1
icon=$2
src=${3:-}
out=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate rejects $entry:"$'\n'"$out"
[ -z "$out" ] || fail "desktop-file-validate complains about $entry:"$'\n'"$out"

value()
{
    sed -n "s/^$1=//p" "$entry" | head -n1
}
[ "$(value Exec)" = wavlet ] || fail "Exec is '$(value Exec)', the program is wavlet"
[ "$(value TryExec)" = wavlet ] || fail "TryExec is '$(value TryExec)': without it a menu keeps the entry after the program is gone"
[ "$(value Icon)" = "$(basename "$icon" .svg)" ] || fail "Icon is '$(value Icon)', the icon is $(basename "$icon")"
[ "$(basename "$entry" .desktop)" = "$(value Icon)" ] || fail "the entry and its icon are not named after the same id"
if [ -n "$src" ]; then
    id=$(basename "$entry" .desktop)
    uses=$(grep -rhoE 'dk\.wavlet\.[A-Za-z0-9_.]*[A-Za-z0-9_]' "$src/src" --include='*.cpp' --include='*.h' | sort -u)
    [ -n "$uses" ] || fail "the program never names its desktop entry"
    for use in $uses; do
        [ "$use" = "$id" ] || [ "$use" = "$id.desktop" ] || fail "the program names itself '$use', the entry is $id"
    done
fi
echo "ok: $(basename "$entry")"
