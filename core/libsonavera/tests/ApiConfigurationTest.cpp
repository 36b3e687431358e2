// ctest: sandbox
// Services files mapping API path prefixes to base URIs, and the lookup through the custom file,
// the default file and the built-in endpoint (the standard files are the sandbox's own).
#include "api/api_configuration.h"
#include "api/sonavera_api.h"

#include "UpnpTestHelpers.h"

#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <string>

using namespace TraceTesting;
using namespace UpnpTesting;

namespace
{

// Takes ownership of uri and unrefs it after converting it, so each lookup's result is released
// here; null reads as "(none)".
std::string text(GUri *uri)
{
    if (!uri)
        return "(none)";
    gchar *string = g_uri_to_string(uri);
    std::string result = string;
    g_free(string);
    g_uri_unref(uri);
    return result;
}

class ApiConfigurationTest : public ::testing::Test
{
protected:
    // Each test gets a fresh temporary directory, removed with its files in TearDown; the error
    // argument of g_dir_make_tmp is not used.
    void SetUp() override { m_dir = g_dir_make_tmp("api-XXXXXX", nullptr); }
    void TearDown() override
    {
        // Both filename overrides are dropped, so no test's replacement file carries over into the
        // next test.
        _sonavera_api_set_custom_configuration_filename_for_testing(nullptr);
        _sonavera_api_set_default_configuration_filename_for_testing(nullptr);
        removeTree(m_dir);
        g_free(m_dir);
    }

    std::string file(const std::string &name, const std::string &contents)
    {
        const std::string path = std::string(m_dir) + "/" + name;
        writeFile(path, contents);
        return path;
    }

    // The URI of path through a configuration read from contents.
    std::string lookUp(const std::string &contents, const char *path)
    {
        // Every lookup rewrites the same "services" file and reads it into a new configuration,
        // which is why the warnings start with "services:".
        ApiConfiguration *configuration = api_configuration_new(file("services", contents).c_str());
        std::string result = text(api_configuration_get_uri(configuration, path));
        g_object_unref(configuration);
        return result;
    }

    gchar *m_dir = nullptr;
};

} // namespace

