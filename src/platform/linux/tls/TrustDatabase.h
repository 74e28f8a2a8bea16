// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The certificate authorities every HTTPS fetch verifies against: GStreamer's in the playback
// host and the app's own. GIO's own GnuTLS database hands each TLS connection a private copy of
// the system's ~140 authorities, parsed (about 3.5 MB and 6 ms per connection, two or three
// connections per channel). This one keeps them as they came, by subject (~0.2 MB), and checks
// each server's chain with GnuTLS against the few its certificates name: the chain to a trusted
// authority, the host name, the server purpose. A certificate status stapled by the server is not
// looked at (GIO checks it only on its own database).

#include <gio/gio.h>

#include <string>

namespace wavlet
{

// The system's authorities (Debian's bundle) plus those in extraCaFile (PEM; empty for none). A
// new reference, or nullptr with the reason in *why when the system's bundle cannot be read; a
// reference and a reason when only extraCaFile cannot.
GTlsDatabase* newTrustDatabase(const std::string& extraCaFile, std::string* why);

} // namespace wavlet
