// SPDX-License-Identifier: GPL-3.0-or-later
#include "AtomicFile.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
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

bool replaceFileAtomically(const std::string& path, std::string_view bytes, unsigned mode)
{
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return false;
    // A new file of our own beside it (mkostemp creates it, O_EXCL: never an existing file or a
    // link), renamed over whatever is at path: rename replaces a link itself, not its target.
    std::string temporary = folder + "/." + name + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    bool written = ::fchmod(fd, mode & 07777) == 0;
    for (std::size_t at = 0; written && at < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR)
            continue;
        written = n > 0;
        at += written ? std::size_t(n) : 0;
    }
    written = written && ::fsync(fd) == 0;
    written = ::close(fd) == 0 && written;
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const int saved = errno;
        ::unlink(temporary.c_str());
        errno = saved;
        return false;
    }
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

namespace
{

// Reads fd to its end, at most maxBytes (EFBIG past them), and closes it.
std::optional<std::string> readAll(int fd, std::size_t maxBytes)
{
    if (fd < 0)
        return std::nullopt;
    std::string content;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 || content.size() + std::size_t(got) > maxBytes) {
            const int saved = got < 0 ? errno : EFBIG;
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

} // namespace

std::optional<std::string> readFile(const std::string& path)
{
    return readAll(::open(path.c_str(), O_RDONLY | O_CLOEXEC), std::string().max_size());
}

int openRegularFile(const std::string& path)
{
    // Non-blocking: opening a FIFO to read would wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    // Regular files never block; the flag is taken back so that reads behave as usual.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxBytes)
{
    return readAll(openRegularFile(path), maxBytes);
}

} // namespace wavlet::xdg
