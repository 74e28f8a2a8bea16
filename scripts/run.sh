#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds Wavlet and starts it.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh build
# A build folder configured before (by scripts/test.sh, with the tests) is used as it is; a new one
# is configured without the tests, which need packages the build list does not hold (googletest).
if [ ! -f build/CMakeCache.txt ]; then
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWAVLET_BUILD_TESTS=OFF >/dev/null
fi
cmake --build build --target wavlet
exec build/src/platform/linux/wavlet "$@"
