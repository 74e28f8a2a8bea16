// SPDX-License-Identifier: GPL-3.0-or-later
// Which of GStreamer's errors another attempt cannot mend: told by domain and code, whatever the
// words of the message (which a server may choose).
#include "gst/GstFaults.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

namespace wavlet
{
namespace
{

// Builds a GError from each row of a table and puts it to both isPermanentFault() and
// isGoneFault(). The rows vary domain, code and message separately, so that an answer taken from
// the wrong one of them shows. No row expects both answers to be true: a 404 or 403 is gone but
// not permanent.
TEST(GstFaults, SortsByDomainAndCodeNeverByWords)
{
    gst_init(nullptr, nullptr);
    const struct
    {
        const char* name;
        GQuark domain;
        int code;
        const char* message;
        bool permanent;
        // Rows that leave this out get false; only the 404 and the 403 set it.
        bool gone = false; // a client error: the stream may be gone
    } cases[] = {
        {"a missing plugin", GST_CORE_ERROR, GST_CORE_ERROR_MISSING_PLUGIN, "", true},
        {"no caps agreed", GST_CORE_ERROR, GST_CORE_ERROR_NEGOTIATION, "", true},
        {"a core state change", GST_CORE_ERROR, GST_CORE_ERROR_STATE_CHANGE, "", false},
        {"no decoder", GST_STREAM_ERROR, GST_STREAM_ERROR_CODEC_NOT_FOUND, "", true},
        {"an unknown type", GST_STREAM_ERROR, GST_STREAM_ERROR_TYPE_NOT_FOUND, "", true},
        {"the wrong type", GST_STREAM_ERROR, GST_STREAM_ERROR_WRONG_TYPE, "", true},
        {"encrypted without a key", GST_STREAM_ERROR, GST_STREAM_ERROR_DECRYPT_NOKEY, "", true},
        {"a stream that failed", GST_STREAM_ERROR, GST_STREAM_ERROR_FAILED, "", false},
        {"a demuxer that cannot read", GST_STREAM_ERROR, GST_STREAM_ERROR_DEMUX, "", false},
        {"a failed TLS handshake", G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, "", true},
        {"a 404 whose address holds the word", GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_FOUND,
         "Not Found (404), URL: https://h/certificate/p1.m3u8", false, true},
        {"a 403", GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_AUTHORIZED, "Not Authorized", false, true},
        {"a 503 whose reason phrase says 404", GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_OPEN_READ, "Not Found (404)",
         false},
        {"a reason phrase that says certificate", GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_READ,
         "Certificate required (503)", false},
        {"a refused connection", G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, "certificate", false},
        {"a read that failed", GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_OPEN_READ, "", false},
    };
    // Two pairs of rows carry the rule. "Not Found (404)" is gone under NOT_FOUND but not under
    // OPEN_READ, and "certificate" in a message stays transient while a G_TLS_ERROR with an empty
    // message is permanent.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The literal form takes the message as it is, so a "%" in it would not be read as a
        // format.
        GError* error = g_error_new_literal(c.domain, c.code, c.message);
        // These are EXPECT and not ASSERT, so a failed row still frees its error and the later
        // rows still run.
        EXPECT_EQ(isPermanentFault(error), c.permanent);
        EXPECT_EQ(isGoneFault(error), c.gone);
        g_error_free(error);
    }
}

} // namespace
} // namespace wavlet
