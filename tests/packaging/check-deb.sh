#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package with CPack and checks it the way a user's system would meet it:
#  - lintian finds no error (its full output is shown);
#  - dpkg installs it into an empty root, which then holds exactly the program, the desktop
#    entry, the icons, the AppStream metadata, the manual page and the package's documents;
#  - the installed files are valid, agree with each other, and `wavlet --version` runs;
#  - on a system where nothing is installed yet, apt resolves the package's dependencies from
#    the archive, and what it would install contains every shared library the program loads,
#    the GStreamer elements an HLS radio stream needs, Qt's X11 platform plugin, the emoji
#    font and the CA certificates.
# Usage: check-deb.sh BUILD_DIR VERSION APP_ID "ICON_SIZES"
set -euo pipefail
here=$(dirname "$(readlink -f "$0")")
. "$here/common.sh"
need cpack cmake
need lintian lintian
need dpkg-deb dpkg
need dpkg-shlibdeps dpkg-dev
need apt-get apt
need gst-inspect-1.0 gstreamer1.0-tools
need fc-match fontconfig
need file file

build=$1
version=$2
app_id=$3
icon_sizes=$4

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

echo "== cpack"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/out" >"$tmp/cpack.log" 2>&1 ||
    { cat "$tmp/cpack.log"; fail "cpack could not build the package"; }
deb=$(find "$tmp/out" -maxdepth 1 -name 'wavlet_*.deb')
# Named for the release it is built on, so the package for Debian 12 and for 13 are told apart.
release=$(sed -n 's/^WAVLET_DEB_RELEASE:STRING=//p' "$build/CMakeCache.txt")
expected_name="wavlet_${version}${release:+_$release}_$(dpkg --print-architecture).deb"
[ "$(basename "$deb")" = "$expected_name" ] ||
    fail "unexpected package file name: $(basename "$deb"), expected $expected_name"
os_release=$(. /etc/os-release && echo "${ID:-}${VERSION_ID:-}")
[ -z "$os_release" ] || [ "$release" = "$os_release" ] ||
    fail "the package is named for $release but built on $os_release"
dpkg-deb --info "$deb"
# The update check asks PackageKit where it is there; it is optional.
dpkg-deb --field "$deb" Recommends | tr ',' '\n' | grep -qx ' *packagekit' ||
    fail "the package does not recommend packagekit"

echo "== lintian"
# Errors and warnings fail the check, and so do the hardening tags (only informational to lintian);
# the rest is shown for the record.
lintian --display-info --pedantic --fail-on error,warning "$deb" | tee "$tmp/lintian.log" ||
    fail "lintian reports errors or warnings"
! grep -E 'hardening-no-(bindnow|fortify-functions|relro|pie)' "$tmp/lintian.log" ||
    fail "the program is built without part of Debian's hardening flags"

echo "== dpkg --root"
root=$tmp/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
: >"$root/var/lib/dpkg/available"
# The root is empty, so dependencies cannot be met inside it (they are checked against the
# archive below). --path-include overrides a host's path-exclude rules (Docker images drop
# /usr/share/doc and /usr/share/man), which would otherwise leave out files this check wants.
dpkg_root=(dpkg --root="$root" --log="$tmp/dpkg.log" --force-not-root --force-depends --path-include='*')
"${dpkg_root[@]}" --install "$deb" >"$tmp/dpkg-install.log" 2>&1 ||
    { cat "$tmp/dpkg-install.log"; fail "dpkg could not install the package"; }
[ "$(dpkg --root="$root" --status wavlet | sed -n 's/^Status: //p')" = "install ok installed" ] ||
    fail "dpkg does not show wavlet as installed"

