// SPDX-License-Identifier: GPL-3.0-or-later
#include "TrayIconSet.h"

#include "Diagnostics.h"
#include "draw/DrawProgram.h"
#include "xdg/AtomicFile.h"

#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace wavlet
{

// The kept file, open: a file renamed over it later (another drawing) leaves this one readable
// and unchanged; one cut short in place reads short and shows no icon, nothing worse.
struct TrayIconSet::Kept
{
    int fd = -1;
    trayicons::Head head;
    ~Kept()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

namespace
{

constexpr std::size_t kHeadLimit = 16 * 1024; // two paths and a few words

std::size_t indexOf(PlaybackCondition condition)
{
    for (std::size_t i = 0; i < std::size(trayicons::kConditions); ++i)
        if (trayicons::kConditions[i] == condition)
            return i;
    return 0;
}

bool readAt(int fd, char* into, std::size_t length, std::size_t at)
{
    while (length > 0) {
        const ssize_t n = ::pread(fd, into, length, off_t(at));
        if (n <= 0)
            return false;
        into += n;
        length -= std::size_t(n);
        at += std::size_t(n);
    }
    return true;
}

// The kept file, when it is whole and drawn by this program; with a font, only while that font
// file is as it was. A set drawn without the emoji font is taken only right after drawing it.
std::shared_ptr<const TrayIconSet::Kept> keptFile(const std::string& file, const std::string& drawnBy, bool justDrawn)
{
    auto kept = std::make_shared<TrayIconSet::Kept>();
    // A link or a FIFO put in the cache is not followed or waited on: drawn again, and replaced.
    kept->fd = xdg::openRegularFile(file);
    struct stat st = {};
    if (kept->fd < 0 || ::fstat(kept->fd, &st) != 0)
        return nullptr;
    std::string beginning(std::min<std::size_t>(kHeadLimit, std::size_t(st.st_size)), '\0');
    auto head = readAt(kept->fd, beginning.data(), beginning.size(), 0) ? trayicons::readHead(beginning) : std::nullopt;
    if (!head || trayicons::fileSize(*head) != std::size_t(st.st_size) || drawnBy.empty() || head->drawnBy != drawnBy)
        return nullptr;
    const auto tab = head->font.find('\t');
    if (!justDrawn && (tab == std::string::npos || trayicons::fileIdentity(head->font.substr(0, tab)) != head->font))
        return nullptr;
    kept->head = std::move(*head);
    return kept;
}

} // namespace

TrayIconSet::TrayIconSet(const trayicons::Set& set)
{
    for (std::size_t c = 0; c < set.pictures.size() && c < inMemory_.size(); ++c)
        for (std::size_t s = 0; s < set.pictures[c].size() && s < std::size(trayicons::kSizes); ++s) {
            const std::string& argb = set.pictures[c][s];
            inMemory_[c].append(
                SniPixmap{trayicons::kSizes[s], trayicons::kSizes[s], QByteArray(argb.data(), qsizetype(argb.size()))});
        }
}

TrayIconSet TrayIconSet::load(const std::string& file, const std::string& program)
{
    char real[PATH_MAX];
    const std::string drawnBy = trayicons::fileIdentity(::realpath(program.c_str(), real) ? real : program);
    TrayIconSet set;
    set.kept_ = keptFile(file, drawnBy, false);
    if (!set.kept_ && draw::run(program, {"tray-icons", file}))
        set.kept_ = keptFile(file, drawnBy, true);
    // A cache folder that cannot be written costs every start the drawing, not the icon.
    std::error_code error;
    std::string folder = (std::filesystem::temp_directory_path(error) / "wavlet-icons-XXXXXX").string();
    if (!set.kept_ && !error && ::mkdtemp(folder.data())) {
        const std::string temporary = folder + "/tray-icons";
        if (draw::run(program, {"tray-icons", temporary}))
            set.kept_ = keptFile(temporary, drawnBy, true);
        std::filesystem::remove_all(folder, error);
    }
    if (!set.kept_)
        note("no tray icon: %s did not draw it", program.c_str());
    return set;
}

const SniPixmapList& TrayIconSet::pixmaps(PlaybackCondition condition) const
{
    const std::size_t c = indexOf(condition);
    if (!kept_ || held_ == c)
        return kept_ ? heldPixmaps_ : inMemory_[c];
    held_ = c;
    heldPixmaps_.clear();
    std::size_t at = trayicons::conditionAt(kept_->head, c);
    for (int side : trayicons::kSizes) {
        QByteArray argb(qsizetype(side) * side * 4, Qt::Uninitialized);
        if (!readAt(kept_->fd, argb.data(), std::size_t(argb.size()), at)) {
            note("the kept tray icons can no longer be read");
            heldPixmaps_.clear();
            break;
        }
        at += std::size_t(argb.size());
        heldPixmaps_.append(SniPixmap{side, side, std::move(argb)});
    }
    return heldPixmaps_;
}

} // namespace wavlet
