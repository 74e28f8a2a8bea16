// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Sorting GStreamer's errors: those another attempt cannot mend, and those it may.

#include <gst/gst.h>

namespace wavlet
{

// A missing element or decoder, a stream GStreamer cannot read, a certificate the trust store
// rejects. debug is the message's debug text, possibly null.
bool isPermanentFault(const GError* error, const char* debug);

// The streams are AAC. Without a decoder for it decodebin3 posts no missing-plugin message: the
// demuxer only fails with a not-linked or not-negotiated flow, as it may for a passing reason
// too. True when the error looks like that and no AAC decoder is installed.
bool isMissingAacDecoder(const char* debug);

} // namespace wavlet
