/*
 * Tests the secret generator in two ways. Random secrets must be 32 bytes in base64, and each call
 * must give a new one. Derived secrets must equal the SHA-256 digest, in base64, of the derivation
 * constant followed by the ethernet address, "|", the wifi address and "|", as the openssl command
 * line computes it. An empty address must be replaced by a dummy address and logged as an error.
 * Every test captures log output down to the trace level and checks that nothing is logged, or
 * only the expected error lines.
 */
#include <sonaveracpp/DeviceSecretGenerator.h>

#include "LogLinesCapture.h"

#include <sonaveracpp/Tracer.h>

#include <gtest/gtest.h>

#include <glib.h>
#include <glib/gstdio.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace Morvex::Tools;
using LogLinesTesting::LogLinesCapture;

namespace
{

// What openssl makes of the same bytes: the peer computation of the derived secret.
std::string opensslSecret(const std::string &input)
{
    // The XXXXXX suffix is required by g_mkstemp, which replaces it in place with a unique name,
    // so the later g_remove deletes the right file.
    char path[] = "/tmp/device-secret-XXXXXX";
    const int fd = g_mkstemp(path);
    // EXPECT rather than ASSERT because this helper returns a string; a failure is recorded and
    // the helper still returns, with an empty or wrong result that then fails the comparison.
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(fd);
    // The 32-byte binary digest goes through base64, giving 44 characters plus the newline that
    // base64 appends, which is stripped below.
    const std::string command = std::string("openssl dgst -sha256 -binary < ") + path + " | base64";
    FILE *pipe = popen(command.c_str(), "r");
    char buffer[256] = {};
    // When popen fails, n stays 0 and the helper returns an empty string, which can never equal a
    // 44-character secret.
    const size_t n = pipe ? fread(buffer, 1, sizeof buffer - 1, pipe) : 0;
    if (pipe)
        pclose(pipe);
    g_remove(path);
    std::string result(buffer, n);
    while (!result.empty() && result.back() == '\n')
        result.pop_back();
    return result;
}

// Each test gets a fresh fixture and so a fresh capture; the log checks see only that test's
// lines.
class DeviceSecretGeneratorTest : public ::testing::Test
{
protected:
    // Every entry is taken, the lowest levels too: the secret must be in none.
    LogLinesCapture m_log{Tracer::Trace};
};

} // namespace

TEST_F(DeviceSecretGeneratorTest, RandomSecretsAre32BytesInBase64)
{
    DeviceSecretGenerator generator;
    const std::string first = generator.generateSecret();
    const std::string second = generator.generateSecret();
    // 32 bytes make 11 base64 groups of 4 characters, 44 in all. The last group carries only 2
    // bytes, so it ends in exactly one '='.
    EXPECT_EQ(first.size(), 44u);
    EXPECT_EQ(first.back(), '=');
    EXPECT_NE(first, second);
    // Decoding the 44 characters back must give exactly the 32 random bytes.
    EXPECT_EQ(String::base64Decode(first).size(), 32u);
    EXPECT_TRUE(m_log.lines().empty());
}

TEST_F(DeviceSecretGeneratorTest, DerivedSecretMatchesOpenssl)
{
    const std::string constant = DeviceSecretGenerator::getDefaultDerivationConstant();
    ASSERT_EQ(constant.size(), 32u);
    const std::string ethernet = "00:0c:29:aa:bb:01";
    const std::string wifi = "00:0c:29:aa:bb:02";
    DeviceSecretGenerator generator;
    const std::string secret = generator.generateNonVolatileSecret(ethernet, wifi);
    // The digest input is the constant, the ethernet address, "|", the wifi address and "|", with
    // the trailing separator included.
    EXPECT_EQ(secret, opensslSecret(constant + ethernet + "|" + wifi + "|"));
    EXPECT_EQ(secret.size(), 44u);
    // The same every time; the order of the addresses matters.
    EXPECT_EQ(std::string(generator.generateNonVolatileSecret(ethernet, wifi)), secret);
    // Swapping the addresses changes the bytes that are hashed, so the result must differ.
    EXPECT_NE(std::string(generator.generateNonVolatileSecret(wifi, ethernet)), secret);

    // A build or a test may derive with a constant of its own.
    const std::string other(32, '\x11');
    // A generator built with its own 32-byte constant derives from that constant instead of the
    // default.
    DeviceSecretGenerator custom(other);
    EXPECT_EQ(std::string(custom.generateNonVolatileSecret(ethernet, wifi)),
              opensslSecret(other + ethernet + "|" + wifi + "|"));
    EXPECT_NE(std::string(custom.generateNonVolatileSecret(ethernet, wifi)), secret);
    EXPECT_TRUE(m_log.lines().empty());
}