# The widgets for an XEmbed tray, in the library folder the build was configured with.
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
expected=(
    /usr/bin/wavlet
    /usr/bin/wavlet-playback
    /usr/bin/wavlet-draw
    "/usr/${libdir:-lib}/wavlet/modules/wavlet-widgets.so"
    "/usr/share/applications/$app_id.desktop"
    "/usr/share/dbus-1/services/$app_id.service"
    "/usr/share/icons/hicolor/scalable/apps/$app_id.svg"
    "/usr/share/icons/hicolor/scalable/apps/$app_id-tray.svg"
    "/usr/share/metainfo/$app_id.metainfo.xml"
    /usr/share/man/man1/wavlet.1.gz
    /usr/share/man/man1/wavlet-playback.1.gz
    /usr/share/man/man1/wavlet-draw.1.gz
    /usr/share/doc/wavlet/copyright
    /usr/share/doc/wavlet/changelog.gz
)
for size in $icon_sizes; do
    expected+=("/usr/share/icons/hicolor/${size}x$size/apps/$app_id.png")
done
listed=$(dpkg --root="$root" --listfiles wavlet | while read -r path; do
    [ -d "$root$path" ] || echo "$path"
done | sort)
want=$(printf '%s\n' "${expected[@]}" | sort)
[ "$listed" = "$want" ] ||
    fail "the package does not hold exactly the expected files:"$'\n'"$(diff <(echo "$want") <(echo "$listed") || true)"
for path in "${expected[@]}"; do
    [ -s "$root$path" ] || fail "$path is missing or empty in the root"
done
for program in wavlet wavlet-playback wavlet-draw; do
    [ -x "$root/usr/bin/$program" ] || fail "/usr/bin/$program is not executable"
done
for size in $icon_sizes; do
    png=$root/usr/share/icons/hicolor/${size}x$size/apps/$app_id.png
    file --brief "$png" | grep -q "^PNG image data, $size x $size," ||
        fail "the ${size}x$size icon is $(file --brief "$png")"
done

echo "== installed files"
"$here/check-desktop-entry.sh" "$root/usr/share/applications/$app_id.desktop" \
    "$root/usr/share/icons/hicolor/scalable/apps/$app_id.svg"
"$here/check-metainfo.sh" "$root/usr/share/metainfo/$app_id.metainfo.xml" "$version"
for page in wavlet wavlet-playback wavlet-draw; do
    warnings=$(man_warnings "$root/usr/share/man/man1/$page.1.gz")
    [ -z "$warnings" ] || fail "man complains about the installed page of $page:"$'\n'"$warnings"
done
zcat "$root/usr/share/doc/wavlet/changelog.gz" | head -n1 | grep -q "^wavlet ($version) " ||
    fail "the changelog's newest entry is not version $version"
out=$("$root/usr/bin/wavlet" --version) || fail "wavlet --version failed"
[ "$out" = "wavlet $version" ] || fail "wavlet --version says '$out', expected 'wavlet $version'"
echo "ok: $out"
# The playback host beside it, of the same release (the app refuses any other).
out=$("$root/usr/bin/wavlet-playback" --version) || fail "wavlet-playback --version failed"
[ "$out" = "wavlet-playback $version" ] || fail "wavlet-playback --version says '$out'"
echo "ok: $out"
for program in wavlet wavlet-playback wavlet-draw; do
    file --brief "$root/usr/bin/$program" | grep -q 'stripped$' || fail "/usr/bin/$program is not stripped"
done

echo "== dependencies on an empty system"
: >"$tmp/empty-status"
# Simulated only: nothing is downloaded or installed; apt reads the archive lists on this machine.
apt-get --simulate -o Dir::State::status="$tmp/empty-status" -o APT::Install-Recommends=false \
    -o Debug::NoLocking=true install "$deb" >"$tmp/apt.log" 2>&1 ||
    { cat "$tmp/apt.log"; fail "apt cannot resolve the dependencies (are the archive lists there? apt-get update)"; }
closure=$(sed -n 's/^Inst \([^ :]*\).*/\1/p' "$tmp/apt.log" | sort -u)
grep -qx wavlet <<<"$closure" || { cat "$tmp/apt.log"; fail "apt would not install wavlet"; }
echo "apt would install $(wc -l <<<"$closure") packages on an empty system"

# What the program loads at run time, as files on this machine: its shared libraries, the
# GStreamer plugins for an HLS stream over https (AAC in MPEG-TS or MP4 segments) played to the
# desktop's sound server, Qt's X11 platform plugin and the emoji font.
declare -A needs # file -> what it is
: >"$tmp/ldd.log"
for program in wavlet wavlet-playback wavlet-draw; do
    ldd "$root/usr/bin/$program" >>"$tmp/ldd.log" || fail "ldd cannot read /usr/bin/$program"
