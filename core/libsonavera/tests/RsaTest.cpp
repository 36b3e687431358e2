// ctest: sandbox
// The device key pair, the hybrid RSA + Blowfish format and signature checks, with the openssl
// command line as the independent peer. Key files live in the sandbox's own /var/sonavera-1.0.
#include "tools/tools_rsa.h"
#include "tools/tools_rsa_private.h"

#include "Base64TestSupport.h"
#include "LogCatcher.h"
#include "TraceTestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace TraceTesting;
using Base64TestSupport::base64;
using Base64TestSupport::unbase64;
using LogLinesTesting::LogCatcher;

namespace
{

const std::string c_keyDir = "/var/sonavera-1.0";

bool openssl(const std::vector<std::string> &arguments)
{
    std::vector<const gchar *> argv = {"openssl"};
    for (const auto &argument : arguments)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    gint status = -1;
    if (!g_spawn_sync(nullptr, const_cast<gchar **>(argv.data()), nullptr,
                      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr, nullptr,
                      nullptr, nullptr, &status, nullptr))
        return false;
    return g_spawn_check_wait_status(status, nullptr);
}

std::string hex(const std::string &data)
{
    std::string text;
    char pair[3];
    for (unsigned char c : data) {
        snprintf(pair, sizeof pair, "%02x", c);
        text += pair;
    }
    return text;
}

std::string takeString(gchar *text)
{
    std::string result = text ? text : "(null)";
    g_free(text);
    return result;
}

uint32_t readLe32(const std::string &data)
{
    return static_cast<uint32_t>(static_cast<unsigned char>(data[0])) |
           static_cast<uint32_t>(static_cast<unsigned char>(data[1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(data[2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(data[3])) << 24;
}

std::string le32(uint32_t value)
{
    return std::string({static_cast<char>(value & 0xff), static_cast<char>((value >> 8) & 0xff),
                        static_cast<char>((value >> 16) & 0xff), static_cast<char>((value >> 24) & 0xff)});
}

// A key pair made by openssl itself, in a scratch folder.
struct PeerKeys {
    std::string dir;
    std::string privatePem;
    std::string publicPem;
    std::string privateText() const { return base64(readFile(privatePem)); }
    std::string publicText() const { return base64(readFile(publicPem)); }
};

PeerKeys makePeerKeys(const std::string &name, int bits = 1024)
{
    PeerKeys keys;
    keys.dir = "/tmp/rsa-test-" + name;
    g_mkdir_with_parents(keys.dir.c_str(), 0700);
    keys.privatePem = keys.dir + "/private.pem";
    keys.publicPem = keys.dir + "/public.pem";
    EXPECT_TRUE(openssl({"genpkey", "-quiet", "-algorithm", "RSA", "-pkeyopt",
                         "rsa_keygen_bits:" + std::to_string(bits), "-out", keys.privatePem}));
    EXPECT_TRUE(openssl({"pkey", "-in", keys.privatePem, "-pubout", "-out", keys.publicPem}));
    return keys;
}

class RsaTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        REQUIRE_SANDBOX();
        removeTree(c_keyDir);
        _tools_rsa_forget_keys_for_tests();
    }
};

} // namespace

TEST_F(RsaTest, CreatedKeyPairLoadsAndRoundTrips)
{
    tools_rsa_static_init();
    tools_rsa_create_keys();
    EXPECT_EQ(readFile(c_keyDir + "/private.pem").rfind("-----BEGIN RSA PRIVATE KEY-----\n", 0), 0u);
    EXPECT_EQ(readFile(c_keyDir + "/public.pem").rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u);
    struct stat status;
    ASSERT_EQ(stat((c_keyDir + "/private.pem").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_FALSE(g_file_test((c_keyDir + "/private.pem.tmp").c_str(), G_FILE_TEST_EXISTS));
    // openssl reads the pair: 1024 bits, exponent 65537, and the public file belongs to the private one.
    ASSERT_TRUE(openssl({"rsa", "-in", c_keyDir + "/private.pem", "-noout", "-text", "-out", "/tmp/key.txt"}));
    EXPECT_NE(readFile("/tmp/key.txt").find("Private-Key: (1024 bit"), std::string::npos);
    EXPECT_NE(readFile("/tmp/key.txt").find("publicExponent: 65537"), std::string::npos);
    ASSERT_TRUE(openssl({"pkey", "-in", c_keyDir + "/private.pem", "-pubout", "-out", "/tmp/derived.pem"}));
    EXPECT_EQ(readFile("/tmp/derived.pem"), readFile(c_keyDir + "/public.pem"));

    ASSERT_TRUE(tools_rsa_load_keys());
    const std::string publicText = tools_rsa_get_public_key();
    const std::string privateText = tools_rsa_get_private_key();
    EXPECT_EQ(publicText, base64(readFile(c_keyDir + "/public.pem")));
    EXPECT_EQ(privateText, base64(readFile(c_keyDir + "/private.pem")));

    for (size_t length : {0, 7, 8, 15, 600}) {
        const std::string message(length, 'm');
        gchar *blob = tools_rsa_public_encrypt(publicText.c_str(), message.c_str());
        ASSERT_NE(blob, nullptr);
        // L = 344 (two blocks of 172), then the message and its NUL in whole 8-byte blocks.
        const std::string raw = unbase64(blob);
        EXPECT_EQ(readLe32(raw), 344u);
        EXPECT_EQ(raw.size() - 4 - 344, 8 * ((length + 1) / 8 + 1)) << length;
        EXPECT_EQ(takeString(tools_rsa_private_decrypt(privateText.c_str(), blob)), message);
        g_free(blob);
    }

    // Released and prepared again on the next use.
    tools_rsa_static_deinit();
    gchar *blob = tools_rsa_public_encrypt(publicText.c_str(), "again");
    EXPECT_EQ(takeString(tools_rsa_private_decrypt(privateText.c_str(), blob)), "again");
    g_free(blob);
}

TEST_F(RsaTest, SessionKeysDifferPerMessage)
{
    const PeerKeys keys = makePeerKeys("session");
    gchar *first = tools_rsa_public_encrypt(keys.publicText().c_str(), "same text");
    gchar *second = tools_rsa_public_encrypt(keys.publicText().c_str(), "same text");
    ASSERT_TRUE(first && second);
    EXPECT_STRNE(first, second);
    g_free(first);
    g_free(second);
}

TEST_F(RsaTest, LoadKeysChecksThatThePairFits)
{
    // The cache lives for the process, so every state is tried in a fresh child.
    auto loadInChild = [] {
        return runInChild([] {
            LogCatcher log("Sonavera:Tools");
            const bool loaded = tools_rsa_load_keys();
            printf("%s%s", loaded ? "loaded" : "refused",
                   log.saw("tools_rsa_load_keys: keys don't fit together") ? " warned" : "");
            return 0;
        });
    };
    EXPECT_EQ(loadInChild().output, "refused"); // no files

    writeFile(c_keyDir + "/public.pem", std::string(31, 'p'));
    writeFile(c_keyDir + "/private.pem", std::string(31, 'q'));
    EXPECT_EQ(loadInChild().output, "refused"); // too short to be keys

    const PeerKeys other = makePeerKeys("other");
    tools_rsa_create_keys();
    const std::string ownPublic = readFile(c_keyDir + "/public.pem");
    writeFile(c_keyDir + "/public.pem", readFile(other.publicPem));
    EXPECT_EQ(loadInChild().output, "refused warned");

    writeFile(c_keyDir + "/public.pem", ownPublic);
    EXPECT_EQ(loadInChild().output, "loaded");
    // openssl's PKCS #8 private key file is read as well.
    writeFile(c_keyDir + "/public.pem", readFile(other.publicPem));
    writeFile(c_keyDir + "/private.pem", readFile(other.privatePem));
    EXPECT_EQ(loadInChild().output, "loaded");
}

TEST_F(RsaTest, OpensslDecryptsWhatTheLibraryEncrypts)
{
    const PeerKeys keys = makePeerKeys("peer-decrypts");
    const std::string message = "<Preferences><Zone name=\"Kitchen\"/></Preferences>";
    gchar *blob = tools_rsa_public_encrypt(keys.publicText().c_str(), message.c_str());
    ASSERT_NE(blob, nullptr);
    const std::string raw = unbase64(takeString(blob));
    const uint32_t keyTextLength = readLe32(raw);
    ASSERT_EQ(keyTextLength, 344u);
    const std::string keyText = raw.substr(4, keyTextLength);

    std::string sessionKey;
    for (size_t at = 0; at < keyText.size(); at += 172) {
        writeFile(keys.dir + "/block", unbase64(keyText.substr(at, 172)));
        ASSERT_TRUE(openssl({"pkeyutl", "-decrypt", "-inkey", keys.privatePem, "-pkeyopt", "rsa_padding_mode:pkcs1",
                             "-in", keys.dir + "/block", "-out", keys.dir + "/plain"}));
        sessionKey += readFile(keys.dir + "/plain");
    }
    ASSERT_EQ(sessionKey.size(), 128u);

    writeFile(keys.dir + "/cipher", raw.substr(4 + keyTextLength));
    ASSERT_TRUE(openssl({"enc", "-d", "-bf-cbc", "-provider", "legacy", "-provider", "default", "-K",
                         hex(sessionKey.substr(0, 16)), "-iv", hex(sessionKey.substr(0, 8)), "-in",
                         keys.dir + "/cipher", "-out", keys.dir + "/message"}));
    EXPECT_EQ(readFile(keys.dir + "/message"), message + std::string(1, '\0'));
}

namespace
{

// A blob made by openssl alone: the session key in two PKCS #1 blocks, the text in Blowfish-CBC.
std::string opensslBlob(const PeerKeys &keys, const std::string &plain)
{
    std::string sessionKey;
    for (int i = 0; i < 128; ++i)
        sessionKey += static_cast<char>(g_random_int_range(0, 256));
    std::string keyText;
    for (size_t at = 0; at < sessionKey.size(); at += 117) {
        writeFile(keys.dir + "/piece", sessionKey.substr(at, 117));
        EXPECT_TRUE(openssl({"pkeyutl", "-encrypt", "-pubin", "-inkey", keys.publicPem, "-pkeyopt",
                             "rsa_padding_mode:pkcs1", "-in", keys.dir + "/piece", "-out", keys.dir + "/block"}));
        keyText += base64(readFile(keys.dir + "/block"));
    }
    writeFile(keys.dir + "/plain", plain);
    EXPECT_TRUE(
        openssl({"enc", "-bf-cbc", "-provider", "legacy", "-provider", "default", "-K", hex(sessionKey.substr(0, 16)),
                 "-iv", hex(sessionKey.substr(0, 8)), "-in", keys.dir + "/plain", "-out", keys.dir + "/cipher"}));
    return le32(static_cast<uint32_t>(keyText.size())) + keyText + readFile(keys.dir + "/cipher");
}

} // namespace

TEST_F(RsaTest, LibraryDecryptsWhatOpensslEncrypts)
{
    const PeerKeys keys = makePeerKeys("library-decrypts");
    const std::string withNul = std::string("household preferences") + std::string(1, '\0');
    EXPECT_EQ(
        takeString(tools_rsa_private_decrypt(keys.privateText().c_str(), base64(opensslBlob(keys, withNul)).c_str())),
        "household preferences");
    // Without the NUL byte the library adds one, so the result is always text.
    EXPECT_EQ(
        takeString(tools_rsa_private_decrypt(keys.privateText().c_str(), base64(opensslBlob(keys, "abc")).c_str())),
        "abc");
}

TEST_F(RsaTest, MalformedBlobsFailCleanly)
{
    const PeerKeys keys = makePeerKeys("malformed");
    const PeerKeys other = makePeerKeys("malformed-other");
    const std::string good = opensslBlob(keys, std::string("a message of some length") + std::string(1, '\0'));
    const std::string keyText = good.substr(4, 344);
    gchar *shortKeyText =
        tools_rsa_public_encrypt_binary(keys.publicText().c_str(), reinterpret_cast<const guint8 *>("8 bytes!"), 8);
    ASSERT_NE(shortKeyText, nullptr);
    const std::string shortSession = le32(172) + takeString(shortKeyText) + std::string(16, 'c');

    struct Case {
        const char *what;
        std::string blob;
        std::string privateText;
        const char *warning;
    } cases[] = {
        {"two bytes", "ab", keys.privateText(), "Crypted Message has wrong format: Could not read keyLen."},
        {"key length 1025", le32(1025) + std::string(1100, 'x'), keys.privateText(),
         "Crypted Message has wrong format: keyLen > 1024"},
        {"cut inside the key", good.substr(0, 100), keys.privateText(),
         "Crypted Message has wrong format: Could not read key."},
        {"ends after the key", good.substr(0, 4 + 344), keys.privateText(),
         "Crypted Message has wrong format: Could not read msg len."},
        {"other pair", good, other.privateText(), "Could not decrypt message. The keys might not fit together."},
        {"key text not whole blocks", le32(100) + keyText.substr(0, 100) + good.substr(4 + 344), keys.privateText(),
         "Could not decrypt message. The keys might not fit together."},
        {"short session key", shortSession, keys.privateText(),
         "Could not decrypt message. The keys might not fit together."},
        {"cipher text cut", good.substr(0, good.size() - 1), keys.privateText(),
         "Could not decrypt message. The encrypted message is truncated or damaged."},
    };
    for (const auto &c : cases) {
        LogCatcher log("Sonavera:Tools");
        gchar *plain = tools_rsa_private_decrypt(c.privateText.c_str(), base64(c.blob).c_str());
        EXPECT_EQ(plain, nullptr) << c.what;
        g_free(plain);
        EXPECT_TRUE(log.saw(c.warning)) << c.what << ": " << (log.messages().empty() ? "" : log.messages()[0]);
    }
}

TEST_F(RsaTest, BlockTexts)
{
    const PeerKeys keys = makePeerKeys("blocks");
    std::string data;
    for (int i = 0; i < 300; ++i)
        data += static_cast<char>(i * 7);
    const auto *bytes = reinterpret_cast<const guint8 *>(data.data());

    const std::string one = takeString(tools_rsa_public_encrypt_binary(keys.publicText().c_str(), bytes, 117));
    EXPECT_EQ(one.size(), 172u);
    EXPECT_EQ(one.back(), '=');
    const std::string two = takeString(tools_rsa_public_encrypt_binary(keys.publicText().c_str(), bytes, 118));
    EXPECT_EQ(two.size(), 344u);
    EXPECT_EQ(takeString(tools_rsa_public_encrypt_binary(keys.publicText().c_str(), bytes, 0)), "");
    EXPECT_EQ(tools_rsa_public_encrypt_binary(keys.publicText().c_str(), nullptr, 5), nullptr);

    const std::string three = takeString(tools_rsa_public_encrypt_binary(keys.publicText().c_str(), bytes, 300));
    ASSERT_EQ(three.size(), 3 * 172u);
    GByteArray *plain = tools_rsa_private_decrypt_binary(keys.privateText().c_str(), three.c_str());
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(plain->data), plain->len), data);
    g_byte_array_unref(plain);

    // One bad block spoils the whole text: no partial result.
    std::string damaged = three;
    damaged.replace(172, 172, one);
    damaged[172 + 10] = damaged[172 + 10] == 'A' ? 'B' : 'A';
    EXPECT_EQ(tools_rsa_private_decrypt_binary(keys.privateText().c_str(), damaged.c_str()), nullptr);
    EXPECT_EQ(tools_rsa_private_decrypt_binary(keys.privateText().c_str(), three.substr(0, 300).c_str()), nullptr);

    GByteArray *empty = tools_rsa_private_decrypt_binary(keys.privateText().c_str(), "");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->len, 0u);
    g_byte_array_unref(empty);
}

TEST_F(RsaTest, ArgumentChecks)
{
    const PeerKeys keys = makePeerKeys("arguments");
    const std::string shortKey(31, 'K');
    struct Case {
        std::function<gpointer()> call;
        const char *critical;
    } cases[] = {
        {[&] { return gpointer(tools_rsa_public_encrypt(shortKey.c_str(), "x")); }, "strlen(keyBase64) >= 32"},
        {[&] { return gpointer(tools_rsa_public_encrypt(nullptr, "x")); }, "keyBase64 != NULL"},
        {[&] { return gpointer(tools_rsa_public_encrypt(keys.publicText().c_str(), nullptr)); }, "message != NULL"},
        {[&] { return gpointer(tools_rsa_private_decrypt(keys.privateText().c_str(), nullptr)); },
         "messageBase64 != NULL"},
        {[&] { return gpointer(tools_rsa_private_decrypt_binary(shortKey.c_str(), "")); }, "strlen(keyBase64) >= 32"},
    };
    for (const auto &c : cases) {
        LogCatcher log("Sonavera:Tools");
        EXPECT_EQ(c.call(), nullptr);
        EXPECT_TRUE(log.saw(c.critical)) << c.critical;
    }
    // A key text that does not read: no result and no message of its own.
    LogCatcher log("Sonavera:Tools");
    EXPECT_EQ(tools_rsa_public_encrypt(std::string(40, 'A').c_str(), "x"), nullptr);
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(RsaTest, SignaturesVerifyOnlyForTheirDataAndKey)
{
    const PeerKeys signer = makePeerKeys("signer", 2048);
    const PeerKeys stranger = makePeerKeys("stranger", 2048);
    const std::string data = "update image contents\n" + std::string(5000, 'i');
    writeFile(signer.dir + "/data", data);
    ASSERT_TRUE(
        openssl({"dgst", "-sha256", "-sign", signer.privatePem, "-out", signer.dir + "/sig", signer.dir + "/data"}));
    const std::string signature = readFile(signer.dir + "/sig");
    const std::string publicPem = readFile(signer.publicPem);

    auto verify = [](const std::string &d, const std::string &s, const std::string &key) {
        return sonavera_rsa_verify_with_pubkey(reinterpret_cast<const guint8 *>(d.data()), d.size(),
                                               reinterpret_cast<const guint8 *>(s.data()), s.size(), key.c_str());
    };
    std::string flippedData = data;
    flippedData[100] ^= 1;
    std::string flippedSignature = signature;
    flippedSignature[10] ^= 1;
    EXPECT_TRUE(verify(data, signature, publicPem));
    EXPECT_FALSE(verify(flippedData, signature, publicPem));
    EXPECT_FALSE(verify(data, flippedSignature, publicPem));
    EXPECT_FALSE(verify(data, signature, readFile(stranger.publicPem)));
    EXPECT_FALSE(verify(data, signature, "-----BEGIN PUBLIC KEY-----\ngarbage\n-----END PUBLIC KEY-----\n"));

    // The update key: built in, unless the setting names a file that holds another.
    auto verifyUpdate = [&] {
        return sonavera_rsa_verify(reinterpret_cast<const guint8 *>(data.data()), data.size(),
                                   reinterpret_cast<const guint8 *>(signature.data()), signature.size());
    };
    EXPECT_STREQ(sonavera_rsa_get_update_key_file(), "/etc/sonavera/update-signing-key.pem");
    removeTree("/etc/sonavera/update-signing-key.pem");
    EXPECT_FALSE(verifyUpdate());
    sonavera_rsa_set_update_key_file(signer.publicPem.c_str());
    EXPECT_TRUE(verifyUpdate());
    sonavera_rsa_set_update_key_file(nullptr);
    writeFile("/etc/sonavera/update-signing-key.pem", publicPem);
    EXPECT_TRUE(verifyUpdate());
    removeTree("/etc/sonavera/update-signing-key.pem");
    EXPECT_FALSE(verifyUpdate());

    // The built-in key is a 4096-bit RSA public key that openssl reads.
    EXPECT_EQ(strlen(sonavera_rsa_get_builtin_update_key()), 800u);
    writeFile("/tmp/builtin.pem", sonavera_rsa_get_builtin_update_key());
    ASSERT_TRUE(openssl({"pkey", "-pubin", "-in", "/tmp/builtin.pem", "-noout", "-text", "-out", "/tmp/builtin.txt"}));
    EXPECT_NE(readFile("/tmp/builtin.txt").find("Public-Key: (4096 bit)"), std::string::npos);
}

TEST_F(RsaTest, VerifyOnAnotherThreadIsIndependentOfTheLibrarySetUp)
{
    // Update images are verified on a worker thread while the main thread may set the library up
    // or release it.
    const PeerKeys signer = makePeerKeys("signer", 2048);
    const std::string data = "image";
    writeFile(signer.dir + "/data", data);
    ASSERT_TRUE(
        openssl({"dgst", "-sha256", "-sign", signer.privatePem, "-out", signer.dir + "/sig", signer.dir + "/data"}));
    const std::string signature = readFile(signer.dir + "/sig");
    const std::string publicPem = readFile(signer.publicPem);

    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::thread verifier([&] {
        for (int i = 0; i < 200; ++i) {
            if (!sonavera_rsa_verify_with_pubkey(reinterpret_cast<const guint8 *>(data.data()), data.size(),
                                                 reinterpret_cast<const guint8 *>(signature.data()), signature.size(),
                                                 publicPem.c_str()))
                ++failures;
        }
        stop = true;
    });
    while (!stop) {
        tools_rsa_static_init();
        tools_rsa_static_deinit();
    }
    verifier.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST_F(RsaTest, KeyCreationNeverWritesThroughPlantedFiles)
{
    g_mkdir_with_parents(c_keyDir.c_str(), 0755);
    writeFile("/tmp/victim-private", "untouched");
    writeFile("/tmp/victim-public", "untouched");
    ASSERT_EQ(symlink("/tmp/victim-private", (c_keyDir + "/private.pem.tmp").c_str()), 0);
    ASSERT_EQ(symlink("/tmp/victim-public", (c_keyDir + "/public.pem.tmp").c_str()), 0);
    tools_rsa_create_keys();
    EXPECT_EQ(readFile("/tmp/victim-private"), "untouched");
    EXPECT_EQ(readFile("/tmp/victim-public"), "untouched");

    // A stale, readable temporary file does not lend its mode to the new private key.
    writeFile(c_keyDir + "/private.pem.tmp", "stale", 0644);
    tools_rsa_create_keys();
    struct stat status;
    ASSERT_EQ(stat((c_keyDir + "/private.pem").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(readFile(c_keyDir + "/private.pem").rfind("-----BEGIN RSA PRIVATE KEY-----", 0), 0u);
}

TEST_F(RsaTest, EightThreadsEncryptDecryptAndCreateKeysAtOnce)
{
    // The shared libcrypto context is made by whichever thread comes first and may be released
    // by another meanwhile: neither may pull it from under an operation.
    tools_rsa_create_keys();
    ASSERT_TRUE(tools_rsa_load_keys());
    const std::string publicText = tools_rsa_get_public_key();
    const std::string privateText = tools_rsa_get_private_key();
    tools_rsa_static_deinit();

    std::atomic<int> failures{0};
    std::atomic<int> running{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            ++running;
            while (running < 8) {
            }
            for (int i = 0; i < 20; ++i) {
                if (t == 0) {
                    tools_rsa_create_keys();
                } else if (t == 1) {
                    tools_rsa_static_deinit();
                    gchar *blocks = tools_rsa_public_encrypt_binary(publicText.c_str(),
                                                                    reinterpret_cast<const guint8 *>("binary"), 6);
                    GByteArray *plain =
                        blocks ? tools_rsa_private_decrypt_binary(privateText.c_str(), blocks) : nullptr;
                    if (!plain || std::string(reinterpret_cast<char *>(plain->data), plain->len) != "binary")
                        ++failures;
                    if (plain)
                        g_byte_array_unref(plain);
                    g_free(blocks);
                } else {
                    const std::string message = "thread " + std::to_string(t) + " message " + std::to_string(i);
                    gchar *blob = tools_rsa_public_encrypt(publicText.c_str(), message.c_str());
                    if (!blob || takeString(tools_rsa_private_decrypt(privateText.c_str(), blob)) != message)
                        ++failures;
                    g_free(blob);
                }
            }
        });
    }
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    // The pair written last is whole.
    _tools_rsa_forget_keys_for_tests();
    EXPECT_TRUE(tools_rsa_load_keys());
}
