// The TLS identity: openssl as the judge of the built-in one, files named by the setting in a
// temporary folder.

#include <sonaveracpp/Certificate.h>

#include "LogLinesCapture.h"

#include <sonaveracpp/Tracer.h>

#include <gtest/gtest.h>

#include <gio/gio.h>
#include <glib.h>
#include <glib/gstdio.h>

#include <string>
#include <thread>
#include <vector>

using namespace Morvex::Tools;
using LogLinesTesting::LogLinesCapture;

namespace
{

struct ToolRun {
    int status = -1;
    std::string output;
};

ToolRun run(const std::vector<std::string> &arguments)
{
    std::vector<char *> argv;
    for (const std::string &argument : arguments) {
        argv.push_back(const_cast<char *>(argument.c_str()));
    }
    argv.push_back(nullptr);
    char *out = nullptr;
    char *err = nullptr;
    int wait = 0;
    GError *error = nullptr;
    ToolRun result;
    if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err, &wait,
                      &error)) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return result;
    }
    result.status = g_spawn_check_wait_status(wait, nullptr) ? 0 : 1;
    result.output = std::string(out ? out : "") + (err ? err : "");
    g_free(out);
    g_free(err);
    return result;
}

// A PEM block written on one line, as openssl wants it: 64 characters a line.
std::string wrapBlock(const std::string &oneLine)
{
    const size_t bodyStart = oneLine.find("-----", 5) + 5;
    const size_t bodyEnd = oneLine.find("-----END");
    std::string text = oneLine.substr(0, bodyStart) + "\n";
    for (size_t i = bodyStart; i < bodyEnd; i += 64) {
        text += oneLine.substr(i, std::min<size_t>(64, bodyEnd - i)) + "\n";
    }
    return text + oneLine.substr(bodyEnd) + "\n";
}

std::string certificatePem(GTlsCertificate *certificate)
{
    char *pem = nullptr;
    g_object_get(certificate, "certificate-pem", &pem, nullptr);
    std::string text(pem ? pem : "");
    g_free(pem);
    return text;
}

class CertificateTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = g_dir_make_tmp("certificate-XXXXXX", nullptr);
        ASSERT_NE(m_dir, nullptr);
        // Never the host's own identity file.
        Certificate::setIdentityFile(path("absent.pem").c_str());
    }
    void TearDown() override
    {
        Certificate::setIdentityFile(nullptr);
        run({"rm", "-rf", m_dir});
        g_free(m_dir);
    }
    std::string path(const char *name) const { return std::string(m_dir) + "/" + name; }
    void write(const char *name, const std::string &text) const
    {
        ASSERT_TRUE(g_file_set_contents(path(name).c_str(), text.c_str(), -1, nullptr));
    }

    char *m_dir = nullptr;
};

} // namespace

TEST_F(CertificateTest, OpensslAcceptsTheBuiltInIdentity)
{
    const std::string pem = c_pem;
    EXPECT_EQ(pem.find('\n'), std::string::npos);
    const size_t keyStart = pem.find("-----BEGIN PRIVATE KEY-----");
    ASSERT_NE(keyStart, std::string::npos) << "the key is not in PKCS #8 form";
    ASSERT_EQ(pem.rfind("-----BEGIN CERTIFICATE-----", 0), 0u);
    // One certificate block, then directly the key block.
    ASSERT_EQ(pem.substr(keyStart - 25, 25), "-----END CERTIFICATE-----");
    write("certificate.pem", wrapBlock(pem.substr(0, keyStart)));
    write("key.pem", wrapBlock(pem.substr(keyStart)));

    const ToolRun text = run({"openssl", "x509", "-noout", "-text", "-in", path("certificate.pem")});
    ASSERT_EQ(text.status, 0) << text.output;
    EXPECT_NE(text.output.find("Public-Key: (4096 bit)"), std::string::npos) << text.output;
    const ToolRun check = run({"openssl", "pkey", "-check", "-noout", "-in", path("key.pem")});
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_NE(check.output.find("Key is valid"), std::string::npos) << check.output;
    // Self-signed: the certificate verifies against itself.
    const ToolRun verify =
        run({"openssl", "verify", "-CAfile", path("certificate.pem"), "-check_ss_sig", path("certificate.pem")});
    EXPECT_EQ(verify.status, 0) << verify.output;
    // The key belongs to the certificate.
    const ToolRun certificateKey = run({"openssl", "x509", "-noout", "-pubkey", "-in", path("certificate.pem")});
    const ToolRun key = run({"openssl", "pkey", "-pubout", "-in", path("key.pem")});
    EXPECT_EQ(certificateKey.output, key.output);
}

