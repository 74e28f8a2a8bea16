# SPDX-License-Identifier: GPL-3.0-or-later
# Desktop integration (desktop entry, icons, AppStream metadata, manual page) and the Debian
# package: `cmake --install <build>` installs it all, `cpack -G DEB` in <build> makes the .deb.
# Without the desktop layer there is no program to install, so nothing here applies.
if(NOT WAVLET_DESKTOP)
    return()
endif()

include(GNUInstallDirs)

# The one application id: the desktop entry's file name, the icon name, the AppStream id, the
# MPRIS DesktopEntry property and the autostart entry's file name all use it.
set(WAVLET_APP_ID dk.wavlet.Wavlet)
set(WAVLET_MAINTAINER "The Wavlet developers <packages@wavlet.dk>" CACHE STRING
    "Maintainer of the Debian package, \"Name <address>\"")
set(WAVLET_HOMEPAGE "https://wavlet.dk/" CACHE STRING "Home page named by the Debian package")
# Sizes of the PNG icons, in pixels; the SVG serves every other size.
set(WAVLET_ICON_SIZES 16 22 24 32 48 64 128 256)

set(_data ${PROJECT_SOURCE_DIR}/data)
set(_out ${PROJECT_BINARY_DIR}/data)
file(MAKE_DIRECTORY ${_out})

find_program(RSVG_CONVERT rsvg-convert)
if(NOT RSVG_CONVERT)
    message(FATAL_ERROR "rsvg-convert not found: install librsvg2-bin (scripts/install-deps.sh build), "
        "or configure with -DWAVLET_DESKTOP=OFF")
endif()
find_program(GZIP gzip REQUIRED)

# The newest release in the AppStream metadata is the one source of the release date; the
# manual page and the package's changelog carry it too.
file(STRINGS ${_data}/${WAVLET_APP_ID}.metainfo.xml _releases REGEX "<release ")
list(GET _releases 0 _newest)
string(REGEX MATCH "version=\"([^\"]+)\"" _ "${_newest}")
set(WAVLET_RELEASE_VERSION "${CMAKE_MATCH_1}")
string(REGEX MATCH "date=\"([0-9-]+)\"" _ "${_newest}")
set(WAVLET_RELEASE_DATE "${CMAKE_MATCH_1}")
if(NOT WAVLET_RELEASE_VERSION STREQUAL PROJECT_VERSION)
    message(WARNING "The newest release in data/${WAVLET_APP_ID}.metainfo.xml is "
        "'${WAVLET_RELEASE_VERSION}', the project's version is ${PROJECT_VERSION}: add a <release>")
