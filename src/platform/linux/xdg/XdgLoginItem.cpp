// SPDX-License-Identifier: GPL-3.0-or-later
#include "XdgLoginItem.h"

#include "AtomicFile.h"

#include <QStandardPaths>
#include <QStringList>

#include <glib.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace wavlet
{
namespace
{

constexpr char kEntryName[] = "dk.wavlet.Wavlet.desktop";
constexpr char kProgram[] = "wavlet";

// The system-wide config folders, in the order XDG gives them ($XDG_CONFIG_DIRS or /etc/xdg).
std::vector<std::string> defaultConfigDirs()
{
    QStringList dirs = QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation);
    // The first is the user's own, $XDG_CONFIG_HOME.
    if (!dirs.isEmpty())
        dirs.removeFirst();
    std::vector<std::string> result;
    for (const QString& dir : dirs)
        result.push_back(dir.toStdString());
    return result;
}

struct KeyFileFree
{
    void operator()(GKeyFile* file) const { g_key_file_free(file); }
};

bool sameFile(const std::string& a, const std::string& b)
{
    struct stat sa = {};
    struct stat sb = {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// A value of the string type: backslash, newline and tab escaped; % would start a field code.
std::string stringValue(const std::string& value)
{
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
    return stringValue(value);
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
           "TryExec=" +
           stringValue(executable) +
           "\n"
           "Icon=dk.wavlet.Wavlet\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

std::string XdgLoginItem::commandFor(const std::string& executable, const std::string& searchPath)
{
    // The first wavlet on PATH is what a login session would start by name; when that is us, the
    // entry names the program, so removing the package cannot leave an entry pointing at nothing
    // (TryExec then hides it). Any other binary keeps its absolute path.
    std::stringstream stream(searchPath);
    for (std::string dir; std::getline(stream, dir, ':');) {
        if (dir.empty() || dir[0] != '/')
            continue;
        const std::string candidate = dir + "/" + kProgram;
        if (::access(candidate.c_str(), X_OK) == 0)
            return sameFile(candidate, executable) ? kProgram : executable;
    }
    return executable;
}

LoginItemStatus XdgLoginItem::status()
{
    const auto text = xdg::readFile(entryPath_);
    if (!text)
        return LoginItemStatus::NotRegistered;
    // Read as the desktops' own GLib readers do: a file they cannot parse starts nothing.
    std::unique_ptr<GKeyFile, KeyFileFree> file(g_key_file_new());
    if (!g_key_file_load_from_data(file.get(), text->data(), text->size(), G_KEY_FILE_NONE, nullptr))
        return LoginItemStatus::NotRegistered;
    const auto value = [&file](const char* key) {
        gchar* raw = g_key_file_get_string(file.get(), G_KEY_FILE_DESKTOP_GROUP, key, nullptr);
        std::string result = raw ? raw : "";
        g_free(raw);
        return result;
    };
    if (value(G_KEY_FILE_DESKTOP_KEY_TYPE) != G_KEY_FILE_DESKTOP_TYPE_APPLICATION ||
        value(G_KEY_FILE_DESKTOP_KEY_HIDDEN) == "true" || value("X-GNOME-Autostart-enabled") == "false")
        return LoginItemStatus::NotRegistered;
    return LoginItemStatus::Enabled;
}

bool XdgLoginItem::registerItem()
{
    if (executable_.empty() || executable_[0] != '/')
        return false;
    const char* path = std::getenv("PATH");
    return xdg::makeFolders(folder_) &&
           xdg::writeFileAtomically(entryPath_, entryFor(commandFor(executable_, path ? path : "")), 0644);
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