TEST_F(DeviceSecretGeneratorTest, DerivedSecretOfTwoFixedAddressesStaysTheSame)
{
    // Devices keep their secret across builds: computed once with the openssl command line from
    // the default constant, 00:0c:29:aa:bb:01, "|", 00:0c:29:aa:bb:02 and "|".
    std::string hex;
    // Hex-encodes each byte, high nibble first; for example, a byte of 200 (0xc8) gives "c8".
    for (unsigned char byte : std::string(DeviceSecretGenerator::getDefaultDerivationConstant())) {
        hex += "0123456789abcdef"[byte >> 4];
        hex += "0123456789abcdef"[byte & 15];
    }
    // The expected secret below holds only for the default constant, so any other build skips this
    // test rather than failing it.
    if (hex != "9f3c1a7e52d84b06e1a97c3d5f20b8e46c7d19a3b5e0f28d4a6c91e7b3d05f82") {
        GTEST_SKIP() << "built with a derivation constant of its own";
    }
    DeviceSecretGenerator generator;
    EXPECT_EQ(std::string(generator.generateNonVolatileSecret("00:0c:29:aa:bb:01", "00:0c:29:aa:bb:02")),
              "nUbSufxE+NcvBahZENTRCtniL5UU1CEXxw17A4uKb6o=");
    EXPECT_TRUE(m_log.lines().empty());
}

TEST_F(DeviceSecretGeneratorTest, MissingAddressesAreReplacedByDummies)
{
    DeviceSecretGenerator generator;
    const std::string wifi = "00:0c:29:aa:bb:02";
    // An empty ethernet address derives the same secret as the dummy ethernet address and logs
    // exactly one error line.
    EXPECT_EQ(std::string(generator.generateNonVolatileSecret("", wifi)),
              std::string(generator.generateNonVolatileSecret(DeviceSecretGenerator::c_dummyEthernetAddress, wifi)));
    ASSERT_EQ(m_log.lines().size(), 1u);
    EXPECT_EQ(m_log.lines()[0],
              "error DeviceSecretGenerator: unable to determine ethernet hardware address, using dummy");

    // Clears the capture so that only the lines from the next call are counted.
    m_log.clear();
    // With both addresses empty, two errors are logged: the ethernet one first, then the wifi one.
    // The second call, with the dummies passed explicitly, logs nothing.
    const std::string both = generator.generateNonVolatileSecret("", "");
    EXPECT_EQ(both, std::string(generator.generateNonVolatileSecret(DeviceSecretGenerator::c_dummyEthernetAddress,
                                                                    DeviceSecretGenerator::c_dummyWifiAddress)));
    EXPECT_EQ(m_log.lines().size(), 2u);
    EXPECT_EQ(m_log.lines()[1], "error DeviceSecretGenerator: unable to determine wifi hardware address, using dummy");
    EXPECT_STRNE(DeviceSecretGenerator::c_dummyEthernetAddress, DeviceSecretGenerator::c_dummyWifiAddress);
    // 17 characters is the length of a colon-separated six-byte address such as 00:0c:29:aa:bb:02.
    EXPECT_EQ(std::string(DeviceSecretGenerator::c_dummyEthernetAddress).size(), 17u);
}
