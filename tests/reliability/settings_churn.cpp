// SPDX-License-Identifier: GPL-3.0-or-later
// Changes hotkey bindings through the real settings file as fast as it can, forever, and says
// "<step>" on stdout after each change has returned: the settings kill test's victim.
//
//     settings_churn <config folder> <first step>

#include "BindingChanges.h"
#include "hotkeys/HotkeyManager.h"
#include "portal/SessionHotkeys.h"
#include "xdg/JsonSettingsStore.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

namespace
{

void say(const std::string& text)
{
    const std::string line = text + "\n";
    // Straight to the pipe: whatever was said before the kill has reached the test.
    if (::write(1, line.data(), line.size()) != ssize_t(line.size()))
        std::_Exit(3);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: settings_churn <config folder> <first step>\n");
        return 2;
    }
    auto settings = std::make_shared<wavlet::JsonSettingsStore>(argv[1]);
    auto hotkeys = wavlet::HotkeyManager::create(settings, std::make_shared<wavlet::NoHotkeyService>());
    say("ready");
    for (std::uint64_t step = std::strtoull(argv[2], nullptr, 10);; ++step) {
        const auto change = wavlet::reliability::bindingChange(step);
        hotkeys->setChannel(change.id, change.slot);
        say(std::to_string(step));
    }
}
