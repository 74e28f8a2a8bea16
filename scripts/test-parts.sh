# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by scripts/test.sh and scripts/test-debian13.sh: each part of a lane timed, its time
# and outcome added to $times.
#   part NAME CMD...   runs CMD; on failure stops the lane, or with keep_going=yes goes on and
#                      counts it in $failed
#   summary            prints every part's time and outcome

failed=0

record() {
    printf '%-44s %3d:%02d  %s\n' "$1" $(($2 / 60)) $(($2 % 60)) "$3" >>"$times"
}

part() {
    name=$1
    shift
    echo "== $name: $*"
    part_start=$(date +%s)
    if "$@"; then
        record "$name" $(($(date +%s) - part_start)) ok
    else
        rc=$?
        record "$name" $(($(date +%s) - part_start)) FAILED
        failed=$((failed + 1))
        if [ "${keep_going:-no}" != yes ]; then
            summary
            exit "$rc"
        fi
    fi
}

summary() {
    echo "== time per part (minutes:seconds)"
    cat "$times"
}

# The Debian package of the build in $1, copied to $2 under the name CPack gives it
# (wavlet_VERSION_RELEASE_ARCH.deb).
package_deb() {
    rm -rf "$1/package"
    cpack --config "$1/CPackConfig.cmake" -G DEB -B "$1/package" >"$1/package.log" 2>&1 ||
        { cat "$1/package.log"; return 1; }
    for deb in "$1"/package/wavlet_*.deb; do
        cp "$deb" "$2/" && echo "$2/$(basename "$deb")"
    done
}
