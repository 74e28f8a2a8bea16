// SPDX-License-Identifier: GPL-3.0-or-later
#include "gst/GstRuntime.h"

#include "gst/GlibMain.h"
#include "gst/GstLogTap.h"
#include "gst/GstPlayerCore.h"

namespace wavlet
{

// Passes four kinds of log tap news to the cores of this runtime's players. Each callback queues a
// closure that walks the player list and calls the matching handler on the cores still alive.
// Callback and closure hold the runtime weakly, so news that outlives it is dropped.
void GstRuntime::listen()
{
    // On a GStreamer thread: only queue the news for the main thread.
    GstLogTap::Listener listener;
    listener.downloadFailed = [weak = weak_from_this()] {
        runOnMainContext([weak] {
            if (auto self = weak.lock()) {
                // Dead entries are cleared only here; the other three closures skip them when
                // lock() fails.
                std::erase_if(self->players, [](const auto& p) { return p.expired(); });
                for (const auto& player : self->players)
                    if (auto core = player.lock())
                        core->onDownloadFailed();
            }
        });
    };
    listener.segmentReached = [weak = weak_from_this()](std::int64_t sequence, std::int64_t start,
                                                        const std::string& uri) {
        // The URI is captured by value, because the closure may run after the caller's string is
        // gone.
        runOnMainContext([weak, sequence, start, uri] {
            if (auto self = weak.lock())
                for (const auto& player : self->players)
                    if (auto core = player.lock())
                        core->onSegmentReached(sequence, start, uri);
        });
    };
    listener.playlistListed = [weak = weak_from_this()](const GstLogTap::Listing& listing) {
        runOnMainContext([weak, listing] {
            if (auto self = weak.lock())
                for (const auto& player : self->players)
                    if (auto core = player.lock())
                        core->onPlaylistListed(listing);
        });
    };
    listener.certificateRejected = [weak = weak_from_this()](std::uint64_t generation) {
        // Each live core is told; one whose current pipeline has another generation ignores it.
        runOnMainContext([weak, generation] {
            if (auto self = weak.lock())
                for (const auto& player : self->players)
                    if (auto core = player.lock())
                        core->onCertificateRejected(generation);
        });
    };
    // The destructor removes the listener by this id.
    tapListener = GstLogTap::addListener(std::move(listener));
}

} // namespace wavlet
