// SPDX-License-Identifier: GPL-3.0-or-later
// The one certificate store of each process against certificates openssl makes for the
// test (tests/fixtures/make_certificates.sh): what it accepts, and each reason it refuses.
#include "tls/TrustDatabase.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace wavlet
{
namespace
{

// Checks which server certificates a trust database accepts, and with which flags it refuses the
// others. The certificates are made once for the suite in a temporary folder, and SetUp fails each
// test if that did not work. A test builds a database with newTrustDatabase, passes it to verify()
// with a certificate file and a host name, and compares the flags that come back. The tests own
// their databases and release them at the end.
class Certificates : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        // A writable array, because mkdtemp replaces the X's in place.
        char pattern[] = "/tmp/wavlet-trust-XXXXXX";
        dir_ = mkdtemp(pattern);
        const std::string command = std::string("sh ") + WAVLET_MAKE_CERTIFICATES + " " + dir_;
        // Only noted here; SetUp turns a failure into a message in each test.
        made_ = std::system(command.c_str()) == 0;
    }
    static void TearDownTestSuite()
    {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    static std::string path(const std::string& name) { return dir_ + "/" + name + ".pem"; }

    void SetUp() override { ASSERT_TRUE(made_) << "openssl could not make the certificates"; }

    // Static, since the suite's set-up runs before any fixture object exists.
    static inline std::string dir_;
    static inline bool made_ = false;
};

// Checks the file's certificate as a server's for the given host; 0 means accepted, otherwise each
// flag set is a reason for refusal.
GTlsCertificateFlags verify(GTlsDatabase* db, const std::string& certificate, const char* host)
{
    GError* error = nullptr;
    GTlsCertificate* chain = g_tls_certificate_new_from_file(certificate.c_str(), &error);
    EXPECT_NE(chain, nullptr) << (error ? error->message : "");
    // The expectation above has already failed the test, so this value cannot pass for a real
    // refusal where a case expects the same flag.
    if (!chain)
        return G_TLS_CERTIFICATE_GENERIC_ERROR;
    GSocketConnectable* identity = g_network_address_new(host, 443);
    const GTlsCertificateFlags flags =
        g_tls_database_verify_chain(db, chain, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity, nullptr,
                                    G_TLS_DATABASE_VERIFY_NONE, nullptr, &error);
    g_object_unref(identity);
    g_object_unref(chain);
    // A refusal shows in the flags; the error is only freed, never reported.
    if (error)
        g_error_free(error);
    return flags;
}

TEST_F(Certificates, AServerCertificateOfATrustedAuthorityPassesForItsNamesOnly)
{
    std::string why;
    GTlsDatabase* trusting = newTrustDatabase(path("ca"), &why);
    ASSERT_NE(trusting, nullptr) << why;
    EXPECT_EQ(why, "");
    // The counterpart without the test's authority: the same server certificate that passes above
    // must be unknown here.
    GTlsDatabase* systemOnly = newTrustDatabase("", &why);
    ASSERT_NE(systemOnly, nullptr) << why;

    const struct
    {
        const char* name;
        GTlsDatabase* db;
        const char* certificate;
        const char* host;
        // Plain unsigned, so that one case can expect several flags joined together.
        unsigned expected;
    } cases[] = {
        {"its host name", trusting, "server", "radio.localhost", 0},
        {"its address", trusting, "server", "127.0.0.1", 0},
        {"another host", trusting, "server", "www.dr.dk", G_TLS_CERTIFICATE_BAD_IDENTITY},
        {"its authority not trusted", systemOnly, "server", "radio.localhost", G_TLS_CERTIFICATE_UNKNOWN_CA},
        {"an authority nobody trusts", trusting, "stranger", "radio.localhost", G_TLS_CERTIFICATE_UNKNOWN_CA},
        {"made for clients, not servers", trusting, "client", "radio.localhost", G_TLS_CERTIFICATE_GENERIC_ERROR},
        {"through an intermediate", trusting, "chained", "radio.localhost", 0},
        {"the intermediate missing", trusting, "leaf", "radio.localhost", G_TLS_CERTIFICATE_UNKNOWN_CA},
        {"an empty host name", trusting, "server", "", G_TLS_CERTIFICATE_BAD_IDENTITY},
        {"an empty host name, its authority not trusted", systemOnly, "server", "",
         G_TLS_CERTIFICATE_UNKNOWN_CA | G_TLS_CERTIFICATE_BAD_IDENTITY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Compared for equality, so an extra reason fails as well as a missing one: the last case
        // needs both the unknown authority and the wrong identity.
        EXPECT_EQ(unsigned(verify(c.db, path(c.certificate), c.host)), c.expected);
    }
    g_object_unref(systemOnly);
    g_object_unref(trusting);
}

TEST_F(Certificates, AnUnreadableExtraFileIsSaidAndTheSystemsAuthoritiesStillServe)
{
    std::string why;
    // This file does not exist. The database is made all the same, and the problem is told only
    // through `why`.
    GTlsDatabase* db = newTrustDatabase(dir_ + "/missing.pem", &why);
    ASSERT_NE(db, nullptr);
    EXPECT_NE(why.find("missing.pem"), std::string::npos) << why;
    // The database still judges chains: the test's authority is unknown to it, and no other flag
    // is raised because the host name matches.
    EXPECT_EQ(unsigned(verify(db, path("server"), "radio.localhost")), unsigned(G_TLS_CERTIFICATE_UNKNOWN_CA));
    g_object_unref(db);
}

} // namespace
} // namespace wavlet
