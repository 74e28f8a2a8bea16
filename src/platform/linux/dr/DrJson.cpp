// SPDX-License-Identifier: GPL-3.0-or-later
#include "dr/DrJson.h"

#include "onair/OnAirData.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QUrl>

namespace wavlet::drjson
{
namespace
{

// Turns the JSON bodies DR sends into channels, programmes and tracks. Each reader has parse check
// the syntax, finds the list, through listOf or under "items", and takes its entries one by one. A
// wrong outer shape gives none, while a text field that is missing or of another type just becomes
// empty. Entries without what they need, such as a track's time, are skipped and the others kept.
// Nothing is shared between calls.
std::string text(const QJsonObject& o, const char* key)
{
    return o.value(QLatin1String(key)).toString().toStdString();
}

std::string firstImageId(const QJsonArray& images)
{
    for (const QJsonValue& v : images)
        if (std::string id = text(v.toObject(), "id"); isImageId(id))
            return id;
    return {};
}

// Districts are read by the same function into the same list, so a channel with two districts
// gives up to three entries in a row, the parent first.
void readChannel(const QJsonObject& o, std::vector<OnAirChannel>& out)
{
    OnAirChannel channel;
    channel.drId = text(o, "id");
    channel.slug = text(o, "slug");
    channel.title = text(o, "title");
    // An asset counts when its format is HLS, in any letter case, and its address passes isHttps.
    // The answer's order is kept, and hlsUrls may stay empty.
    for (const QJsonValue& v : o.value(QLatin1String("audioAssets")).toArray()) {
        const QJsonObject asset = v.toObject();
        const std::string url = text(asset, "url");
        if (asset.value(QLatin1String("format")).toString().compare(QLatin1String("HLS"), Qt::CaseInsensitive) == 0 &&
            isHttps(url))
            channel.hlsUrls.push_back(url);
    }
    channel.logoImage = firstImageId(o.value(QLatin1String("channelLogos")).toArray());
    // Only when channelLogos held no usable id: the first image whose target is exactly "Logo" and
    // whose id isImageId accepts.
    if (channel.logoImage.empty())
        for (const QJsonValue& v : o.value(QLatin1String("imageAssets")).toArray())
            if (const QJsonObject image = v.toObject();
                image.value(QLatin1String("target")).toString() == QLatin1String("Logo") &&
                isImageId(text(image, "id"))) {
                channel.logoImage = text(image, "id");
                break;
            }
    // A parent without an id is left out, but its districts are still read below.
    if (!channel.drId.empty())
        out.push_back(std::move(channel));
    for (const QJsonValue& district : o.value(QLatin1String("districts")).toArray())
        readChannel(district.toObject(), out);
}

// A list answer is an array, or an object holding it under "items"; none for anything else.
std::optional<QJsonArray> listOf(std::string_view body)
{
    const auto doc = parse(body);
    if (!doc)
        return std::nullopt;
    if (doc->isArray())
        return doc->array();
    if (doc->isObject() && doc->object().value(QLatin1String("items")).isArray())
        return doc->object().value(QLatin1String("items")).toArray();
    return std::nullopt;
}

} // namespace

std::optional<QJsonDocument> parse(std::string_view body)
{
    QJsonParseError error{};
    QJsonDocument doc = QJsonDocument::fromJson(QByteArray(body.data(), qsizetype(body.size())), &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    return doc;
}

bool isHttps(const std::string& address)
{
    const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

// LogoCache makes both a file name and an address from the id, so a slash must not pass: "a:b-1"
// is accepted, "a/b" is not. At 200 characters the name with ".png.download" is 213 bytes, under
// the 255 that Linux file systems commonly allow.
bool isImageId(const std::string& id)
{
    if (id.empty() || id.size() > 200)
        return false;
    for (char c : id)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '.' ||
              c == '_' || c == '-'))
            return false;
    return true;
}

std::optional<std::vector<OnAirChannel>> readChannels(std::string_view body)
{
    const auto list = listOf(body);
    if (!list)
        return std::nullopt;
    std::vector<OnAirChannel> channels;
    for (const QJsonValue& v : *list)
        if (v.isObject())
            readChannel(v.toObject(), channels);
    // A list without a single channel counts as unreadable, so ChannelListCache does not write it
    // over an older one that may still serve.
    if (channels.empty())
        return std::nullopt;
    return channels;
}

// Unlike in readChannels, an empty list is a valid answer here: it gives an empty vector, not
// none.
std::optional<std::vector<Programme>> readProgrammes(std::string_view body)
{
    const auto list = listOf(body);
    if (!list)
        return std::nullopt;
    std::vector<Programme> programmes;
    for (const QJsonValue& v : *list) {
        const QJsonObject o = v.toObject();
        const auto start = parseIsoTime(text(o, "startTime"));
        const auto end = parseIsoTime(text(o, "endTime"));
        if (!start || !end)
            continue;
        const QJsonObject channel = o.value(QLatin1String("channel")).toObject();
        programmes.push_back({text(o, "title"), text(channel, "slug"), text(channel, "id"), *start, *end});
    }
    return programmes;
}

std::optional<std::vector<Track>> readTracks(std::string_view body)
{
    const auto doc = parse(body);
    if (!doc || !doc->isObject())
        return std::nullopt;
    const QJsonValue items = doc->object().value(QLatin1String("items"));
    if (!items.isArray())
        return std::nullopt;
    std::vector<Track> tracks;
    for (const QJsonValue& v : items.toArray()) {
        const QJsonObject o = v.toObject();
        // An entry without a type is taken as a track; one that names another type is skipped.
        if (o.contains(QLatin1String("type")) && o.value(QLatin1String("type")).toString() != QLatin1String("Track"))
            continue;
        const auto played = parseIsoTime(text(o, "playedTime"));
        if (!played)
            continue;
        Track track;
        track.title = text(o, "title");
        track.drId = text(o, "trackUrn");
        track.description = text(o, "description");
        track.playedAt = *played;
        const QJsonValue duration = o.value(QLatin1String("durationMilliseconds"));
        // Only a length above 0 and below 24 h (86,400,000 ms) is taken, which also keeps the cast
        // in range; otherwise durationMs keeps its default. A fraction is cut off: 215000.7
        // becomes 215000.
        if (duration.isDouble() && duration.toDouble() > 0 && duration.toDouble() < 24.0 * 3600 * 1000)
            track.durationMs = static_cast<std::int64_t>(duration.toDouble());
        track.classical = o.value(QLatin1String("classical")).toBool();
        for (const QJsonValue& r : o.value(QLatin1String("roles")).toArray()) {
            const QJsonObject role = r.toObject();
            track.roles.push_back({text(role, "role"), text(role, "name")});
        }
        tracks.push_back(std::move(track));
    }
    return tracks;
}

} // namespace wavlet::drjson
