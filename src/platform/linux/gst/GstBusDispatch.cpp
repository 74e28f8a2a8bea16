// SPDX-License-Identifier: GPL-3.0-or-later
// The pipeline's bus messages, each turned into what the player does about it.
#include "gst/GstPlayerCore.h"

#include "Diagnostics.h"
#include "gst/GstFaults.h"

#include <gst/pbutils/missing-plugins.h>

#include <memory>

namespace wavlet
{
namespace
{

// Reads each bus message of the current pipeline and passes it on: errors and end of stream become
// a verdict from recovery_ that apply() carries out, while buffering, clock and latency messages
// act on the pipeline. Missing plugins are only remembered in missingPlugin_, which colours how
// later errors are judged.
struct ErrorFree
{
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

} // namespace

void GstPlayerCore::onMessage(std::uint64_t generation, GstMessage* message)
{
    // After this check playbin_ is known to be set, which the cases below rely on.
    if (!playbin_ || generation != playbin_->generation())
        return; // from a pipeline that has since been replaced
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR: {
        GError* raw = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_error(message, &raw, &debug);
        ErrorPtr error(raw);
        // Comes before the verdict so that this very error already counts as permanent. Skipped
        // once a missing plugin is known, which also saves the decoder lookup.
        if (!missingPlugin_ && isMissingAacDecoder(debug)) {
            missingPlugin_ = true;
            note("gst: missing plugin: no AAC decoder");
        }
        // Permanent outranks gone: a not-found error that arrives after a rejected certificate
        // leads to permanentFault(), not goneFault().
        const bool permanent = missingPlugin_ || certificateRejected_ || isPermanentFault(error.get());
        const bool gone = !permanent && isGoneFault(error.get());
        note("gst: error from %s: %s (%s)%s", GST_OBJECT_NAME(GST_MESSAGE_SRC(message)), error->message,
             debug ? debug : "",
             permanent ? " - not retried"
             : gone    ? " - the stream may be gone"
                       : "");
        g_free(debug);
        apply(permanent ? recovery_.permanentFault() : gone ? recovery_.goneFault() : recovery_.transientFault());
        break;
    }
    case GST_MESSAGE_WARNING:
        if (verbose()) {
            GError* raw = nullptr;
            gchar* debug = nullptr;
            gst_message_parse_warning(message, &raw, &debug);
            ErrorPtr error(raw);
            note("gst: warning from %s: %s", GST_OBJECT_NAME(GST_MESSAGE_SRC(message)), error->message);
            g_free(debug);
        }
        break;
    case GST_MESSAGE_EOS:
        note("gst: end of stream");
        apply(recovery_.endOfStream());
        break;
    case GST_MESSAGE_BUFFERING: {
        gint percent = 100;
        gst_message_parse_buffering(message, &percent);
        onBuffering(percent);
        break;
    }
    case GST_MESSAGE_ASYNC_DONE:
        onAsyncDone();
        break;
    case GST_MESSAGE_CLOCK_LOST:
        // The same condition as for buffering: the pipeline's clock is left alone unless playback
        // is wanted and no resume is under way.
        if (recovery_.playing() && !position_.resuming())
            playbin_->restartClock();
        break;
    case GST_MESSAGE_LATENCY:
        playbin_->recalculateLatency();
        break;
    case GST_MESSAGE_ELEMENT:
        if (gst_is_missing_plugin_message(message)) {
            // Nothing is applied yet; the flag makes the next error message permanent, whatever
            // its own domain and code.
            missingPlugin_ = true;
            gchar* what = gst_missing_plugin_message_get_description(message);
            note("gst: missing plugin: %s", what ? what : "?");
            g_free(what);
        }
        break;
    default:
        break;
    }
}

} // namespace wavlet
