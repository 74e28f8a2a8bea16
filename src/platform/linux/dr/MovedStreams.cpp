// SPDX-License-Identifier: GPL-3.0-or-later
#include "dr/MovedStreams.h"

#include "Diagnostics.h"
#include "dr/DrJson.h"
#include "xdg/AtomicFile.h"

#include <QJsonObject>

namespace wavlet
{
namespace
{
// A few addresses; anything longer is not ours.
constexpr std::size_t kMaxFileBytes = 64 * 1024;
} // namespace

// path_ is built from folder_, not from the parameter, which has been moved from by then. This
// needs folder_ declared before path_ in the class, as members are initialised in that order.
MovedStreams::MovedStreams(std::string folder) : folder_(std::move(folder)), path_(folder_ + "/moved-streams.json") {}

std::optional<std::string> MovedStreams::addressFor(const std::string& channelId)
{
    std::lock_guard lock(mutex_);
    if (const auto bytes = xdg::readRegularFile(path_, kMaxFileBytes))
        if (const auto doc = drjson::parse(*bytes); doc && doc->isObject())
            if (std::string kept = doc->object().value(QString::fromStdString(channelId)).toString().toStdString();
                !kept.empty())
                return kept;
    return std::nullopt;
}

void MovedStreams::remember(const std::string& channelId, const std::string& address)
{
    // Held from the read to the write: otherwise two threads could start from the same content,
    // and the later write would drop the other's address.
    std::lock_guard lock(mutex_);
    // Stays empty when the file is missing, too long or not a JSON object; the write below then
    // starts it anew with this one channel.
    QJsonObject kept;
    if (const auto bytes = xdg::readRegularFile(path_, kMaxFileBytes))
        if (const auto doc = drjson::parse(*bytes); doc && doc->isObject())
            kept = doc->object();
    kept.insert(QString::fromStdString(channelId), QString::fromStdString(address));
    const QByteArray json = QJsonDocument(kept).toJson(QJsonDocument::Compact);
    if (!xdg::makeFolders(folder_) ||
        !xdg::replaceFileAtomically(path_, std::string_view(json.constData(), std::size_t(json.size()))))
        note("dr: cannot keep the moved address in %s", path_.c_str());
}

} // namespace wavlet