TEST_F(ApiConfigurationTest, LongestNameMapsThePath)
{
    struct Case {
        const char *file;
        const char *path;
        const char *uri;
    } const cases[] = {
        {"systems = \"https://a.example/\"\nsystems/v1 = \"https://b.example/\"\n", "systems/v1/svos",
         "https://b.example/svos"},
        {"systems = \"https://a.example/\"\nsystems/v1 = \"https://b.example/\"\n", "systems/v2/x",
         "https://a.example/v2/x"},
        {"systems/v1 = 'https://c.example:8443/api/'", "systems/v1/svos", "https://c.example:8443/api/svos"},
        {"systems/v1 = 'https://c.example/api'", "systems/v1", "https://c.example/api/"},
        // Blanks, tabs, carriage returns, comments and empty lines between the entries.
        {"# servers of the test lab\r\n\n  a.b-c_d\t=\t\"http://lab.example/x/\"  # the lab\r\nz = 'http://z.example/'",
         "a.b-c_d/e", "http://lab.example/x/e"},
        {"a = \"http://one.example/\"\n", "b/c", "(none)"},
        {"", "systems", "(none)"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(lookUp(c.file, c.path), c.uri) << c.file << " | " << c.path;
}

TEST_F(ApiConfigurationTest, OneBadLineDiscardsTheWholeFile)
{
    // A warning is the file name, a colon, the line number, two spaces and the reason; only the
    // first case checks the reason text. A name starting with "/" or a digit, text after the
    // value, or a missing "=" all reject the file, so even the valid "good" entry maps nothing.
    struct Case {
        const char *file;
        const char *warning;
    } const cases[] = {
        {"good = \"https://a.example/\"\nbad = \"no uri at all\"\n", "services:2  not a valid URI: no uri at all"},
        {"good = \"https://a.example/\"\n/slash = \"https://b.example/\"\n", "services:2  "},
        {"good = \"https://a.example/\"\n1digit = \"https://b.example/\"\n", "services:2  "},
        {"good = \"https://a.example/\" extra\n", "services:1  "},
        {"good \"https://a.example/\"\n", "services:1  "},
    };
    for (const Case &c : cases) {
        LogCatcher log("Sonavera:API");
        EXPECT_EQ(lookUp(c.file, "good/x"), "(none)") << c.file;
        EXPECT_TRUE(log.saw(c.warning)) << c.file;
    }
}

TEST_F(ApiConfigurationTest, AMissingFileHasNoEntriesAndSaysNothing)
{
    LogCatcher log("Sonavera:API");
    // A file that does not exist gives a configuration with no entries, and no message is logged.
    ApiConfiguration *configuration = api_configuration_new((std::string(m_dir) + "/missing").c_str());
    EXPECT_EQ(text(api_configuration_get_uri(configuration, "systems")), "(none)");
    g_object_unref(configuration);
    EXPECT_TRUE(log.messages().empty());

    // Null arguments fail their preconditions, logged as criticals that name the checks, and null
    // is returned.
    EXPECT_EQ(api_configuration_new(nullptr), nullptr);
    EXPECT_EQ(api_configuration_get_uri(nullptr, "x"), nullptr);
    EXPECT_TRUE(log.saw("filename != NULL"));
    EXPECT_TRUE(log.saw("IS_API_CONFIGURATION(configuration)"));
}

TEST_F(ApiConfigurationTest, CustomThenDefaultThenBuiltIn)
{
    // The standard files live at system paths, written here because the test runs in the sandbox.
    // The custom file is removed first, so at the start only the default file exists.
    g_mkdir_with_parents("/usr/share/sonavera-1.0", 0755);
    g_mkdir_with_parents("/etc/sonavera", 0755);
    g_unlink(SONAVERA_API_CUSTOM_SERVICES_FILE);
    writeFile(SONAVERA_API_DEFAULT_SERVICES_FILE, "systems = \"https://default.example/d/\"\n");

    EXPECT_EQ(text(sonavera_api_get_uri("systems/v1/svos")), "https://default.example/d/v1/svos");
    // A path that no file maps falls back to the built-in endpoint with the path appended; the
    // empty path gives the endpoint itself.
    EXPECT_EQ(text(sonavera_api_get_uri("accounts/v2")), std::string(SONAVERA_API_DEFAULT_ENDPOINT) + "accounts/v2");
    EXPECT_EQ(text(sonavera_api_get_uri("")), SONAVERA_API_DEFAULT_ENDPOINT);

    // The custom file, absent at the first lookups, is found at the next one and then kept.
    writeFile(SONAVERA_API_CUSTOM_SERVICES_FILE, "systems/v1 = \"https://custom.example/\"\n");
    EXPECT_EQ(text(sonavera_api_get_uri("systems/v1/svos")), "https://custom.example/svos");
    EXPECT_EQ(text(sonavera_api_get_uri("systems/v2")), "https://default.example/d/v2");
    // Rewriting the custom file does not change the answer, because its entries are kept once the
    // file has been found.
    writeFile(SONAVERA_API_CUSTOM_SERVICES_FILE, "systems/v1 = \"https://changed.example/\"\n");
    EXPECT_EQ(text(sonavera_api_get_uri("systems/v1/svos")), "https://custom.example/svos");

    // An invalid custom file maps nothing; the default file and the endpoint still answer.
    _sonavera_api_set_custom_configuration_filename_for_testing(file("bad", "systems = \"::\"\n").c_str());
    // The invalid file's entries are all discarded, so "systems/v1/svos" is mapped by the default
    // file's "systems" entry.
    EXPECT_EQ(text(sonavera_api_get_uri("systems/v1/svos")), "https://default.example/d/v1/svos");
    EXPECT_EQ(text(sonavera_api_get_uri("x")), std::string(SONAVERA_API_DEFAULT_ENDPOINT) + "x");

    // Dropping the replacement goes back to the standard file, read anew.
    _sonavera_api_set_custom_configuration_filename_for_testing(nullptr);
    // Once the override is dropped, the standard custom file is read again and its changed
    // contents answer.
    EXPECT_EQ(text(sonavera_api_get_uri("systems/v1/svos")), "https://changed.example/svos");
}
