#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian 13 lane, run inside the Debian 13 root (scripts/test.sh starts it there with
# scripts/debian13-root.sh): what depends on the release first. Builds in build-debian13; runs
# the integration, timing and end-to-end tests, the package with its lintian and AppStream checks
# (out/wavlet_*_debian13_*.deb), the Debian 12 package from out/ installed here with its
# end-to-end smoke, the unit tests and the formatting (the desktops with WAVLET_DEBIAN13_DESKTOPS=1). Every part runs even when one
# before it failed; the lane fails if any did. Sanitizers and fuzzing run in the Debian 12 lane only.
# By hand: scripts/debian13-root.sh --lists "build test desktops" run -- /src/scripts/test-debian13.sh
set -eu
cd "$(dirname "$0")/.."
[ "$(. /etc/os-release && echo "$ID$VERSION_ID")" = debian13 ] ||
    { echo "test-debian13.sh: runs in the Debian 13 root (scripts/debian13-root.sh)" >&2; exit 2; }
jobs=$(nproc)
build=build-debian13
mkdir -p out
times=${times:-out/test-times.txt}
keep_going=yes
. scripts/test-parts.sh

# A compiler cache the root keeps between runs (scripts/debian13-root.sh).
launcher=""
command -v ccache >/dev/null && launcher=-DCMAKE_CXX_COMPILER_LAUNCHER=ccache
export CCACHE_BASEDIR=/src

part "debian13: build" sh -c 'cmake -S . -B "$0" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWAVLET_WERROR=ON \
    -DWAVLET_BUILD_TESTS=ON $1 && cmake --build "$0"' "$build" "$launcher"

part "debian13: integration" ctest --test-dir "$build" --output-on-failure -j "$jobs" -L integration -LE timing
part "debian13: timing" ctest --test-dir "$build" --output-on-failure -L timing
part "debian13: e2e" ctest --test-dir "$build" --output-on-failure -j "$jobs" -L e2e -LE timing
rm -f out/wavlet_*_debian13_*.deb
part "debian13: package" package_deb "$build" out

# The Debian 12 package installs here (Debian 13's t64 libraries provide the names it depends on),
# and its hotkeys, rewind and status item work; the root is a throwaway copy, so it is not kept.
deb12_smoke() {
    deb=$(ls out/wavlet_*_debian12_*.deb 2>/dev/null | tail -n1)
    [ -n "$deb" ] || { echo "no Debian 12 package in out/ (scripts/test.sh --lane debian12 makes it)"; return 1; }
    echo "installing $deb"
    dpkg -i "$deb" || return 1
    wavlet --version || return 1
    ok=0
    for test in test_hotkeys test_rewind test_desktop_status_item; do
        echo "-- $test with /usr/bin/wavlet"
        WAVLET_BINARY=/usr/bin/wavlet PYTHONDONTWRITEBYTECODE=1 \
            WAVLET_X11_KEY_HOLDER="$build/tests/integration/hotkeys/x11_key_holder" \
            /usr/bin/python3 "tests/e2e/$test.py" || ok=1
    done
    dpkg --purge wavlet >/dev/null
    return $ok
}
part "debian13: Debian 12 package, e2e" deb12_smoke

# The desktops tests do not start GNOME 48 or Plasma 6 yet (GNOME 48 refuses the test's
# unsafe-mode extension, Plasma 6 on X11 has no watcher at kded6's name): asked for by name only.
if [ "${WAVLET_DEBIAN13_DESKTOPS:-}" = 1 ]; then
    part "debian13: desktops" ctest --test-dir "$build" --output-on-failure -L desktops
fi
part "debian13: unit" ctest --test-dir "$build" --output-on-failure -j "$jobs" -L unit
part "debian13: format" cmake --build "$build" --target format-check

[ "$failed" -eq 0 ] || { echo "test-debian13.sh: $failed part(s) failed" >&2; exit 1; }
