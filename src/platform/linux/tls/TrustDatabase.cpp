// SPDX-License-Identifier: GPL-3.0-or-later
#include "tls/TrustDatabase.h"

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace
{

// The authorities as they came, by subject: parsed only when a chain names one of them.
struct Anchors
{
    std::multimap<std::string, std::string> derBySubject;
};

} // namespace

// GObject's own naming: the type is a GLib class.
struct WavletTrustDatabase
{
    GTlsDatabase parent;
    Anchors* anchors;
};

struct WavletTrustDatabaseClass
{
    GTlsDatabaseClass parent;
};

G_DEFINE_TYPE(WavletTrustDatabase, wavlet_trust_database, G_TYPE_TLS_DATABASE)

namespace
{

// A server's chain is short; anything longer is not worth reading.
constexpr std::size_t kMaxChain = 16;
// Debian's bundle of the system's authorities (what ca-certificates keeps).
constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";

WavletTrustDatabase* self(gpointer object)
{
    return G_TYPE_CHECK_INSTANCE_CAST(object, wavlet_trust_database_get_type(), WavletTrustDatabase);
}

GTlsCertificateFlags flagsOf(unsigned status)
{
    unsigned flags = 0;
    if (status & (GNUTLS_CERT_SIGNER_NOT_FOUND | GNUTLS_CERT_SIGNER_NOT_CA))
        flags |= G_TLS_CERTIFICATE_UNKNOWN_CA;
    if (status & GNUTLS_CERT_NOT_ACTIVATED)
        flags |= G_TLS_CERTIFICATE_NOT_ACTIVATED;
    if (status & GNUTLS_CERT_EXPIRED)
        flags |= G_TLS_CERTIFICATE_EXPIRED;
    if (status & GNUTLS_CERT_REVOKED)
        flags |= G_TLS_CERTIFICATE_REVOKED;
    if (status & GNUTLS_CERT_INSECURE_ALGORITHM)
        flags |= G_TLS_CERTIFICATE_INSECURE;
    if (status & GNUTLS_CERT_UNEXPECTED_OWNER)
        flags |= G_TLS_CERTIFICATE_BAD_IDENTITY;
    // Any other reason (wrong purpose, broken signature, constraints) still fails.
    if (status != 0 && flags == 0)
        flags = G_TLS_CERTIFICATE_GENERIC_ERROR;
    return GTlsCertificateFlags(flags);
}

// The name the server must prove, as GIO's connections give it: none when no identity is to be
// checked, empty when the identity names no host.
std::optional<std::string> hostOf(GSocketConnectable* identity)
{
    if (!identity)
        return std::nullopt;
    if (G_IS_NETWORK_ADDRESS(identity))
        return g_network_address_get_hostname(G_NETWORK_ADDRESS(identity));
    if (G_IS_NETWORK_SERVICE(identity))
        return g_network_service_get_domain(G_NETWORK_SERVICE(identity));
    if (G_IS_INET_SOCKET_ADDRESS(identity)) {
        gchar* text = g_inet_address_to_string(g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(identity)));
        std::string host = text ? text : "";
        g_free(text);
        return host;
    }
    return std::string();
}

struct Chain
{
    std::vector<gnutls_x509_crt_t> certificates;
    ~Chain()
    {
        for (gnutls_x509_crt_t c : certificates)
            gnutls_x509_crt_deinit(c);
    }
};

bool read(GTlsCertificate* chain, Chain& out)
{
    for (GTlsCertificate* c = chain; c && out.certificates.size() < kMaxChain; c = g_tls_certificate_get_issuer(c)) {
        GByteArray* der = nullptr;
        g_object_get(c, "certificate", &der, nullptr);
        if (!der)
            return false;
        gnutls_x509_crt_t certificate = nullptr;
        gnutls_x509_crt_init(&certificate);
        out.certificates.push_back(certificate);
        const gnutls_datum_t datum{der->data, der->len};
        const int result = gnutls_x509_crt_import(certificate, &datum, GNUTLS_X509_FMT_DER);
        g_byte_array_unref(der);
        if (result < 0)
            return false;
    }
    return !out.certificates.empty();
}

std::string bytesOf(const gnutls_datum_t& d)
{
    return std::string(reinterpret_cast<const char*>(d.data), d.size);
}

// Adds each certificate of a PEM file; false when it holds none.
bool addFile(Anchors& anchors, const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream text;
    text << in.rdbuf();
    const std::string pem = text.str();
    static constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
    bool any = false;
    // One at a time: a whole bundle parsed at once is megabytes, all but a little thrown away.
    for (std::size_t at = pem.find(kBegin); at != std::string::npos;) {
        const std::size_t next = pem.find(kBegin, at + kBegin.size());
        const std::string block = pem.substr(at, next == std::string::npos ? std::string::npos : next - at);
        at = next;
        gnutls_x509_crt_t certificate = nullptr;
        gnutls_x509_crt_init(&certificate);
        const gnutls_datum_t datum{reinterpret_cast<unsigned char*>(const_cast<char*>(block.data())),
                                   unsigned(block.size())};
        gnutls_datum_t subject{}, der{};
        if (gnutls_x509_crt_import(certificate, &datum, GNUTLS_X509_FMT_PEM) >= 0 &&
            gnutls_x509_crt_get_raw_dn(certificate, &subject) >= 0 &&
            gnutls_x509_crt_export2(certificate, GNUTLS_X509_FMT_DER, &der) >= 0) {
            anchors.derBySubject.emplace(bytesOf(subject), bytesOf(der));
            any = true;
        }
        gnutls_free(subject.data);
        gnutls_free(der.data);
        gnutls_x509_crt_deinit(certificate);
    }
    return any;
}

