// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The on-air services as the core's tests steer them: a source whose answers wait until the test
// gives them, a settable clock, an alarm the test fires, and recorders for clipboard and
// notifications.

#include "platform/Alarm.h"
#include "platform/Clipboard.h"
#include "platform/OnAirSource.h"
#include "platform/TrackNotifier.h"

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wavlet::fakes
{

class FakeOnAirSource : public OnAirSource
{
  public:
    void fetchChannels(Done<std::vector<OnAirChannel>> done) override
    {
        requests.push_back("channels");
        channelAnswers.push_back(std::move(done));
    }
    void fetchProgrammes(Done<std::vector<Programme>> done) override
    {
        requests.push_back("programmes");
        programmeAnswers.push_back(std::move(done));
    }
    void fetchTracks(const std::string& drChannelId, Done<std::vector<Track>> done) override
    {
        requests.push_back("tracks " + drChannelId);
        trackAnswers.push_back(std::move(done));
    }
    void fetchImage(const std::string& imageId, Done<std::string> done) override
    {
        requests.push_back("image " + imageId);
        imageAnswers.push_back(std::move(done));
    }

    // Gives the oldest waiting answer of the kind.
    template <typename T> static void answer(std::deque<Done<T>>& waiting, std::optional<T> value)
    {
        Done<T> done = std::move(waiting.front());
        waiting.pop_front();
        done(std::move(value));
    }
    // Gives it as the service's refusal of the key.
    template <typename T> static void refuse(std::deque<Done<T>>& waiting)
    {
        Done<T> done = std::move(waiting.front());
        waiting.pop_front();
        done(Fetched<T>::refusal());
    }

    std::vector<std::string> requests;
    std::deque<Done<std::vector<OnAirChannel>>> channelAnswers;
    std::deque<Done<std::vector<Programme>>> programmeAnswers;
    std::deque<Done<std::vector<Track>>> trackAnswers;
    std::deque<Done<std::string>> imageAnswers;
};

class FakeClock : public Clock
{
  public:
    std::int64_t nowMillis() const override { return now; }
    std::int64_t now = 0;
};

class FakeAlarm : public Alarm
{
  public:
    void set(std::int64_t delayMillis, std::function<void()> step) override
    {
        delay = delayMillis;
        step_ = std::move(step);
    }
    void cancel() override
    {
        delay.reset();
        step_ = nullptr;
    }
    // Moves the clock to the alarm's time and runs it.
    void fire(FakeClock& clock)
    {
        clock.now += *delay;
        auto step = std::move(step_);
        delay.reset();
        step();
    }
    std::optional<std::int64_t> delay; // none when no alarm is set

  private:
    std::function<void()> step_;
};

class FakeClipboard : public Clipboard
{
  public:
    void setText(const std::string& t) override { text = t; }
    std::string text;
};

class FakeTrackNotifier : public TrackNotifier
{
  public:
    void showTrack(const std::string& title, const std::string& body) override
    {
        shown.push_back(title + " / " + body);
    }
    std::vector<std::string> shown;
};

} // namespace wavlet::fakes
