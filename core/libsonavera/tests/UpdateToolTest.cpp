// The locations the update tool derives from its one-word argument.
#include <update_locations.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// Copies the NULL-terminated array from update_locations_from_word into strings and then frees it
// with g_strfreev. A NULL result gives an empty vector, because the loop tests the array pointer
// before reading from it.
std::vector<std::string> locationsOf(const char *word, const char *currentVersion)
{
    gchar **locations = update_locations_from_word(word, currentVersion);
    std::vector<std::string> texts;
    for (gchar **location = locations; location && *location; ++location)
        texts.emplace_back(*location);
    g_strfreev(locations);
    return texts;
}

// Each case pairs a word and the running version with the locations expected. A plain version such
// as "1.42" gives both a release and a snapshot location. "1.42.3-snapshot-17" gives only a
// snapshot, with its dashes turned into underscores. Branch words such as "feature-new-ui" or
// "release-2.1" lose that prefix. "current" is taken from the running version: "4.1.0" becomes
// "4.1-SNAPSHOT". A null or unparsable version keeps the word "current". http and https URLs are
// returned unchanged.
TEST(UpdateTool, OneWordBecomesItsLocations)
{
    const std::string release = update_locations_release_base;
    const std::string snapshot = update_locations_snapshot_base;
    struct Case {
        const char *word;
        const char *current; // nullptr: unknown
        std::vector<std::string> expected;
    } cases[] = {
        {"1.42", "4.1.0", {release + "1.42", snapshot + "1.42-SNAPSHOT"}},
        {"1.42.3", "4.1.0", {release + "1.42.3", snapshot + "1.42.3-SNAPSHOT"}},
        {"1.42.3-snapshot-17", "4.1.0", {snapshot + "1.42.3_snapshot_17-SNAPSHOT"}},
        {"feature-new-ui", "4.1.0", {snapshot + "new_ui-SNAPSHOT"}},
        {"release-2.1", "4.1.0", {snapshot + "2.1-SNAPSHOT"}},
        {"master", "4.1.0", {snapshot + "master-SNAPSHOT"}},
        {"current", "feature-new-ui-snapshot-12", {snapshot + "new_ui-SNAPSHOT"}},
        {"current", "1.42.3-snapshot-17", {snapshot + "1.42.3-SNAPSHOT"}},
        {"current", "4.1.0", {snapshot + "4.1-SNAPSHOT"}},
        {"current", nullptr, {snapshot + "current-SNAPSHOT"}},
        {"current", "not a version", {snapshot + "current-SNAPSHOT"}},
        {"https://127.0.0.1:8443/updates/", "4.1.0", {"https://127.0.0.1:8443/updates/"}},
        {"http://updates.example/x", nullptr, {"http://updates.example/x"}},
    };
    // The failure message names the word and the running version, printing "-" when the version is
    // null.
    for (const auto &c : cases)
        EXPECT_EQ(locationsOf(c.word, c.current), c.expected) << c.word << " on " << (c.current ? c.current : "-");
}

// Both bases must be https folders ending in "/updates/", one under the release repository and one
// under the snapshot repository.
TEST(UpdateTool, RepositoryBasesAreHttpsFolders)
{
    for (const char *base : {update_locations_release_base, update_locations_snapshot_base}) {
        EXPECT_TRUE(g_str_has_prefix(base, "https://")) << base;
        EXPECT_TRUE(g_str_has_suffix(base, "/updates/")) << base;
    }
    EXPECT_NE(std::string(update_locations_release_base).find("/com.sonavera.firmware-releases/updates/"),
              std::string::npos);
    EXPECT_NE(std::string(update_locations_snapshot_base).find("/com.sonavera.firmware-snapshots/updates/"),
              std::string::npos);
}

} // namespace