done
! grep 'not found' "$tmp/ldd.log" || fail "libraries of wavlet or wavlet-playback are missing on this machine"
# The playback host is GStreamer and GLib only: a Qt library in it would be all of Qt's start-up
# in every host started.
! ldd "$root/usr/bin/wavlet-playback" | grep -q 'libQt' || fail "wavlet-playback links Qt"
# The app is Qt Core and D-Bus only; its pictures are wavlet-draw's (Qt Gui resident all day
# would be some 9 MB for work done once).
! ldd "$root/usr/bin/wavlet" | grep -Eq 'libQt6(Gui|Widgets|Svg)' || fail "wavlet links Qt Gui"
while read -r library; do
    needs[$library]="library $(basename "$library")"
done < <(sed -n 's/.*=> \(\/[^ ]*\) .*/\1/p; s/^[[:space:]]*\(\/[^ ]*\) .*/\1/p' "$tmp/ldd.log")
[ "${#needs[@]}" -gt 0 ] || fail "ldd shows no libraries"
for element in playbin3 uridecodebin3 urisourcebin parsebin decodebin3 souphttpsrc hlsdemux2 tsdemux qtdemux aacparse \
    id3demux avdec_aac audioconvert audioresample volume autoaudiosink pulsesink; do
    plugin=$(gst-inspect-1.0 "$element" 2>/dev/null | sed -n 's/^ *Filename *//p')
    [ -n "$plugin" ] || fail "GStreamer element $element is not available on this machine"
    needs[$plugin]="${needs[$plugin]:-GStreamer} $element"
done
qxcb=$(dpkg-query --search '*/qt6/plugins/platforms/libqxcb.so' 2>/dev/null | head -n1 | sed 's/^.*: //') || true
[ -n "$qxcb" ] || fail "Qt's xcb platform plugin is not installed on this machine"
needs[$qxcb]="Qt's xcb platform plugin"
qoffscreen=$(dpkg-query --search '*/qt6/plugins/platforms/libqoffscreen.so' 2>/dev/null | head -n1 | sed 's/^.*: //') || true
[ -n "$qoffscreen" ] || fail "Qt's offscreen platform plugin (wavlet-draw's) is not installed on this machine"
needs[$qoffscreen]="Qt's offscreen platform plugin"
font=$(fc-match --format '%{file}' 'Noto Color Emoji')
[[ $font == *NotoColorEmoji* ]] || fail "fontconfig finds no Noto Color Emoji but $font"
needs[$font]="the emoji font"

# Which package ships each file. dpkg knows a file under /lib or under /usr/lib, the same place
# on Debian 12, so both spellings are asked for, all in one (slow) query.
declare -A spelling # spelling -> file
for path in "${!needs[@]}"; do
    canonical=$(readlink -f "$path")
    for candidate in "$path" "$canonical" "${path#/usr}" "${canonical#/usr}" "/usr$path"; do
        spelling[$candidate]=$path
    done
done
declare -A package # file -> package
while IFS= read -r line; do
    name=${line%%: /*} # "libc6:amd64: /lib/..." -> "libc6:amd64"
    name=${name%%,*}
    found=${line##*: }
    [ -n "${spelling[$found]:-}" ] && package[${spelling[$found]}]=${name%%:*}
done < <(dpkg-query --search "${!spelling[@]}" 2>/dev/null | grep -v '^diversion' || true)
for path in "${!needs[@]}"; do
    name=${package[$path]:-}
    [ -n "$name" ] || fail "${needs[$path]} ($path) comes from no Debian package"
    grep -qx "$name" <<<"$closure" || fail "${needs[$path]} comes from $name, which the dependencies do not pull in"
    echo "ok: ${needs[$path]} <- $name"
done | sort
grep -qx ca-certificates <<<"$closure" || fail "the CA certificates are not pulled in"
echo "ok: ca-certificates"
echo "ok: $(basename "$deb")"