endif()
execute_process(COMMAND date -u -R -d "${WAVLET_RELEASE_DATE}"
    OUTPUT_VARIABLE WAVLET_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(WAVLET_MANPAGE_DATE "${WAVLET_RELEASE_DATE}")
# Built by upstream itself, so a native package: no Debian revision.
set(WAVLET_DEB_VERSION "${PROJECT_VERSION}")

# The release built on, from /etc/os-release ("debian", "12"): the package is built against its
# libraries, so its file name says which release it is for.
set(_os_id "")
set(_os_version "")
if(EXISTS /etc/os-release)
    file(STRINGS /etc/os-release _os REGEX "^(ID|VERSION_ID)=")
    foreach(_line IN LISTS _os)
        if(_line MATCHES "^ID=\"?([^\"]*)\"?$")
            set(_os_id "${CMAKE_MATCH_1}")
        elseif(_line MATCHES "^VERSION_ID=\"?([^\"]*)\"?$")
            set(_os_version "${CMAKE_MATCH_1}")
        endif()
    endforeach()
endif()
set(WAVLET_DEB_RELEASE "${_os_id}${_os_version}" CACHE STRING
    "Release the package is built for, in its file name (wavlet_VERSION_RELEASE_ARCH.deb); empty for none")

# AppStream 1.0 (Debian 13) names the developer in <developer id="..."><name> and its validator
# rejects the older <developer_name>; AppStream 0.16 (Debian 12) knows only <developer_name>, and
# its software centres would show no developer for the newer tag. The metadata installed is
# written for the AppStream of the release it is built on.
set(WAVLET_APPSTREAM_LEGACY AUTO CACHE STRING
    "Write <developer_name> for AppStream before 1.0: ON, OFF or AUTO (appstreamcli's version, else /etc/os-release)")
set(_legacy ${WAVLET_APPSTREAM_LEGACY})
if(_legacy STREQUAL "AUTO")
    set(_legacy OFF)
    find_program(APPSTREAMCLI appstreamcli)
    if(APPSTREAMCLI)
        execute_process(COMMAND ${APPSTREAMCLI} --version OUTPUT_VARIABLE _as ERROR_QUIET)
        if(_as MATCHES "version: ([0-9]+)\\." AND CMAKE_MATCH_1 LESS 1)
            set(_legacy ON)
        endif()
    elseif(_os_id STREQUAL "debian" AND _os_version MATCHES "^[0-9]+$" AND _os_version LESS 13)
        set(_legacy ON)
    endif()
endif()
file(READ ${_data}/${WAVLET_APP_ID}.metainfo.xml _metainfo)
if(_legacy)
    string(REGEX REPLACE "<developer id=\"[^\"]*\">[ \t\r\n]*<name>([^<]*)</name>[ \t\r\n]*</developer>"
        "<developer_name>\\1</developer_name>" _metainfo "${_metainfo}")
endif()
file(GENERATE OUTPUT ${_out}/${WAVLET_APP_ID}.metainfo.xml CONTENT "${_metainfo}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_data}/${WAVLET_APP_ID}.metainfo.xml)

configure_file(${_data}/man/wavlet.1.in ${_out}/wavlet.1 @ONLY)
configure_file(${_data}/man/wavlet-playback.1.in ${_out}/wavlet-playback.1 @ONLY)
configure_file(${_data}/man/wavlet-draw.1.in ${_out}/wavlet-draw.1 @ONLY)
configure_file(${_data}/debian/changelog.in ${_out}/changelog @ONLY)
# Launchers that start the desktop entry over D-Bus (DBusActivatable) reach a running Wavlet by
# its name, or have the bus start one from here.
configure_file(${_data}/${WAVLET_APP_ID}.service.in ${_out}/${WAVLET_APP_ID}.service @ONLY)

# Debian wants them compressed with -9 and without a timestamp (-n), so builds are reproducible.
set(_generated ${_out}/wavlet.1.gz ${_out}/wavlet-playback.1.gz ${_out}/wavlet-draw.1.gz ${_out}/changelog.gz)
foreach(_file wavlet.1 wavlet-playback.1 wavlet-draw.1 changelog)
    add_custom_command(OUTPUT ${_out}/${_file}.gz
        COMMAND ${GZIP} -9nc ${_out}/${_file} > ${_out}/${_file}.gz
        DEPENDS ${_out}/${_file}
        VERBATIM)
endforeach()

set(_svg ${_data}/icons/${WAVLET_APP_ID}.svg)
foreach(_size IN LISTS WAVLET_ICON_SIZES)
    set(_png ${_out}/icons/${_size}x${_size}/${WAVLET_APP_ID}.png)
    add_custom_command(OUTPUT ${_png}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${_out}/icons/${_size}x${_size}
        COMMAND ${RSVG_CONVERT} --width=${_size} --height=${_size} --output=${_png} ${_svg}
        DEPENDS ${_svg}
        COMMENT "Drawing the ${_size}x${_size} icon"
        VERBATIM)
    list(APPEND _generated ${_png})
    install(FILES ${_png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps)
endforeach()
add_custom_target(wavlet_data ALL DEPENDS ${_generated})

# The tray icon by name, for panels that take a theme icon over the pixels the item sends.
install(FILES ${_svg} ${_data}/icons/${WAVLET_APP_ID}-tray.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${_data}/${WAVLET_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_out}/${WAVLET_APP_ID}.service DESTINATION ${CMAKE_INSTALL_DATADIR}/dbus-1/services)
install(FILES ${_out}/${WAVLET_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${_out}/wavlet.1.gz ${_out}/wavlet-playback.1.gz ${_out}/wavlet-draw.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${_data}/debian/copyright ${_out}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME wavlet)
set(CPACK_PACKAGE_VENDOR "The Wavlet developers")
set(CPACK_PACKAGE_CONTACT "${WAVLET_MAINTAINER}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tray player for the live radio channels of DR")
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Wavlet plays the 24 live radio channels of DR, the Danish public broadcaster,\n"
    "from one icon in the panel's tray. Its menu lists the channels, with a check\n"
    "mark on the one that plays. The five hotkeys Alt+1 to Alt+5 switch to the\n"
    "channels bound to them, and the media keys and the desktop's Now Playing\n"
    "controls (MPRIS) play, pause and skip inside the broadcast's rewind window.")
# wavlet_0.1.0_debian12_amd64.deb and wavlet_0.1.0_debian13_amd64.deb: the same version, each
# linked against its release's libraries.
if(WAVLET_DEB_RELEASE)
    find_program(DPKG dpkg)
    if(DPKG)
        execute_process(COMMAND ${DPKG} --print-architecture OUTPUT_VARIABLE _arch
            OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
        set(CPACK_DEBIAN_FILE_NAME "wavlet_${WAVLET_DEB_VERSION}_${WAVLET_DEB_RELEASE}_${_arch}.deb")
    else()
        set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    endif()
else()
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
endif()
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${WAVLET_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${WAVLET_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_VERSION "${WAVLET_DEB_VERSION}")
# Library dependencies come from dpkg-shlibdeps; the rest the program loads at run time:
# GStreamer plugins (playbin3, the HLS demuxer and the HTTP source, the MPEG-TS demuxer, the AAC
# decoder, the audio sinks), the emoji font wavlet-draw draws the flag in the tray icon with, and the CA
# certificates both the app's fetches and the streams verify TLS against (glib-networking only
# recommends them).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(WAVLET_RUNTIME_PACKAGES
    gstreamer1.0-plugins-base
    gstreamer1.0-plugins-good
    gstreamer1.0-plugins-bad
    gstreamer1.0-libav
    fonts-noto-color-emoji
    ca-certificates)
string(REPLACE ";" ", " CPACK_DEBIAN_PACKAGE_DEPENDS "${WAVLET_RUNTIME_PACKAGES}")
# GNOME Shell shows no tray icons without this extension; other desktops do not need it.
# PackageKit answers "Check for Updates…" (without it the check says so and nothing else breaks);
# xdg-utils finds and opens the software centre.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-shell-extension-appindicator, packagekit, xdg-utils")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
