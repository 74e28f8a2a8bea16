# SPDX-License-Identifier: GPL-3.0-or-later
# Shared by the packaging checks: failing with a message, and the tools they need.

fail()
{
    echo "FAIL: $*" >&2
    exit 1
}

# need TOOL PACKAGE: the checks run the real Debian tools; a missing one is a failed check.
need()
{
    command -v "$1" >/dev/null 2>&1 || fail "$1 not found: install $2 (scripts/install-deps.sh test)"
}

# man_warnings PAGE: renders PAGE the way Debian's checks do and prints what groff and man
# complain about; the rendered text itself is discarded.
man_warnings()
{
    LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$1" 2>&1 >/dev/null
}
