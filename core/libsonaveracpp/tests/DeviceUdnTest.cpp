// ctest: sandbox
// The device's persistent UDNs (in the sandbox's own /var), random UUIDs, and API paths resolved
// through the platform library's services files.
#include <sonaveracpp/DeviceUdn.h>
#include <sonaveracpp/ServicesHelper.h>

#include <sonavera/api/sonavera_api.h>
#include <sonavera/setup/setup_udn.h>

#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Morvex::Tools;

namespace
{

// Reads a role's UDN file from the setup directory. An unreadable file gives "(none)", which can
// never equal a UDN, so a missing file fails the comparison visibly.
std::string fileOf(const char *name)
{
    gchar *contents = nullptr;
    if (!g_file_get_contents((std::string(SETUP_UDN_DIRECTORY) + "/" + name).c_str(), &contents, nullptr, nullptr))
        return "(none)";
    std::string result = contents;
    g_free(contents);
    return result;
}

} // namespace

TEST(DeviceUdn, RolesKeepTheirUdnsForTheProcess)
{
    // First asked from several threads at once: one value.
    std::vector<std::string> seen(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = getRendererUdn(); });
    for (auto &thread : threads)
        thread.join();
    for (const auto &udn : seen)
        EXPECT_EQ(udn, getRendererUdn());

    const String roles[] = {getRendererUdn(), getConfigServiceUdn(), getMetaServerUdn(), getMasterProcessUdn()};
    const char *names[] = {"renderer", "config-service", "meta-server", "master-process"};
    std::set<std::string> distinct;
    for (size_t i = 0; i < 4; ++i) {
        // 41 characters are the 5 of "uuid:" plus the 36 of a hyphenated UUID.
        EXPECT_EQ(roles[i].size(), 41u) << names[i];
        EXPECT_TRUE(roles[i].startsWith("uuid:")) << names[i];
        // The file on disk holds the same text the getter returns.
        EXPECT_EQ(fileOf(names[i]), roles[i]) << names[i];
        EXPECT_EQ(getDeviceUdn(names[i]), roles[i]) << names[i];
        distinct.insert(roles[i]);
    }
    // Each of the four roles has its own UDN.
    EXPECT_EQ(distinct.size(), 4u);

    // Kept for the process even when the file changes.
    g_unlink((std::string(SETUP_UDN_DIRECTORY) + "/renderer").c_str());
    // getRendererUdn still returns the value it first read, while getDeviceUdn reads the file
    // again and no longer returns that value.
    EXPECT_EQ(getRendererUdn(), roles[0]);
    EXPECT_NE(getDeviceUdn("renderer"), roles[0]);

    // A name with a ".." path component is refused with an empty string rather than read from
    // outside the directory.
    EXPECT_EQ(getDeviceUdn("../escape"), "");
}

TEST(DeviceUdn, RandomUuids)
{
    const String a = createRandomUuid();
    const String b = createRandomUuid();
    EXPECT_NE(a, b);
    EXPECT_EQ(a.size(), 36u);
    EXPECT_TRUE(g_uuid_string_is_valid(a.c_str()));
    // Index 14 is the version digit of a hyphenated UUID, and 4 marks a random UUID.
    EXPECT_EQ(a[14], '4');
}

TEST(ServicesHelper, ResolvesThroughTheServicesFiles)
{
    gchar *dir = g_dir_make_tmp("services-XXXXXX", nullptr);
    const std::string file = std::string(dir) + "/services";
    // The services file maps the key systems/v1 to a base URI.
    ASSERT_TRUE(g_file_set_contents(file.c_str(), "systems/v1 = \"https://lab.example/api/\"\n", -1, nullptr));
    _sonavera_api_set_custom_configuration_filename_for_testing(file.c_str());
    // A path beginning with a configured key has that key replaced by its base: "systems/v1/svos"
    // becomes the base plus "svos". A path matching no key is appended to the default endpoint.
    EXPECT_EQ(ServicesHelper::getUri("systems/v1/svos"), "https://lab.example/api/svos");
    EXPECT_EQ(ServicesHelper::getUri("other"), String(SONAVERA_API_DEFAULT_ENDPOINT) + "other");
    // Restores the default configuration so later tests do not resolve through this temporary
    // file.
    _sonavera_api_set_custom_configuration_filename_for_testing(nullptr);
    g_unlink(file.c_str());
    g_rmdir(dir);
    g_free(dir);
}
