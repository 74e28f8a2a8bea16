// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Launch at login through an XDG autostart entry, $XDG_CONFIG_HOME/autostart/<app id>.desktop.

#include "platform/LoginItemService.h"

#include <string>
#include <vector>

namespace wavlet
{

class XdgLoginItem : public LoginItemService
{
  public:
    // executable: the absolute path the entry starts. The folders default to the XDG ones.
    explicit XdgLoginItem(std::string executable);
    XdgLoginItem(std::string executable, std::string configHome, std::vector<std::string> configDirs);

    // Enabled when the user's entry exists with Type=Application, Hidden not true and
    // X-GNOME-Autostart-enabled not false; not registered otherwise.
    LoginItemStatus status() override;
    bool registerItem() override;
    // Removes the user's entry; where a system-wide entry of the same name would then start us,
    // the user's entry hides it instead.
    bool unregisterItem() override;

    const std::string& entryPath() const { return entryPath_; }

    // The entry's text for an executable, with Exec quoted as desktop entries require.
    static std::string entryFor(const std::string& executable);
    // What the entry starts: "wavlet" when the first wavlet on the search path (PATH's syntax) is
    // this executable, the absolute path otherwise.
    static std::string commandFor(const std::string& executable, const std::string& searchPath);
    // Exec's value for one program path with no arguments.
    static std::string execValue(const std::string& executable);

  private:
    bool systemEntryExists() const;

    std::string executable_;
    std::string folder_;
    std::string entryPath_;
    std::vector<std::string> configDirs_;
};

} // namespace wavlet
