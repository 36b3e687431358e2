// ctest: sandbox
// Runs in the sandbox: it writes the network interfaces' address files under /sys/class/net.
#include <sonaveracpp/Hardware.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using Morvex::Tools::Hardware;

namespace
{

bool inSandbox()
{
    return std::getenv("SANDBOX_DIR") != nullptr;
}

void writeAddress(const std::string &interface, const std::string &content)
{
    std::string dir = "/sys/class/net/" + interface;
    ::mkdir(dir.c_str(), 0755);
    std::ofstream(dir + "/address") << content;
}

// Asks a fresh process (the type is detected once per process) about the device under the given
// virtualised hardware type.
std::string identityUnder(const char *type)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("SONAVERA_VIRTUALISED_HARDWARE_ID", type, 1);
        int code =
            (Hardware::isPxa300() ? 4 : 0) | (Hardware::isQ240() ? 2 : 0) | (Hardware::hasFlashSafeStorage() ? 1 : 0);
        code |= Hardware::isRunningVirtualised() ? 8 : 0;
        _exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::string result;
    result += code & 4 ? "pxa300 " : "";
    result += code & 2 ? "q240 " : "";
    result += code & 1 ? "flash " : "";
    result += code & 8 ? "virtualised" : "";
    return result;
}

} // namespace

TEST(HardwareIdentity, FamiliesAndFlashStorage)
{
    struct Case {
        const char *type;
        const char *expected;
    } cases[] = {
        {"3", "pxa300 virtualised"}, {"8", "pxa300 virtualised"}, {"9", "q240 virtualised"},
        {"19", "virtualised"},       {"5", "virtualised"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(identityUnder(c.type), c.expected) << c.type;
    }
}

TEST(HardwareIdentity, HardwareAddresses)
{
    if (!inSandbox()) {
        GTEST_SKIP() << "writes /sys/class/net: run through ctest (sandbox)";
    }
    EXPECT_EQ(Hardware::getEthernetHardwareAddress(), "");
    EXPECT_EQ(Hardware::getWifiHardwareAddress(), "");
    writeAddress("eth0", "  00:11:22:33:44:55\n");
    writeAddress("wlan0", "66:77:88:99:aa:bb\n\n");
    EXPECT_EQ(Hardware::getEthernetHardwareAddress(), "00:11:22:33:44:55");
    EXPECT_EQ(Hardware::getWifiHardwareAddress(), "66:77:88:99:aa:bb");
    // Unreadable (here: a folder in its place) gives the empty text, without an exception.
    ::unlink("/sys/class/net/wlan0/address");
    ASSERT_EQ(::mkdir("/sys/class/net/wlan0/address", 0755), 0);
    EXPECT_EQ(Hardware::getWifiHardwareAddress(), "");
}
