// SPDX-License-Identifier: GPL-3.0-or-later
#include "gst/GstStartup.h"

#include "Diagnostics.h"
#include "gst/GstLogTap.h"
#include "tls/TrustDatabase.h"

#include <gio/gio.h>
#include <gst/gst.h>

namespace wavlet
{
namespace
{

// gst-libav's AAC decoders bring all of FFmpeg into the process, and with it what FFmpeg links
// (video codecs, SVG, speech voices): about 28 MB more resident memory while playing than faad
// (gst-plugins-bad), which decodes the same AAC and HE-AAC streams at the same CPU cost. Ranked
// above them when it is installed; otherwise nothing changes.
void preferSmallAacDecoder()
{
    if (GstPluginFeature* faad = gst_registry_lookup_feature(gst_registry_get(), "faad")) {
        gst_plugin_feature_set_rank(faad, GST_RANK_PRIMARY + 1);
        gst_object_unref(faad);
    }
}

} // namespace

GstStartup::GstStartup(const std::string& extraCaFile)
{
    if (!gst_is_initialized())
        gst_init(nullptr, nullptr);
    preferSmallAacDecoder();
    installTrust(extraCaFile);
    GstLogTap::install();
    // The plugins themselves are not preloaded here. Loading them on this thread (even without
    // souphttpsrc and hlsdemux2) left GStreamer 1.22.0's hlsdemux2 corrupting the heap when an
    // origin dropped its connections: measured, 5 of 9 such runs crashed with a preload and none
    // of 11 without. The TLS backend (warmed up by installTrust) is safe.
}

// The process's default GIO TLS database is what libsoup, and so every HTTPS fetch of GStreamer,
// verifies against (souphttpsrc's ssl-ca-file is not used with libsoup 3). Set before any
// connection asks for it, so GIO never builds its own.
void GstStartup::installTrust(const std::string& extraCaFile)
{
    std::string why;
    GTlsDatabase* db = newTrustDatabase(extraCaFile, &why);
    if (!why.empty())
        note("gst: %s%s", db ? "" : "keeping GIO's certificate store: ", why.c_str());
    if (!db)
        return;
    g_tls_backend_set_default_database(g_tls_backend_get_default(), db);
    g_object_unref(db);
}

} // namespace wavlet
