// SPDX-License-Identifier: GPL-3.0-or-later
#include "gst/TrustDatabase.h"

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <mutex>
#include <vector>

// GObject's own naming: the type is a GLib class.
struct WavletTrustDatabase
{
    // Must stay the first member: GObject casts freely between a pointer to the instance and one
    // to its parent.
    GTlsDatabase parent;
    // Owned by the instance once newTrustDatabase has stored it; null between construction and
    // that point.
    gnutls_x509_trust_list_t list;
    // A pointer because GObject allocates the instance as raw zeroed memory and runs no C++
    // constructor or destructor; init creates the mutex and finalize deletes it.
    std::mutex* mutex;
};

struct WavletTrustDatabaseClass
{
    GTlsDatabaseClass parent;
};

// Generates wavlet_trust_database_get_type and the parent class pointer that finalize uses. It
// also declares the class_init and init functions as static under these exact names, so both are
// defined outside any namespace.
G_DEFINE_TYPE(WavletTrustDatabase, wavlet_trust_database, G_TYPE_TLS_DATABASE)

namespace
{

// A server's chain is short; anything longer is not worth reading.
constexpr std::size_t kMaxChain = 16;

WavletTrustDatabase* self(gpointer object)
{
    return G_TYPE_CHECK_INSTANCE_CAST(object, wavlet_trust_database_get_type(), WavletTrustDatabase);
}

// Translates GnuTLS's status bits into GIO's flags, where 0 means that the chain is accepted.
// GnuTLS sets a general invalid bit beside the specific reason: invalid plus expired gives just
// EXPIRED, while invalid plus a failed signature matches no branch and ends as GENERIC_ERROR.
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

// The name the server must prove, as GIO's connections give it.
std::string hostOf(GSocketConnectable* identity)
{
    // Without an identity there is no name to prove, and verifyChain leaves the host name check
    // out.
    if (!identity)
        return {};
    if (G_IS_NETWORK_ADDRESS(identity))
        return g_network_address_get_hostname(G_NETWORK_ADDRESS(identity));
    if (G_IS_NETWORK_SERVICE(identity))
        return g_network_service_get_domain(G_NETWORK_SERVICE(identity));
    if (G_IS_INET_SOCKET_ADDRESS(identity)) {
        // GLib allocates this text, so it is copied into the string before being freed.
        gchar* text = g_inet_address_to_string(g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(identity)));
        std::string host = text;
        g_free(text);
        return host;
    }
    return {};
}

// Owns the parsed certificates, so that each return path of verifyChain frees them.
struct Chain
{
    std::vector<gnutls_x509_crt_t> certificates;
    ~Chain()
    {
        for (gnutls_x509_crt_t c : certificates)
            gnutls_x509_crt_deinit(c);
    }
};

// Walks from the server's certificate up through its issuers, re-parsing each from its DER bytes
// for GnuTLS. False when a certificate has no DER data or does not parse, or when the chain is
// null. A chain longer than kMaxChain is cut there, not refused: of 20 certificates the first 16
// are kept.
bool read(GTlsCertificate* chain, Chain& out)
{
    for (GTlsCertificate* c = chain; c && out.certificates.size() < kMaxChain; c = g_tls_certificate_get_issuer(c)) {
        GByteArray* der = nullptr;
        // Returns a new reference to the bytes, dropped once the import has read them.
        g_object_get(c, "certificate", &der, nullptr);
        if (!der)
            return false;
        gnutls_x509_crt_t certificate = nullptr;
        gnutls_x509_crt_init(&certificate);
        // Stored before the import, so that Chain's destructor frees it even when parsing fails.
        out.certificates.push_back(certificate);
        const gnutls_datum_t datum{der->data, der->len};
        const int result = gnutls_x509_crt_import(certificate, &datum, GNUTLS_X509_FMT_DER);
        g_byte_array_unref(der);
        if (result < 0)
            return false;
    }
    return !out.certificates.empty();
}

