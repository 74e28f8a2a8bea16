// SPDX-License-Identifier: GPL-3.0-or-later
#include "dr/DrRadioClient.h"

#include "Diagnostics.h"
#include "onair/OnAirData.h"
#include "xdg/AtomicFile.h"

#include <QBuffer>
#include <QByteArray>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <cstdlib>
#include <ctime>
#include <sys/stat.h>

namespace wavlet
{
namespace
{

constexpr std::size_t kMaxImageBytes = 2 * 1024 * 1024;

std::string env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

bool isHttps(const std::string& address)
{
    const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

std::string trimSlash(std::string text)
{
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    return text;
}

std::optional<QJsonDocument> parse(std::string_view body)
{
    QJsonParseError error{};
    QJsonDocument doc = QJsonDocument::fromJson(QByteArray(body.data(), qsizetype(body.size())), &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    return doc;
}

std::string text(const QJsonObject& o, const char* key)
{
    return o.value(QLatin1String(key)).toString().toStdString();
}

// Image ids go into an address path: letters, digits and ":._-" only.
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

std::string firstImageId(const QJsonArray& images)
{
    for (const QJsonValue& v : images)
        if (std::string id = text(v.toObject(), "id"); isImageId(id))
            return id;
    return {};
}

void readChannel(const QJsonObject& o, std::vector<OnAirChannel>& out)
{
    OnAirChannel channel;
    channel.drId = text(o, "id");
    channel.slug = text(o, "slug");
    channel.title = text(o, "title");
    for (const QJsonValue& v : o.value(QLatin1String("audioAssets")).toArray()) {
        const QJsonObject asset = v.toObject();
        const std::string url = text(asset, "url");
        if (asset.value(QLatin1String("format")).toString().compare(QLatin1String("HLS"), Qt::CaseInsensitive) == 0 &&
            isHttps(url))
            channel.hlsUrls.push_back(url);
    }
    channel.logoImage = firstImageId(o.value(QLatin1String("channelLogos")).toArray());
    if (channel.logoImage.empty())
        for (const QJsonValue& v : o.value(QLatin1String("imageAssets")).toArray())
            if (const QJsonObject image = v.toObject();
                image.value(QLatin1String("target")).toString() == QLatin1String("Logo") &&
                isImageId(text(image, "id"))) {
                channel.logoImage = text(image, "id");
                break;
            }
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

const char* const DrRadioOptions::kDefaultApiKey = WAVLET_DR_API_KEY;

DrRadioOptions DrRadioOptions::fromEnvironment()
{
    DrRadioOptions options;
    if (std::string api = env("WAVLET_DR_API"); !api.empty())
        options.apiBase = trimSlash(api);
    if (std::string images = env("WAVLET_DR_IMAGES"); !images.empty())
        options.imageBase = trimSlash(images);
    options.cacheFolder = xdg::cacheHome() + "/wavlet";
    options.apiKey = kDefaultApiKey;
    if (const char* key = std::getenv("WAVLET_DR_API_KEY")) {
        options.apiKey = key; // set, even to nothing: it holds
        return options;
    }
    // Read here, once: the settings store offers arrays only and the key is a plain text.
    if (auto bytes = xdg::readFile(xdg::configHome() + "/wavlet/settings.json")) {
        if (auto doc = parse(*bytes); doc && doc->isObject()) {
            const QJsonValue key = doc->object().value(QLatin1String("drApiKey"));
            const QJsonValue value = key.isArray() ? key.toArray().at(0) : key;
            if (value.isString())
                options.apiKey = value.toString().toStdString();
        }
    }
    return options;
}

DrRadioClient::DrRadioClient(DrRadioOptions options, std::shared_ptr<HttpClient> http,
                             std::shared_ptr<TaskRunner> tasks)
    : options_(std::move(options)), http_(std::move(http)), tasks_(std::move(tasks))
{
    if (!isHttps(options_.apiBase + "/"))
        note("dr: %s is not an https address; nothing is asked", options_.apiBase.c_str());
}

std::optional<std::string> DrRadioClient::getJson(const std::string& path, bool* refused) const
{
    if (refused)
        *refused = false;
    if (!isHttps(options_.apiBase + "/"))
        return std::nullopt;
    HttpRequest request;
    request.url = options_.apiBase + path;
    request.headers.emplace_back("Accept", "application/json");
    // The key is for the API's own host: never sent where a redirect leads elsewhere, and
    // nothing read over plain http.
    if (!options_.apiKey.empty())
        request.originHeaders.emplace_back("x-apikey", options_.apiKey);
    request.httpsOnly = true;
    request.maxBodyBytes = kMaxBodyBytes;
    request.timeoutSeconds = options_.timeoutSeconds;
    HttpResponse response = http_->request(request);
    if (response.outcome == HttpResponse::Outcome::Answered && (response.status == 401 || response.status == 403)) {
        if (refused)
            *refused = true;
        if (!refusalTold_.exchange(true))
            note("dr: %s answered %ld: DR refuses %s; the key is the setting drApiKey (or WAVLET_DR_API_KEY); "
                 "asking again later",
                 request.url.c_str(), response.status,
                 options_.apiKey.empty() ? "requests without a key" : "the key sent");
        return std::nullopt;
    }
    if (!response.ok()) {
        if (response.outcome == HttpResponse::Outcome::Answered)
            note("dr: %s answered %ld", request.url.c_str(), response.status);
        return std::nullopt;
    }
    return std::move(response.body);
}

std::optional<std::vector<OnAirChannel>> DrRadioClient::readChannels(std::string_view body)
{
    const auto list = listOf(body);
    if (!list)
        return std::nullopt;
    std::vector<OnAirChannel> channels;
    for (const QJsonValue& v : *list)
        if (v.isObject())
            readChannel(v.toObject(), channels);
    if (channels.empty())
        return std::nullopt;
    return channels;
}

std::optional<std::vector<Programme>> DrRadioClient::readProgrammes(std::string_view body)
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

std::optional<std::vector<Track>> DrRadioClient::readTracks(std::string_view body)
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
        if (o.contains(QLatin1String("type")) && o.value(QLatin1String("type")).toString() != QLatin1String("Track"))
            continue;
        const auto played = parseIsoTime(text(o, "playedTime"));
        if (!played)
            continue;
        Track track;
        track.title = text(o, "title");
        track.description = text(o, "description");
        track.playedAt = *played;
        const QJsonValue duration = o.value(QLatin1String("durationMilliseconds"));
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

std::optional<std::vector<OnAirChannel>> DrRadioClient::channelsNow() const
{
    const std::string path = options_.cacheFolder + "/dr-channels.json";
    const auto cached = xdg::readFile(path);
    struct stat st
    {
    };
    const bool fresh = cached && ::stat(path.c_str(), &st) == 0 &&
                       std::time(nullptr) - st.st_mtime < kChannelListFreshSeconds && std::time(nullptr) >= st.st_mtime;
    if (fresh)
        if (auto channels = readChannels(*cached))
            return channels;
    if (const auto body = getJson("/channels")) {
        if (auto channels = readChannels(*body)) {
            if (!xdg::makeFolders(options_.cacheFolder) || !xdg::writeFileAtomically(path, *body))
                note("dr: cannot keep the channel list in %s", path.c_str());
            return channels;
        }
        note("dr: the channel list is not what was expected");
    }
    // The service cannot be read: an old list beats none.
    if (cached)
        return readChannels(*cached);
    return std::nullopt;
}

void DrRadioClient::fetchChannels(Done<std::vector<OnAirChannel>> done)
{
    auto tasks = tasks_;
    tasks_->runInBackground([this, tasks, done = std::move(done)] {
        auto channels = channelsNow();
        tasks->runOnMainAndWait([&] { done(std::move(channels)); });
    });
}

void DrRadioClient::fetchProgrammes(Done<std::vector<Programme>> done)
{
    auto tasks = tasks_;
    tasks_->runInBackground([this, tasks, done = std::move(done)] {
        Fetched<std::vector<Programme>> programmes;
        bool refused = false;
        if (const auto body = getJson("/schedules/all/now", &refused))
            programmes = readProgrammes(*body);
        programmes.refused = refused;
        tasks->runOnMainAndWait([&] { done(std::move(programmes)); });
    });
}

void DrRadioClient::fetchTracks(const std::string& drChannelId, Done<std::vector<Track>> done)
{
    auto tasks = tasks_;
    const std::string path =
        "/indexpoints/live/" + QUrl::toPercentEncoding(QString::fromStdString(drChannelId), ":").toStdString();
    tasks_->runInBackground([this, tasks, path, done = std::move(done)] {
        Fetched<std::vector<Track>> tracks;
        bool refused = false;
        if (const auto body = getJson(path, &refused))
            tracks = readTracks(*body);
        tracks.refused = refused;
        tasks->runOnMainAndWait([&] { done(std::move(tracks)); });
    });
}

std::optional<std::string> DrRadioClient::imageNow(const std::string& imageId) const
{
    if (!isImageId(imageId))
        return std::nullopt;
    std::string name = imageId;
    for (char& c : name)
        if (c == ':')
            c = '_';
    const std::string folder = options_.cacheFolder + "/logos";
    const std::string path = folder + "/" + name + ".png";
    const auto fileUrl = [&] { return QUrl::fromLocalFile(QString::fromStdString(path)).toString().toStdString(); };
    if (QFileInfo::exists(QString::fromStdString(path)))
        return fileUrl();
    const std::string address = imageAddress(imageId);
    if (!isHttps(address))
        return std::nullopt;
    HttpRequest request;
    request.url = address;
    request.httpsOnly = true;
    request.maxBodyBytes = kMaxImageBytes;
    request.timeoutSeconds = options_.timeoutSeconds;
    const HttpResponse response = http_->request(request);
    if (!response.ok())
        return std::nullopt;
    // PNG or JPEG by their signatures, nothing else: no reader Qt may pick by itself (SVG pulls
    // in other files), and the size from the header before a pixel is decoded.
    const std::string& body = response.body;
    const char* format = body.rfind("\x89PNG\r\n\x1a\n", 0) == 0 ? "png"
                         : body.rfind("\xff\xd8\xff", 0) == 0    ? "jpeg"
                                                                 : nullptr;
    if (!format) {
        note("dr: %s is not a PNG or JPEG image; no logo", address.c_str());
        return std::nullopt;
    }
    QByteArray bytes = QByteArray::fromRawData(body.data(), qsizetype(body.size()));
    QBuffer input(&bytes);
    input.open(QIODevice::ReadOnly);
    QImageReader reader(&input, format);
    reader.setAutoDetectImageFormat(false);
    const QSize size = reader.size();
    if (!size.isValid()) {
        note("dr: %s is not an image", address.c_str());
        return std::nullopt;
    }
    if (size.width() > kLargestImageSide || size.height() > kLargestImageSide) {
        note("dr: %s is %dx%d pixels, larger than %dx%d; no logo", address.c_str(), size.width(), size.height(),
             kLargestImageSide, kLargestImageSide);
        return std::nullopt;
    }
    QImage image = reader.read();
    if (image.isNull()) {
        note("dr: %s is not an image", address.c_str());
        return std::nullopt;
    }
    if (image.width() > kLogoSide || image.height() > kLogoSide)
        image = image.scaled(kLogoSide, kLogoSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG") || !xdg::makeFolders(folder) ||
        !xdg::writeFileAtomically(path, std::string_view(png.constData(), std::size_t(png.size())), 0644))
        return std::nullopt;
    return fileUrl();
}

std::string DrRadioClient::imageAddress(const std::string& imageId) const
{
    // The image service crops and scales on request (Akamai Image Manager's im= policy).
    const std::string side = std::to_string(kLogoSide);
    const std::string policy =
        "AspectCrop=(" + side + "," + side + "),xPosition=.5,yPosition=.5;Resize=(" + side + "," + side + ")";
    return options_.imageBase + "/" + imageId +
           "?im=" + QUrl::toPercentEncoding(QString::fromStdString(policy)).toStdString();
}

void DrRadioClient::fetchImage(const std::string& imageId, Done<std::string> done)
{
    auto tasks = tasks_;
    tasks_->runInBackground([this, tasks, imageId, done = std::move(done)] {
        auto address = imageNow(imageId);
        tasks->runOnMainAndWait([&] { done(std::move(address)); });
    });
}

std::vector<std::string> DrRadioClient::streamAddresses(const std::string& channelId)
{
    std::vector<std::string> addresses;
    if (const auto channels = channelsNow())
        if (const OnAirChannel* channel = channelWithStreamId(*channels, channelId))
            addresses = channel->hlsUrls;
    std::lock_guard lock(movedMutex_);
    if (const auto bytes = xdg::readFile(options_.cacheFolder + "/moved-streams.json"))
        if (const auto doc = parse(*bytes); doc && doc->isObject())
            if (std::string kept = text(doc->object(), channelId.c_str()); !kept.empty())
                addresses.push_back(std::move(kept));
    return addresses;
}

void DrRadioClient::rememberStreamAddress(const std::string& channelId, const std::string& address)
{
    std::lock_guard lock(movedMutex_);
    const std::string path = options_.cacheFolder + "/moved-streams.json";
    QJsonObject kept;
    if (const auto bytes = xdg::readFile(path))
        if (const auto doc = parse(*bytes); doc && doc->isObject())
            kept = doc->object();
    kept.insert(QString::fromStdString(channelId), QString::fromStdString(address));
    const QByteArray json = QJsonDocument(kept).toJson(QJsonDocument::Compact);
    if (!xdg::makeFolders(options_.cacheFolder) ||
        !xdg::writeFileAtomically(path, std::string_view(json.constData(), std::size_t(json.size()))))
        note("dr: cannot keep the moved address in %s", path.c_str());
}

} // namespace wavlet
