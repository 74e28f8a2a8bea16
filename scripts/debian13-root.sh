#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# A Debian 13 (trixie) root to build and test Wavlet in from a Debian 12 machine, and a way to run
# a command there in a network namespace of its own (loopback only).
#
# Usage: scripts/debian13-root.sh [--root DIR] [--src DIR] [--lists "build test"] COMMAND
#   ensure             make the root (debootstrap from deb.debian.org) and install the lists in it
#   run [-e VAR=VALUE]... [--writable] -- CMD...
#                      ensure, then run CMD as root in the root: the worktree at /src, fresh /tmp,
#                      /run and /dev/shm, its own PID namespace and a network namespace with
#                      loopback only. What CMD changes outside /src is thrown away at its end
#                      (the root is an overlay's lower layer) unless --writable.
#   shell              run an interactive shell the same way
#   path               print the root's folder
#   remove             delete the root
# The root is kept between runs (default /var/cache/wavlet/debian13-root, or $WAVLET_DEBIAN13_ROOT)
# and reused while its stamps match: one for how it was made, one per package list with the list's
# hash. Making it and installing packages use the network; the command run in it does not.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=${WAVLET_DEBIAN13_ROOT:-/var/cache/wavlet/debian13-root}
src=$(cd "$here/.." && pwd)
lists="build test"
mirror=http://deb.debian.org/debian
suite=trixie
# What the root is made of besides minbase: iproute2 and tini run the command (loopback up, a PID 1
# that reaps orphans), ccache keeps rebuilds short between runs.
extra="iproute2,tini,ccache,ca-certificates"
base_stamp="debootstrap --variant=minbase $suite $mirror +$extra; v1"

while [ $# -gt 0 ]; do
    case $1 in
        --root) root=$2; shift 2 ;;
        --src) src=$(cd "$2" && pwd); shift 2 ;;
        --lists) lists=$2; shift 2 ;;
        *) break ;;
    esac
