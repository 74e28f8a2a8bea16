// SPDX-License-Identifier: GPL-3.0-or-later
#include "dr/DrRadioClient.h"

#include "dr/DrJson.h"
#include "onair/OnAirData.h"

#include <QUrl>

namespace wavlet
{

// Joins the API, the JSON readers and the caches behind asynchronous calls. Each fetch starts a
// background task that does the blocking work and then runs `done` on the main thread. The tasks
// hold the client by plain pointer, so it must outlive them, while the task runner is held by a
// shared pointer of their own. streamAddresses and rememberStreamAddress start no task and work in
// the caller's thread.
DrRadioClient::DrRadioClient(DrRadioOptions options, std::shared_ptr<HttpClient> http,
                             std::shared_ptr<TaskRunner> tasks)
    : api_(options, http), channels_(options.cacheFolder),
      logos_(options.cacheFolder, options.imageBase, http, options.timeoutSeconds, options.drawProgram),
      moved_(options.cacheFolder), tasks_(std::move(tasks))
{
}

std::optional<std::vector<OnAirChannel>> DrRadioClient::channelsNow() const
{
    return channels_.channels([this] { return api_.getJson("/channels"); });
}

void DrRadioClient::fetchChannels(Done<std::vector<OnAirChannel>> done)
{
    auto tasks = tasks_;
    tasks_->runInBackground([this, tasks, done = std::move(done)] {
        auto channels = channelsNow();
        // The lambda captures by reference, which holds only because the call waits: `channels`
        // and `done` stay in place until the callback has run.
        tasks->runOnMainAndWait([&] { done(std::move(channels)); });
    });
}

void DrRadioClient::fetchProgrammes(Done<std::vector<Programme>> done)
{
    auto tasks = tasks_;
    tasks_->runInBackground([this, tasks, done = std::move(done)] {
        Fetched<std::vector<Programme>> programmes;
        bool refused = false;
        if (const auto body = api_.getJson("/schedules/all/now", &refused))
            programmes = drjson::readProgrammes(*body);
        // A body that came but could not be read leaves this false, so the caller can tell it from
        // a refused key.
        programmes.refused = refused;
        tasks->runOnMainAndWait([&] { done(std::move(programmes)); });
    });
}

void DrRadioClient::fetchTracks(const std::string& drChannelId, Done<std::vector<Track>> done)
{
    auto tasks = tasks_;
    // Encoded so that an id stays one path segment, with the colon left as it is: "a:b/c" becomes
    // "a:b%2Fc".
    const std::string path =
        "/indexpoints/live/" + QUrl::toPercentEncoding(QString::fromStdString(drChannelId), ":").toStdString();
    tasks_->runInBackground([this, tasks, path, done = std::move(done)] {
        Fetched<std::vector<Track>> tracks;
        bool refused = false;
        if (const auto body = api_.getJson(path, &refused))
            tracks = drjson::readTracks(*body);
        tracks.refused = refused;
        tasks->runOnMainAndWait([&] { done(std::move(tracks)); });
    });
}

void DrRadioClient::fetchImage(const std::string& imageId, Done<std::string> done)
{
    auto tasks = tasks_;
    tasks_->runInBackground([this, tasks, imageId, done = std::move(done)] {
        auto address = logos_.logo(imageId);
        tasks->runOnMainAndWait([&] { done(std::move(address)); });
    });
}

// May block on the network when the kept channel list is no longer fresh. A channel that is not in
// the list can still get its moved address, and with neither the result is empty.
std::vector<std::string> DrRadioClient::streamAddresses(const std::string& channelId)
{
    std::vector<std::string> addresses;
    if (const auto channels = channelsNow())
        if (const OnAirChannel* channel = channelWithStreamId(*channels, channelId))
            addresses = channel->hlsUrls;
    if (auto kept = moved_.addressFor(channelId))
        addresses.push_back(std::move(*kept));
    return addresses;
}

void DrRadioClient::rememberStreamAddress(const std::string& channelId, const std::string& address)
{
    moved_.remember(channelId, address);
}

} // namespace wavlet