// A trust list of the authorities this chain can lead to: those named as the subject or the
// issuer of one of its certificates, which are the only ones GnuTLS looks for in a full list.
gnutls_x509_trust_list_t listFor(const Anchors& anchors, const Chain& chain)
{
    std::vector<gnutls_x509_crt_t> found;
    std::vector<const std::string*> seen;
    auto take = [&](const gnutls_datum_t& name) {
        const auto [from, to] = anchors.derBySubject.equal_range(bytesOf(name));
        for (auto it = from; it != to; ++it) {
            if (std::find(seen.begin(), seen.end(), &it->second) != seen.end())
                continue;
            seen.push_back(&it->second);
            gnutls_x509_crt_t certificate = nullptr;
            gnutls_x509_crt_init(&certificate);
            const gnutls_datum_t der{reinterpret_cast<unsigned char*>(const_cast<char*>(it->second.data())),
                                     unsigned(it->second.size())};
            if (gnutls_x509_crt_import(certificate, &der, GNUTLS_X509_FMT_DER) >= 0)
                found.push_back(certificate);
            else
                gnutls_x509_crt_deinit(certificate);
        }
    };
    for (gnutls_x509_crt_t c : chain.certificates) {
        gnutls_datum_t subject{}, issuer{};
        if (gnutls_x509_crt_get_raw_dn(c, &subject) >= 0)
            take(subject);
        if (gnutls_x509_crt_get_raw_issuer_dn(c, &issuer) >= 0)
            take(issuer);
        gnutls_free(subject.data);
        gnutls_free(issuer.data);
    }
    gnutls_x509_trust_list_t list = nullptr;
    gnutls_x509_trust_list_init(&list, 0);
    // The list owns what it was given from here on.
    if (!found.empty() && gnutls_x509_trust_list_add_cas(list, found.data(), unsigned(found.size()), 0) < 0)
        for (gnutls_x509_crt_t c : found)
            gnutls_x509_crt_deinit(c);
    return list;
}

GTlsCertificateFlags verifyChain(GTlsDatabase* database, GTlsCertificate* chain, const gchar* purpose,
                                 GSocketConnectable* identity, GTlsInteraction*, GTlsDatabaseVerifyFlags,
                                 GCancellable* cancellable, GError** error)
{
    if (g_cancellable_set_error_if_cancelled(cancellable, error))
        return G_TLS_CERTIFICATE_GENERIC_ERROR;
    Chain certificates;
    if (!read(chain, certificates))
        return G_TLS_CERTIFICATE_GENERIC_ERROR;
    const std::optional<std::string> host = hostOf(identity);
    // GIO's purposes are the key purpose OIDs GnuTLS checks.
    std::vector<gnutls_typed_vdata_st> checks;
    if (host && !host->empty())
        checks.push_back(
            {GNUTLS_DT_DNS_HOSTNAME, reinterpret_cast<unsigned char*>(const_cast<char*>(host->c_str())), 0});
    if (purpose && *purpose)
        checks.push_back({GNUTLS_DT_KEY_PURPOSE_OID, reinterpret_cast<unsigned char*>(const_cast<char*>(purpose)), 0});
    unsigned status = 0;
    gnutls_x509_trust_list_t list = listFor(*self(database)->anchors, certificates);
    const int result = gnutls_x509_trust_list_verify_crt2(list, certificates.certificates.data(),
                                                          unsigned(certificates.certificates.size()), checks.data(),
                                                          unsigned(checks.size()), 0, &status, nullptr);
    gnutls_x509_trust_list_deinit(list, 1);
    if (result < 0)
        return G_TLS_CERTIFICATE_GENERIC_ERROR;
    // A host name no certificate can be checked against proves nothing.
    if (host && host->empty())
        return GTlsCertificateFlags(flagsOf(status) | G_TLS_CERTIFICATE_BAD_IDENTITY);
    return flagsOf(status);
}

void finalize(GObject* object)
{
    delete self(object)->anchors;
    G_OBJECT_CLASS(wavlet_trust_database_parent_class)->finalize(object);
}

} // namespace

static void wavlet_trust_database_class_init(WavletTrustDatabaseClass* klass)
{
    G_OBJECT_CLASS(klass)->finalize = finalize;
    G_TLS_DATABASE_CLASS(klass)->verify_chain = verifyChain;
}

static void wavlet_trust_database_init(WavletTrustDatabase* db)
{
    db->anchors = new Anchors;
}

namespace wavlet
{

GTlsDatabase* newTrustDatabase(const std::string& extraCaFile, std::string* why)
{
    auto anchors = std::make_unique<Anchors>();
    if (!addFile(*anchors, kSystemBundle)) {
        *why = std::string("no certificate authorities in ") + kSystemBundle;
        return nullptr;
    }
    if (!extraCaFile.empty() && !addFile(*anchors, extraCaFile))
        *why = "cannot read the CA file " + extraCaFile;
    auto* db = self(g_object_new(wavlet_trust_database_get_type(), nullptr));
    delete db->anchors;
    db->anchors = anchors.release();
    return G_TLS_DATABASE(db);
}

} // namespace wavlet
