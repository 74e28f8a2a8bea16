// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Sorting GStreamer's errors: those another attempt cannot mend, and those it may.

#include <gst/gst.h>

namespace wavlet
{

// A missing element or decoder, a stream GStreamer cannot read, a failed TLS handshake: told by
// the error's domain and code alone. Words in a message or an address decide nothing: a server
// chooses them. (The HTTP source reports a certificate it rejects as a plain resource error; the
// debug-log tap tells those apart, GstLogTap.h.)
bool isPermanentFault(const GError* error);

// The origin answered a client error: the HTTP source reports 404 as a resource that is not
// found and 401/403 as one not authorized (410 it reports as any other failed read, which stays
// transient). Told by domain and code alone.
bool isGoneFault(const GError* error);

// The streams are AAC. Without a decoder for it decodebin3 posts no missing-plugin message: the
// demuxer only fails with a not-linked or not-negotiated flow, as it may for a passing reason
// too. True when the error looks like that and no AAC decoder is installed.
bool isMissingAacDecoder(const char* debug);

} // namespace wavlet