// GIO's hook for judging a server. Only a cancellation sets error; a chain that cannot be read or
// checked is reported through the returned flags alone.
GTlsCertificateFlags verifyChain(GTlsDatabase* database, GTlsCertificate* chain, const gchar* purpose,
                                 GSocketConnectable* identity, GTlsInteraction*, GTlsDatabaseVerifyFlags,
                                 GCancellable* cancellable, GError** error)
{
    // Cancellation is looked at once, here; a verification under way runs to its end.
    if (g_cancellable_set_error_if_cancelled(cancellable, error))
        return G_TLS_CERTIFICATE_GENERIC_ERROR;
    Chain certificates;
    if (!read(chain, certificates))
        return G_TLS_CERTIFICATE_GENERIC_ERROR;
    // Must outlive the verify call, since the check below keeps a bare pointer into it. The size 0
    // there tells GnuTLS that the text is null-terminated.
    const std::string host = hostOf(identity);
    // GIO's purposes are the key purpose OIDs GnuTLS checks.
    std::vector<gnutls_typed_vdata_st> checks;
    if (!host.empty())
        checks.push_back(
            {GNUTLS_DT_DNS_HOSTNAME, reinterpret_cast<unsigned char*>(const_cast<char*>(host.c_str())), 0});
    if (purpose && *purpose)
        checks.push_back({GNUTLS_DT_KEY_PURPOSE_OID, reinterpret_cast<unsigned char*>(const_cast<char*>(purpose)), 0});
    unsigned status = 0;
    WavletTrustDatabase* db = self(database);
    int result = 0;
    {
        // Connections share this one list and may verify from different threads. Parsing is done
        // before the lock, so only the check itself is serialized.
        const std::lock_guard<std::mutex> lock(*db->mutex);
        result = gnutls_x509_trust_list_verify_crt2(db->list, certificates.certificates.data(),
                                                    unsigned(certificates.certificates.size()), checks.data(),
                                                    unsigned(checks.size()), 0, &status, nullptr);
    }
    // A negative result means that the check itself failed. An untrusted chain is no such error:
    // it comes back as bits in status.
    if (result < 0)
        return G_TLS_CERTIFICATE_GENERIC_ERROR;
    return flagsOf(status);
}

void finalize(GObject* object)
{
    WavletTrustDatabase* db = self(object);
    // Passing 1 frees the authorities in the list along with it.
    if (db->list)
        gnutls_x509_trust_list_deinit(db->list, 1);
    delete db->mutex;
    // Chained last, after this type's own resources are gone.
    G_OBJECT_CLASS(wavlet_trust_database_parent_class)->finalize(object);
}

} // namespace

static void wavlet_trust_database_class_init(WavletTrustDatabaseClass* klass)
{
    G_OBJECT_CLASS(klass)->finalize = finalize;
    // GIO's default asynchronous variant calls this same function from a worker thread.
    G_TLS_DATABASE_CLASS(klass)->verify_chain = verifyChain;
}

static void wavlet_trust_database_init(WavletTrustDatabase* db)
{
    db->list = nullptr;
    db->mutex = new std::mutex;
}

namespace wavlet
{

// The pointer why must not be null, as failures write through it unchecked. It is left untouched
// on success.
GTlsDatabase* newTrustDatabase(const std::string& extraCaFile, std::string* why)
{
    gnutls_x509_trust_list_t list = nullptr;
    if (gnutls_x509_trust_list_init(&list, 0) < 0) {
        *why = "out of memory";
        return nullptr;
    }
    // Answers how many authorities were added, or a negative error code, so 0 is a failure too: an
    // empty list could verify nobody.
    const int system = gnutls_x509_trust_list_add_system_trust(list, 0, 0);
    if (system <= 0) {
        gnutls_x509_trust_list_deinit(list, 1);
        *why = system < 0 ? gnutls_strerror(system) : "the system has no certificate authorities";
        return nullptr;
    }
    if (!extraCaFile.empty()) {
        const int extra =
            gnutls_x509_trust_list_add_trust_file(list, extraCaFile.c_str(), nullptr, GNUTLS_X509_FMT_PEM, 0, 0);
        // Not fatal: the database is still returned with the system's authorities, so a non-null
        // result can come with a reason in *why.
        if (extra <= 0)
            *why = "cannot read the CA file " + extraCaFile;
    }
    auto* db = self(g_object_new(wavlet_trust_database_get_type(), nullptr));
    // Ownership passes to the object, whose finalize frees the list from here on.
    db->list = list;
    return G_TLS_DATABASE(db);
}

} // namespace wavlet
