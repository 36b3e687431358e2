// ctest: sandbox
#include "systems/sonavera_platform_private.h"
#include "systems/sonavera_software_version.h"

#include "LogCatcher.h"

#include <gtest/gtest.h>

#include <glib/gstdio.h>

#include <string>
#include <vector>

using LogLinesTesting::LogCatcher;

namespace
{

// The result is -1 when a is newer than b, 1 when a is older, and 0 when they are equal. A missing
// micro counts as 0. A snapshot is older than the release with the same numbers, and a higher
// snapshot number is newer. For one feature branch, "name.N" equals "name-snapshot-N". A side that
// cannot be parsed counts as older, and so does a mix of branches or of kinds; both of those cases
// log a message. Text after the numbers, as in "1junk", is ignored.
TEST(SoftwareVersion, Compare)
{
    struct Case {
        const char *a, *b;
        int result;
        const char *message; // part of the logged message, "" for none
    } cases[] = {
        {"2.10", "2.9", -1, ""},
        {"2.9", "2.10", 1, ""},
        {"1.2", "1.2.0", 0, ""},
        {"1.2.3-snapshot-17", "1.2.3", 1, ""},
        {"1.2.3", "1.2.3-snapshot-17", -1, ""},
        {"1.2-snapshot-4", "1.2.0-snapshot-4", 0, ""},
        {"1.2.3-snapshot-4", "1.2.3-snapshot-5", 1, ""},
        {"3.0", "2.99.99", -1, ""},
        {"4.1", "4.1", 0, ""},
        {"branch-a-snapshot-3", "branch-a.5", 1, ""},
        {"branch-a.5", "branch-a-snapshot-3", -1, ""},
        {"branch-a.5", "branch-a-snapshot-5", 0, ""},
        {"branch-a-snapshot-3", "branch-b-snapshot-9", 1,
         "sonavera_software_versions_compare: Can not compare builds from different feature branches "
         "'branch-a-snapshot-3' and 'branch-b-snapshot-9'"},
        {"4.1.0", "branch-a.5", 1,
         "sonavera_software_versions_compare: Can not compare versions '4.1.0' and 'branch-a.5'"},
        {"garbage!", "4.1", 1, "sonavera_software_versions_compare: Can not parse version 'garbage!'"},
        {"4.1", "garbage!", -1, "sonavera_software_versions_compare: Can not parse version 'garbage!'"},
        {"x!", "y!", 1, "sonavera_software_versions_compare: Can not parse versions 'x!' and 'y!'"},
        {"3.7.1junk", "3.7.1", 0, ""},
    };
    for (const auto &c : cases) {
        // A new catcher for each case keeps one case's messages out of the next case's check.
        LogCatcher catcher("Sonavera:Platform", G_LOG_LEVEL_MESSAGE);
        EXPECT_EQ(sonavera_software_versions_compare(c.a, c.b), c.result) << c.a << " vs " << c.b;
        if (*c.message)
            EXPECT_NE(catcher.text().find(c.message), std::string::npos) << catcher.text();
        else
            EXPECT_EQ(catcher.text(), "") << c.a << " vs " << c.b;
        // `_sonavera_software_version_is_newer_than` must agree with compare: it is true exactly
        // when compare gives -1.
        EXPECT_EQ(_sonavera_software_version_is_newer_than(c.a, c.b), c.result == -1) << c.a << " vs " << c.b;
    }
}

TEST(SoftwareVersion, NamesNumbersAndKinds)
{
    struct Case {
        const char *version;
        const char *name;
        // `numbers` tells whether `get_numbers` succeeds, which happens only for numbered versions
        // and never for feature builds.
        bool release, valid, numbers;
    } cases[] = {
        {"4.1.0-snapshot-22", "4.1", false, true, true},
        {"4.1.2", "4.1.2", true, true, true},
        {"4.1", "4.1", true, true, true},
        {"4.1.2-snapshot-1", "4.1.2", false, true, true},
        {"branch-a-snapshot-3", "branch-a", false, true, false},
        {"branch_b.12", "branch_b", false, true, false},
        {"branch-a", nullptr, false, false, false},
        {"9branch.3", nullptr, false, false, false},
        {"", nullptr, false, false, false},
        {"3.7.1junk", "3.7.1", true, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.version);
        gchar *name = sonavera_software_version_get_name(c.version);
        EXPECT_STREQ(name, c.name);
        g_free(name);
        EXPECT_EQ(bool(sonavera_software_version_is_release_build(c.version)), c.release);
        EXPECT_EQ(bool(sonavera_software_version_is_valid(c.version)), c.valid);
        // Null output pointers are accepted when only the success result is wanted.
        EXPECT_EQ(bool(sonavera_software_version_get_numbers(c.version, nullptr, nullptr, nullptr)), c.numbers);
    }
    gint major = -1, minor = -1, micro = -1, snapshot = -1;
    EXPECT_TRUE(sonavera_software_version_get_numbers("4.1.0-snapshot-22", &major, &minor, &micro));
    // Packing the numbers as 4·10000 + 1·100 + 0 gives 40100. This checks all three at once: 4, 1,
    // and a micro of 0 from "4.1.0".
    EXPECT_EQ(major * 10000 + minor * 100 + micro, 40100);
    EXPECT_TRUE(_sonavera_version_is_version_number("1.2", &major, &minor, &micro, &snapshot));
    // A release version reports `SONAVERA_RELEASE_SNAPSHOT` as its snapshot, and the missing micro
    // is given as 0.
    EXPECT_EQ(snapshot, SONAVERA_RELEASE_SNAPSHOT);
    EXPECT_EQ(micro, 0);

    // The buffer holds the longest allowed name plus its NUL.
    gchar name[SONAVERA_FEATURE_NAME_MAX + 1];
    gint build = 0;
    // The name starts with a letter and has exactly `SONAVERA_FEATURE_NAME_MAX` characters, the
    // most that fits.
    const std::string longest = "b" + std::string(SONAVERA_FEATURE_NAME_MAX - 1, 'x');
    EXPECT_TRUE(_sonavera_version_is_feature_build((longest + ".7").c_str(), name, &build));
    EXPECT_EQ(std::string(name), longest);
    EXPECT_EQ(build, 7);
    // One more character is refused outright rather than truncated into the buffer.
    EXPECT_FALSE(_sonavera_version_is_feature_build((longest + "y.7").c_str(), name, &build))
        << "a name longer than the buffer is not a feature build";
}

TEST(SoftwareVersion, NewerThanInstalled)
{
    // The reset makes the next check read /etc/sonavera-version again. It is repeated after the
    // file is written.
    _sonavera_platform_reset_for_tests(nullptr);
    g_unlink("/etc/sonavera-version");
    LogCatcher catcher("Sonavera:Platform", G_LOG_LEVEL_MESSAGE);
    // With no installed version, any version counts as newer, and the failure is logged.
    EXPECT_TRUE(sonavera_software_version_is_newer("1.0"));
    EXPECT_NE(catcher.text().find("sonavera_software_version_is_newer: Can't determine current version"),
              std::string::npos);

    ASSERT_TRUE(g_file_set_contents("/etc/sonavera-version", "4.1.2\n", -1, nullptr));
    _sonavera_platform_reset_for_tests(nullptr);
    EXPECT_TRUE(sonavera_software_version_is_newer("4.2"));
    EXPECT_FALSE(sonavera_software_version_is_newer("4.1.2"));
    // A snapshot of 4.1.2 is older than the installed 4.1.2 release, so it is not newer.
    EXPECT_FALSE(sonavera_software_version_is_newer("4.1.2-snapshot-9"));
}

} // namespace
