// SPDX-License-Identifier: GPL-3.0-or-later
#include "AtomicFile.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace wavlet::xdg
{
namespace
{

// Read and write bits of a Unix mode as Qt names them (Qt's "user" is the owner too).
QFileDevice::Permissions qtPermissions(unsigned mode)
{
    QFileDevice::Permissions result;
    if (mode & 0400)
        result |= QFileDevice::ReadOwner | QFileDevice::ReadUser;
    if (mode & 0200)
        result |= QFileDevice::WriteOwner | QFileDevice::WriteUser;
    if (mode & 0040)
        result |= QFileDevice::ReadGroup;
    if (mode & 0020)
        result |= QFileDevice::WriteGroup;
    if (mode & 0004)
        result |= QFileDevice::ReadOther;
    if (mode & 0002)
        result |= QFileDevice::WriteOther;
    return result;
}

} // namespace

std::string configHome()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).toStdString();
}

std::string cacheHome()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation).toStdString();
}

bool makeFolders(const std::string& path)
{
    return !path.empty() && QDir().mkpath(QString::fromStdString(path));
}

bool writeFileAtomically(const std::string& givenPath, std::string_view bytes, unsigned mode)
{
    QFileInfo info(QString::fromStdString(givenPath));
    // Dotfile managers link settings into a repository; keep the link, replace its target.
    if (info.isSymLink()) {
        info = QFileInfo(info.canonicalFilePath());
        if (info.filePath().isEmpty())
            return false;
    }
    // QSaveFile writes a temporary file beside the target, flushes it to disk and renames it into
    // place, so a reader sees the old or the new content and never a mix.
    QSaveFile file(info.absoluteFilePath());
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QFileDevice::Permissions permissions = qtPermissions(mode);
    if (file.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()) || !file.setPermissions(permissions)) {
        file.cancelWriting();
        return false;
    }
    if (!file.commit())
        return false;
    // The rename itself reaches the disk only with the folder; QSaveFile leaves that to us.
    const std::string folder = info.absolutePath().toStdString();
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

std::optional<std::string> readFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string content;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            const int saved = errno;
            ::close(fd);
            errno = saved;
            return std::nullopt;
        }
        if (got == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return content;
}

} // namespace wavlet::xdg
