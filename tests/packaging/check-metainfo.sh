#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The AppStream metadata passes appstreamcli's strict validation (offline), launches the
# desktop entry of the same id, provides the program, and lists the version being built as
# its newest release.
# Usage: check-metainfo.sh METAINFO_FILE VERSION
set -euo pipefail
. "$(dirname "$0")/common.sh"
need appstreamcli appstream

metainfo=$1
version=$2
appstreamcli validate --no-net --strict --explain "$metainfo" || fail "appstreamcli rejects $metainfo"

id=$(sed -n 's|.*<id>\(.*\)</id>.*|\1|p' "$metainfo" | head -n1)
[ "$(basename "$metainfo")" = "$id.metainfo.xml" ] || fail "the file is not named after its id $id"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
    fail "the metadata does not launch $id.desktop"
grep -q '<binary>wavlet</binary>' "$metainfo" || fail "the metadata does not provide the binary wavlet"
newest=$(grep -m1 -o '<release [^>]*version="[^"]*"' "$metainfo" | sed 's/.*version="//; s/"$//')
[ "$newest" = "$version" ] ||
    fail "the newest release listed is '$newest' but this is version $version: add a <release> entry"
echo "ok: $(basename "$metainfo")"
