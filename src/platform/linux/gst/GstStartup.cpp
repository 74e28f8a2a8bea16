// SPDX-License-Identifier: GPL-3.0-or-later
#include "gst/GstStartup.h"

#include "Diagnostics.h"
#include "gst/GstLogTap.h"

#include <gio/gio.h>
#include <gst/gst.h>

#include <fstream>
#include <sstream>
#include <sys/mman.h>
#include <unistd.h>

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
    installExtraCa(extraCaFile);
    GstLogTap::install();
    // The plugins themselves are not preloaded here. Loading them on this thread (even without
    // souphttpsrc and hlsdemux2) left GStreamer 1.22.0's hlsdemux2 corrupting the heap when an
    // origin dropped its connections: measured, 5 of 9 such runs crashed with a preload and none
    // of 11 without. The TLS backend is safe to warm up.
    g_tls_backend_get_default();
}

GstStartup::~GstStartup()
{
    if (caFd_ >= 0)
        ::close(caFd_);
}

// The process's default GIO TLS database is what libsoup, and so every HTTPS fetch of GStreamer,
// verifies against (souphttpsrc's ssl-ca-file is not used with libsoup 3). A file database holds
// one file: the system bundle and the extra authorities go into it together.
void GstStartup::installExtraCa(const std::string& extraCaFile)
{
    if (extraCaFile.empty())
        return;
    std::string pem;
    for (const std::string& path : {std::string("/etc/ssl/certs/ca-certificates.crt"), extraCaFile}) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            if (path == extraCaFile)
                note("gst: cannot read the CA file %s", path.c_str());
            continue;
        }
        std::ostringstream text;
        text << in.rdbuf();
        pem += text.str();
        pem += "\n";
    }
    // GnuTLS reads the file whenever it builds a trust list, so it must stay readable for the
    // whole run: an anonymous in-memory file, reached through /proc, leaves nothing behind however
    // the process ends. It holds certificates only, nothing secret.
    caFd_ = memfd_create("wavlet-ca", MFD_CLOEXEC);
    if (caFd_ < 0 || ::write(caFd_, pem.data(), pem.size()) != ssize_t(pem.size())) {
        note("gst: cannot hold the CA file in memory");
        return;
    }
    const std::string caFile = "/proc/self/fd/" + std::to_string(caFd_);
    GError* error = nullptr;
    GTlsDatabase* db = g_tls_file_database_new(caFile.c_str(), &error);
    if (!db) {
        note("gst: cannot load the CA file: %s", error ? error->message : "?");
        if (error)
            g_error_free(error);
        return;
    }
    g_tls_backend_set_default_database(g_tls_backend_get_default(), db);
    g_object_unref(db);
}

} // namespace wavlet
