# SPDX-License-Identifier: GPL-3.0-or-later
# Each library the desktop layer needs is declared once, with the Debian package that brings it;
# a missing one stops the configure step with that package's name.

# wavlet_require(<NAME> MODULES <pkg-config module>... PACKAGES <Debian package>...)
# makes the imported target PkgConfig::<NAME>.
function(wavlet_require name)
    cmake_parse_arguments(ARG "" "" "MODULES;PACKAGES" ${ARGN})
    if(TARGET PkgConfig::${name})
        return()
    endif()
    find_package(PkgConfig QUIET)
    if(NOT PkgConfig_FOUND)
        message(FATAL_ERROR "pkg-config not found: install the Debian package pkg-config "
            "(scripts/install-deps.sh build)")
    endif()
    pkg_check_modules(${name} QUIET IMPORTED_TARGET GLOBAL ${ARG_MODULES})
    if(NOT ${name}_FOUND)
        list(JOIN ARG_MODULES ", " modules)
        list(JOIN ARG_PACKAGES " " packages)
        message(FATAL_ERROR "${modules} not found: install the Debian package(s) ${packages} "
            "(scripts/install-deps.sh build), or configure with -DWAVLET_DESKTOP=OFF")
    endif()
endfunction()

# wavlet_require_qt(COMPONENTS <Qt 6 component>... PACKAGES <Debian package>...)
# makes Qt6::<component> for each, for this folder and those below it.
macro(wavlet_require_qt)
    cmake_parse_arguments(_WAVLET_QT "" "" "COMPONENTS;PACKAGES" ${ARGN})
    find_package(Qt6 QUIET COMPONENTS ${_WAVLET_QT_COMPONENTS})
    foreach(_component IN LISTS _WAVLET_QT_COMPONENTS)
        if(NOT Qt6${_component}_FOUND)
            list(JOIN _WAVLET_QT_PACKAGES " " _packages)
            message(FATAL_ERROR "Qt 6 ${_component} not found: install the Debian package(s) ${_packages} "
                "(scripts/install-deps.sh build), or configure with -DWAVLET_DESKTOP=OFF")
        endif()
    endforeach()
endmacro()
