// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The certificate authorities every HTTPS fetch of GStreamer verifies against, parsed once per
// process. GIO's own GnuTLS database hands each TLS connection a private copy of the system's
// ~140 authorities (about 3.5 MB and 6 ms per connection, two or three connections per channel);
// this one keeps a single list and checks each server's chain against it: the chain to a trusted
// authority, the host name and the server purpose. A certificate status stapled by the server
// is not looked at (GIO can check it only on its own database).

#include <gio/gio.h>

#include <string>

namespace wavlet
{

// The system's authorities plus those in extraCaFile (PEM; empty for none). A new reference, or
// nullptr with the reason in *why when the system's list cannot be read.
GTlsDatabase* newTrustDatabase(const std::string& extraCaFile, std::string* why);

} // namespace wavlet
