#include "XdgLoginItem.h"

#include "AtomicFile.h"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <sstream>
#include <unistd.h>

namespace wavlet
{
namespace
{

constexpr char kEntryName[] = "dk.wavlet.Wavlet.desktop";

std::vector<std::string> defaultConfigDirs()
{
    const char* dirs = std::getenv("XDG_CONFIG_DIRS");
    std::string list = dirs && *dirs ? dirs : "/etc/xdg";
    std::vector<std::string> result;
    std::stringstream stream(list);
    for (std::string dir; std::getline(stream, dir, ':');) {
        if (!dir.empty() && dir[0] == '/')
            result.push_back(dir);
    }
    return result;
}

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The keys of the [Desktop Entry] group; later duplicates win, as in most readers.
std::map<std::string, std::string> desktopEntryKeys(const std::string& text)
{
    std::map<std::string, std::string> keys;
    std::stringstream stream(text);
    bool inEntry = false;
    for (std::string line; std::getline(stream, line);) {
        line = trimmed(line);
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[') {
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        const auto equals = line.find('=');
        if (inEntry && equals != std::string::npos)
            keys[trimmed(line.substr(0, equals))] = trimmed(line.substr(equals + 1));
    }
    return keys;
}

} // namespace

XdgLoginItem::XdgLoginItem(std::string executable)
    : XdgLoginItem(std::move(executable), xdg::configHome(), defaultConfigDirs())
{
}

XdgLoginItem::XdgLoginItem(std::string executable, std::string configHome, std::vector<std::string> configDirs)
    : executable_(std::move(executable)), folder_(std::move(configHome) + "/autostart"),
      entryPath_(folder_ + "/" + kEntryName), configDirs_(std::move(configDirs))
{
}

std::string XdgLoginItem::execValue(const std::string& executable)
{
    // Inside double quotes, ", `, $ and \ take a backslash; then the value, being of the string
    // type, escapes every backslash once more. % would start a field code.
    static const std::string reserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string value;
    if (executable.find_first_of(reserved) == std::string::npos) {
        value = executable;
    } else {
        value = "\"";
        for (char c : executable) {
            if (c == '"' || c == '`' || c == '$' || c == '\\')
                value += '\\';
            value += c;
        }
        value += '"';
    }
    std::string escaped;
    for (char c : value) {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '\n')
            escaped += "\\n";
        else if (c == '\t')
            escaped += "\\t";
        else if (c == '%')
            escaped += "%%";
        else
            escaped += c;
    }
    return escaped;
}

std::string XdgLoginItem::entryFor(const std::string& executable)
{
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Wavlet\n"
           "Comment=Tray player for DR's live radio channels\n"
           "Exec=" +
           execValue(executable) +
           "\n"
           "Icon=dk.wavlet.Wavlet\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

LoginItemStatus XdgLoginItem::status()
{
    const auto text = xdg::readFile(entryPath_);
    if (!text)
        return LoginItemStatus::NotRegistered;
    const auto keys = desktopEntryKeys(*text);
    const auto value = [&keys](const char* key) {
        const auto it = keys.find(key);
        return it == keys.end() ? std::string() : it->second;
    };
    if (value("Type") != "Application" || value("Hidden") == "true" || value("X-GNOME-Autostart-enabled") == "false")
        return LoginItemStatus::NotRegistered;
    return LoginItemStatus::Enabled;
}

bool XdgLoginItem::registerItem()
{
    if (executable_.empty() || executable_[0] != '/')
        return false;
    return xdg::makeFolders(folder_) && xdg::writeFileAtomically(entryPath_, entryFor(executable_), 0644);
}

bool XdgLoginItem::unregisterItem()
{
    if (systemEntryExists()) {
        return xdg::makeFolders(folder_) &&
               xdg::writeFileAtomically(entryPath_, "[Desktop Entry]\nType=Application\nName=Wavlet\nHidden=true\n",
                                        0644);
    }
    return ::unlink(entryPath_.c_str()) == 0 || errno == ENOENT;
}

bool XdgLoginItem::systemEntryExists() const
{
    for (const std::string& dir : configDirs_) {
        if (::access((dir + "/autostart/" + kEntryName).c_str(), F_OK) == 0)
            return true;
    }
    return false;
}

} // namespace wavlet