done
cmd=${1:-}
[ $# -gt 0 ] && shift

die() { echo "debian13-root: $*" >&2; exit 1; }
log() { echo "debian13-root: $*" >&2; }

[ "$(id -u)" -eq 0 ] || die "must run as root (debootstrap, chroot, namespaces)"

# Mounts what a command in the root needs, inside the caller's private mount namespace, at $top.
# $1 = net: also bring up loopback (the caller made a new network namespace).
# $2 = overlay: the command sees a throwaway copy of the root (its changes go to a tmpfs that
# ends with the namespace), so runs side by side cannot disturb each other or the root.
mount_root() {
    mount --make-rprivate /
    top=$root
    if [ "$2" = overlay ]; then
        # Each run mounts its own tmpfs here, in its own mount namespace.
        scratch=$root.scratch
        mount -t tmpfs tmpfs "$scratch"
        mkdir "$scratch/upper" "$scratch/work" "$scratch/merged"
        mount -t overlay overlay \
            -o "lowerdir=$root,upperdir=$scratch/upper,workdir=$scratch/work" "$scratch/merged"
        top=$scratch/merged
        # The compiler cache outlives the run.
        mount --bind "$root.ccache" "$top/var/cache/ccache"
    fi
    mount -t proc proc "$top/proc"
    mount -t sysfs sysfs "$top/sys" 2>/dev/null || mount --rbind /sys "$top/sys"
    mount --rbind /dev "$top/dev"
    mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$top/dev/shm"
    mount -t tmpfs -o mode=1777 tmpfs "$top/tmp"
    mount -t tmpfs -o mode=755 tmpfs "$top/run"
    mkdir -p "$top/run/lock" "$top/src"
    mount --bind "$src" "$top/src"
    # A git worktree's .git names its repository's folder by absolute path: that folder is
    # there too, at the same path, so git works in /src.
    if [ -f "$src/.git" ] && common=$(git -C "$src" rev-parse --path-format=absolute --git-common-dir 2>/dev/null); then
        mkdir -p "$top$common"
        mount --bind "$common" "$top$common"
    fi
    if [ "$1" = net ]; then
        ip link set lo up
    fi
}

# Runs "$@" in the root under tini, with its own mount and PID namespaces: when the command ends,
# everything it left running ends with it.
# $1 = net|host: a network namespace with loopback only, or the host's (to install packages).
# $2 = overlay|direct: a throwaway copy of the root, or the root itself.
enter() {
    unshare_net=""
    [ "$1" = net ] && unshare_net="--net"
    unshare --mount --pid --fork $unshare_net -- \
        /bin/sh "$here/debian13-root.sh" --root "$root" --src "$src" __inside "$@"
}

# The environment a command in the root starts with.
root_env() {
    echo env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        HOME=/tmp/home LANG=C.UTF-8 TERM="${TERM:-dumb}" DEBIAN_FRONTEND=noninteractive \
        CCACHE_DIR=/var/cache/ccache CCACHE_BASEDIR=/src
}

make_base() {
    command -v debootstrap >/dev/null || "$here/install-deps.sh" debian13-root
    new="$root.new"
    rm -rf "$new"
    mkdir -p "$new"
    log "making a Debian 13 root in $root (debootstrap, about 2 minutes)"
    start=$(date +%s)
    debootstrap --variant=minbase --include="$extra" "$suite" "$new" "$mirror" >"$new.log" 2>&1 ||
        { tail -20 "$new.log" >&2; die "debootstrap failed (log: $new.log)"; }
    cat >"$new/etc/apt/sources.list" <<EOF
deb $mirror $suite main
deb $mirror $suite-updates main
deb http://deb.debian.org/debian-security $suite-security main
EOF
    # No service starts when a package is installed.
    printf '#!/bin/sh\nexit 101\n' >"$new/usr/sbin/policy-rc.d"
    chmod 755 "$new/usr/sbin/policy-rc.d"
    printf '127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n' >"$new/etc/hosts"
    echo wavlet-debian13 >"$new/etc/hostname"
    mkdir -p "$new/src" "$new/var/cache/ccache"
    echo "$base_stamp" >"$new/.wavlet-base"
    rm -rf "$root"
    mv "$new" "$root"
    mv "$new.log" "$root/.wavlet-debootstrap.log"
    log "root made in $(($(date +%s) - start)) s"
}

# The hash a list's stamp holds: the list itself and the script that resolves its names.
list_hash() {
    cat "$here/packages/$1.txt" "$here/install-deps.sh" | sha256sum | cut -d' ' -f1
}

# The lists whose stamp in the root does not match (all of them while the root is not made).
stale_lists() {
    if [ "$(cat "$root/.wavlet-base" 2>/dev/null)" != "$base_stamp" ]; then
        echo "$lists"
        return
    fi
    for list in $lists; do
        [ -f "$here/packages/$list.txt" ] || die "no package list $list"
        [ "$(cat "$root/.wavlet-list-$list" 2>/dev/null)" = "$(list_hash "$list")" ] || echo "$list"
    done
}

ensure() {
    # Nothing to do while every stamp matches: no lock, so commands can start while others run.
    [ -n "$(stale_lists)" ] || return 0
    mkdir -p "$(dirname "$root")"
    exec 9>"$root.lock"
    log "waiting for commands running in the root to end"
    flock 9
    if [ "$(cat "$root/.wavlet-base" 2>/dev/null)" != "$base_stamp" ]; then
        make_base
    fi
    todo=$(stale_lists | tr '\n' ' ')
    if [ -n "$todo" ]; then
        log "installing the lists $todo in the root"
        start=$(date +%s)
        # The lists and install-deps.sh as they are now, copied in: the command run later may
        # bind another worktree at /src.
        rm -rf "$root/var/lib/wavlet-deps"
        mkdir -p "$root/var/lib/wavlet-deps/packages"
        cp "$here/install-deps.sh" "$root/var/lib/wavlet-deps/"
        cp "$here"/packages/*.txt "$root/var/lib/wavlet-deps/packages/"
        # shellcheck disable=SC2046,SC2086
        enter host direct $(root_env) /bin/sh /var/lib/wavlet-deps/install-deps.sh $todo
        for list in $todo; do
            list_hash "$list" >"$root/.wavlet-list-$list"
        done
        log "lists $todo installed in $(($(date +%s) - start)) s"
    fi
    exec 9>&-
}

case $cmd in
    ensure)
        ensure
        ;;
    run | shell)
        envs=""
        mode=overlay
        while [ $# -gt 0 ]; do
            case $1 in
                -e) envs="$envs $2"; shift 2 ;;
                --writable) mode=direct; shift ;;
                --) shift; break ;;
                *) break ;;
            esac
        done
        ensure
        if [ "$cmd" = shell ]; then
            set -- /bin/bash -l
        fi
        [ $# -gt 0 ] || die "run: no command"
        mkdir -p "$root.scratch" "$root.ccache"
        # The root stays as it is while a command runs on it.
        exec 9>"$root.lock"
        flock -s 9
        # shellcheck disable=SC2046
        enter net "$mode" $(root_env) $envs /bin/sh -c 'mkdir -p "$HOME" && exec "$@"' run "$@"
        ;;
    __inside)
        # In the new namespaces (see enter).
        mount_root "$1" "$2"
        shift 2
        if [ -x "$top/usr/bin/tini" ]; then
            exec chroot "$top" /usr/bin/tini -s -g -- "$@"
        fi
        exec chroot "$top" "$@"
        ;;
    path)
        echo "$root"
        ;;
    remove)
        exec 9>"$root.lock"
        flock 9
        rm -rf "$root" "$root.new"
        ;;
    *)
        sed -n '4,21p' "$0" | sed 's/^# \{0,1\}//' >&2
        exit 2
        ;;
esac
