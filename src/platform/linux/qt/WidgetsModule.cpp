// SPDX-License-Identifier: GPL-3.0-or-later
#include "WidgetsModule.h"

#include "Diagnostics.h"
#include "MenuDispatch.h"

#include <dlfcn.h>
#include <unistd.h>

#include <string>

namespace wavlet
{
namespace
{

// Finds the widgets module on disk and keeps the one pointer the functions below share. It stays
// null until a load succeeds or useWidgetsModule sets it, and a set pointer makes
// loadWidgetsModule return at once.
WidgetsModule* loaded = nullptr;

std::string programDirectory()
{
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string path = n > 0 ? std::string(self, std::size_t(n)) : std::string();
    // The slash is kept: "/usr/bin/wavlet" has its last one at 8, so nine characters, "/usr/bin/",
    // remain.
    return path.substr(0, path.rfind('/') + 1);
}

} // namespace

WidgetsModule* loadWidgetsModule()
{
    if (loaded)
        return loaded;
    // Beside the program in the build tree; in the package's library folder once installed.
    const std::string dir = programDirectory();
    std::string errors;
    for (const std::string& path : {dir + "wavlet-widgets.so", dir + std::string(WAVLET_WIDGETS_MODULE_FROM_BIN)}) {
        // RTLD_NOW resolves the module's functions here, so a missing one fails the load rather
        // than a later call.
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            errors += std::string("\n  ") + ::dlerror();
            continue;
        }
        auto* entry = reinterpret_cast<decltype(&wavlet_widgets_module)>(::dlsym(handle, "wavlet_widgets_module"));
        if (!entry) {
            errors += "\n  " + path + ": no entry point";
            continue;
        }
        loaded = entry(&dispatchMenuItem);
        note("Qt Widgets loaded for an XEmbed tray (%s)", path.c_str());
        return loaded;
    }
    // Failure is not remembered: the pointer is still null, so another call tries both paths
    // again.
    note("the XEmbed tray cannot be offered, its module did not load:%s", errors.c_str());
    return nullptr;
}

WidgetsModule* widgetsModule()
{
    return loaded;
}

void useWidgetsModule(WidgetsModule* module)
{
    loaded = module;
}

} // namespace wavlet
