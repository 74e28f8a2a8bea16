#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages a step needs, only those not yet installed.
# Usage: scripts/install-deps.sh build|test ...   (lists in scripts/packages/<name>.txt)
# A name written "debian12:name" is wanted only on that release (VERSION_ID in /etc/os-release),
# for packages whose names differ between releases.
set -eu
here=$(dirname "$0")
release=$(. /etc/os-release && echo "${ID:-debian}${VERSION_ID:-}")
wanted=""
for list in "$@"; do
    for entry in $(sed -e 's/#.*//' "$here/packages/$list.txt"); do
        case $entry in
            "$release":*) wanted="$wanted ${entry#*:}" ;;
            *:*) ;;
            *) wanted="$wanted $entry" ;;
        esac
    done
done
missing=""
for pkg in $wanted; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $pkg"
    fi
done
[ -z "$missing" ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing:$missing"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing
