// SPDX-License-Identifier: GPL-3.0-or-later
#include "gst/GstFaults.h"

#include <gio/gio.h>

#include <cstring>

namespace wavlet
{
namespace
{

// Sorts errors by domain and code, except for a missing AAC decoder, which is guessed from the
// debug text and then confirmed by looking for an installed decoder that accepts MPEG-4 audio.
bool hasAacDecoder()
{
    GstCaps* aac = gst_caps_from_string("audio/mpeg, mpegversion=(int)4");
    // Decoders ranked below marginal are left out, as automatic plugging passes them over too.
    GList* decoders = gst_element_factory_list_get_elements(
        GST_ELEMENT_FACTORY_TYPE_DECODER | GST_ELEMENT_FACTORY_TYPE_MEDIA_AUDIO, GST_RANK_MARGINAL);
    // FALSE asks for caps that merely intersect, so a decoder that takes only some forms of MPEG-4
    // audio counts.
    GList* usable = gst_element_factory_list_filter(decoders, aac, GST_PAD_SINK, FALSE);
    const bool found = usable != nullptr;
    gst_plugin_feature_list_free(usable);
    gst_plugin_feature_list_free(decoders);
    gst_caps_unref(aac);
    return found;
}

} // namespace

bool isPermanentFault(const GError* error)
{
    if (error->domain == GST_CORE_ERROR)
        return error->code == GST_CORE_ERROR_MISSING_PLUGIN || error->code == GST_CORE_ERROR_NEGOTIATION;
    if (error->domain == GST_STREAM_ERROR) {
        switch (error->code) {
        case GST_STREAM_ERROR_CODEC_NOT_FOUND:
        case GST_STREAM_ERROR_TYPE_NOT_FOUND:
        case GST_STREAM_ERROR_WRONG_TYPE:
        case GST_STREAM_ERROR_NOT_IMPLEMENTED:
        case GST_STREAM_ERROR_DECRYPT:
        case GST_STREAM_ERROR_DECRYPT_NOKEY:
            return true;
        default:
            return false;
        }
    }
    // Each TLS code is permanent; remaining domains, resource errors among them, are not.
    return error->domain == G_TLS_ERROR;
}

bool isGoneFault(const GError* error)
{
    return error->domain == GST_RESOURCE_ERROR &&
           (error->code == GST_RESOURCE_ERROR_NOT_FOUND || error->code == GST_RESOURCE_ERROR_NOT_AUTHORIZED);
}

bool isMissingAacDecoder(const char* debug)
{
    // The lookup comes last, so it runs only when the text matches.
    return debug && (std::strstr(debug, "not-linked") || std::strstr(debug, "not-negotiated")) && !hasAacDecoder();
}

} // namespace wavlet
