# SPDX-License-Identifier: GPL-3.0-or-later
# The core (model, playback, hotkeys, shell) is standard C++ only. Every core library is
# declared through wavlet_core_library(); after all targets exist, the configure step walks each
# core target's link closure and stops on any desktop library.

set_property(GLOBAL PROPERTY WAVLET_CORE_TARGETS "")

function(wavlet_core_library name)
    add_library(${name} STATIC ${ARGN})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    set_property(GLOBAL APPEND PROPERTY WAVLET_CORE_TARGETS ${name})
endfunction()

set(WAVLET_FORBIDDEN_IN_CORE "Qt|qt5|qt6|gst|glib|gobject|gio|dbus|xcb|X11|curl|ssl|crypto")

function(_wavlet_link_closure target out)
    set(seen "")
    set(todo ${target})
    while(todo)
        list(POP_FRONT todo item)
        if(item IN_LIST seen)
            continue()
        endif()
        list(APPEND seen ${item})
        if(TARGET ${item})
            get_target_property(aliased ${item} ALIASED_TARGET)
            if(aliased)
                list(APPEND todo ${aliased})
            endif()
            get_target_property(libs ${item} LINK_LIBRARIES)
            get_target_property(ilibs ${item} INTERFACE_LINK_LIBRARIES)
            foreach(lib IN LISTS libs ilibs)
                if(lib AND NOT lib MATCHES "NOTFOUND$")
                    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
                    list(APPEND todo ${lib})
                endif()
            endforeach()
        endif()
    endwhile()
    set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(wavlet_check_core_isolation)
    get_property(core GLOBAL PROPERTY WAVLET_CORE_TARGETS)
    foreach(target IN LISTS core)
        _wavlet_link_closure(${target} closure)
        foreach(item IN LISTS closure)
            if(item MATCHES "${WAVLET_FORBIDDEN_IN_CORE}")
                message(FATAL_ERROR "Core target '${target}' links '${item}': the core may use the "
                    "standard library only. Put platform code in src/platform/linux/ behind an interface.")
            endif()
        endforeach()
    endforeach()
endfunction()