TEST_F(CertificateTest, GetReturnsOneProcessWideObject)
{
    CPointer<GTlsCertificate> first = Certificate::get();
    CPointer<GTlsCertificate> second = Certificate::get();
    ASSERT_TRUE(first);
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(certificatePem(first.get()),
              wrapBlock(std::string(c_pem).substr(0, std::string(c_pem).find("-----BEGIN PRIVATE"))));
    // The private key came along.
    char *keyPem = nullptr;
    g_object_get(first.get(), "private-key-pem", &keyPem, nullptr);
    EXPECT_NE(keyPem, nullptr);
    g_free(keyPem);

    std::vector<GTlsCertificate *> seen(4, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] { seen[i] = Certificate::get().get(); });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    for (GTlsCertificate *certificate : seen) {
        EXPECT_EQ(certificate, first.get());
    }
}

TEST_F(CertificateTest, FileNamedByTheSettingReplacesTheBuiltInIdentity)
{
    EXPECT_STREQ(Certificate::getIdentityFile(), path("absent.pem").c_str());
    CPointer<GTlsCertificate> builtIn = Certificate::get();
    ASSERT_TRUE(builtIn);

    const ToolRun made = run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                              "/CN=own-device", "-keyout", path("own-key.pem"), "-out", path("own-certificate.pem")});
    ASSERT_EQ(made.status, 0) << made.output;
    gchar *certificateText = nullptr;
    gchar *keyText = nullptr;
    ASSERT_TRUE(g_file_get_contents(path("own-certificate.pem").c_str(), &certificateText, nullptr, nullptr));
    ASSERT_TRUE(g_file_get_contents(path("own-key.pem").c_str(), &keyText, nullptr, nullptr));
    write("own.pem", std::string(certificateText) + keyText);
    const std::string ownCertificate = certificateText;
    g_free(certificateText);
    g_free(keyText);

    Certificate::setIdentityFile(path("own.pem").c_str());
    EXPECT_STREQ(Certificate::getIdentityFile(), path("own.pem").c_str());
    CPointer<GTlsCertificate> own = Certificate::get();
    ASSERT_TRUE(own);
    EXPECT_NE(own.get(), builtIn.get());
    EXPECT_EQ(own.get(), Certificate::get().get());
    EXPECT_EQ(certificatePem(own.get()), ownCertificate);
    // What was handed out before stays usable.
    EXPECT_FALSE(certificatePem(builtIn.get()).empty());

    // A file that holds no identity gives none, with the error logged.
    std::vector<std::string> logged;
    {
        LogLinesCapture log;
        write("broken.pem", "-----BEGIN CERTIFICATE-----not base64-----END CERTIFICATE-----");
        Certificate::setIdentityFile(path("broken.pem").c_str());
        EXPECT_FALSE(Certificate::get());
        logged = log.lines();
    }
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].rfind("warning GError Certificate: ", 0), 0u) << logged[0];

    // Back to the default path.
    Certificate::setIdentityFile(nullptr);
    EXPECT_STREQ(Certificate::getIdentityFile(), Certificate::c_defaultIdentityFile);
}
