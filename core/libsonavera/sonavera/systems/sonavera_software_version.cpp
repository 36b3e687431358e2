// Parses software version texts and orders them. A version number is "major.minor" or
// "major.minor.micro", with or without "-snapshot-N"; one without a snapshot counts as a release,
// whose snapshot SONAVERA_RELEASE_SNAPSHOT sorts after every snapshot of the same numbers. A
// feature build is a branch name that does not start with a digit, followed by ".N" or
// "-snapshot-N". Every public function goes through parseFeature, parseNumber or both.
#define G_LOG_DOMAIN "Sonavera:Platform"

#include "systems/sonavera_software_version.h"
#include "systems/sonavera_platform.h"

#include <cstdio>
#include <cstring>

namespace
{

struct VersionNumber {
    gint major = 0, minor = 0, micro = 0, snapshot = 0;
};

bool isNameChar(char c)
{
    return g_ascii_isalnum(c) || c == '_' || c == '-';
}

// Takes the longest run of name characters, at most SONAVERA_FEATURE_NAME_MAX; a "-snapshot-"
// inside it splits name from number, otherwise the run must end at a '.'. "audio-fix-snapshot-42"
// gives "audio-fix" and 42, and "audio-fix.7" gives "audio-fix" and 7. name needs room for
// SONAVERA_FEATURE_NAME_MAX + 1 bytes.
bool parseFeature(const gchar *version, gchar *name, gint *number)
{
    size_t run = 0;
    while (run < SONAVERA_FEATURE_NAME_MAX && isNameChar(version[run]))
        ++run;
    // A leading digit marks a version number, which is never taken as a feature build.
    if (run == 0 || g_ascii_isdigit(version[0]))
        return false;
    static const char c_marker[] = "-snapshot-";
    size_t nameLength = run;
    const char *rest = nullptr;
    const char *marker = g_strstr_len(version, static_cast<gssize>(run), c_marker);
    if (marker) {
        nameLength = static_cast<size_t>(marker - version);
        rest = marker + sizeof c_marker - 1;
    } else if (version[run] == '.') {
        rest = version + run + 1;
    } else {
        return false;
    }
    gint value = 0;
    if (sscanf(rest, "%d", &value) != 1)
        return false;
    if (name) {
        memcpy(name, version, nameLength);
        name[nameLength] = '\0';
    }
    if (number)
        *number = value;
    return true;
}

// The two-number snapshot form goes first: on "1.2.3-snapshot-4" it stops after two fields at the
// '.', so the four-field form takes that text. "1.2-snapshot-5" gives 1, 2, 0, 5; "1.2.3" gives 1,
// 2, 3 and the release snapshot.
bool parseNumber(const gchar *version, VersionNumber &v)
{
    v = VersionNumber();
    if (sscanf(version, "%d.%d-snapshot-%d", &v.major, &v.minor, &v.snapshot) == 3)
        return true;
    if (sscanf(version, "%d.%d.%d-snapshot-%d", &v.major, &v.minor, &v.micro, &v.snapshot) == 4)
        return true;
    // Clears any fields that a failed snapshot attempt above may have written.
    v = VersionNumber();
    v.snapshot = SONAVERA_RELEASE_SNAPSHOT;
    if (sscanf(version, "%d.%d.%d", &v.major, &v.minor, &v.micro) == 3)
        return true;
    v.micro = 0;
    return sscanf(version, "%d.%d", &v.major, &v.minor) == 2;
}

// compareValues(3, 5) is 1: the greater second value wins.
gint compareValues(gint a, gint b)
{
    return a == b ? 0 : (b > a ? 1 : -1);
}

} // namespace

extern "C" {

gboolean _sonavera_version_is_feature_build(const gchar *version, gchar *name_buffer, gint *number)
{
    g_return_val_if_fail(version != NULL, FALSE);
    return parseFeature(version, name_buffer, number);
}

gboolean _sonavera_version_is_version_number(const gchar *version, gint *major, gint *minor, gint *micro,
                                             gint *snapshot)
{
    g_return_val_if_fail(version != NULL, FALSE);
    VersionNumber v;
    if (!parseNumber(version, v))
        return FALSE;
    if (major)
        *major = v.major;
    if (minor)
        *minor = v.minor;
    if (micro)
        *micro = v.micro;
    if (snapshot)
        *snapshot = v.snapshot;
    return TRUE;
}

gint sonavera_software_versions_compare(const gchar *a, const gchar *b)
{
    g_return_val_if_fail(a != NULL, 0);
    g_return_val_if_fail(b != NULL, 0);
    static const char c_function[] = "sonavera_software_versions_compare";
    if (strcmp(a, b) == 0)
        return 0;

    gchar nameA[SONAVERA_FEATURE_NAME_MAX + 1], nameB[SONAVERA_FEATURE_NAME_MAX + 1];
    gint buildA = 0, buildB = 0;
    bool featureA = parseFeature(a, nameA, &buildA);
    bool featureB = parseFeature(b, nameB, &buildB);
    // Feature builds are compared by build number, and only within one branch; builds of different
    // branches give 1.
    if (featureA && featureB) {
        if (strcmp(nameA, nameB) == 0)
            return compareValues(buildA, buildB);
        g_message("%s: Can not compare builds from different feature branches '%s' and '%s'", c_function, a, b);
        return 1;
    }

    VersionNumber va, vb;
    bool numberA = parseNumber(a, va);
    bool numberB = parseNumber(b, vb);
    // Compares major, minor, micro, then snapshot: "1.2" equals "1.2.0", and "1.2-snapshot-7"
    // against "1.2" gives 1, since 7 is below the release snapshot.
    if (numberA && numberB) {
        const gint pairs[][2] = {
            {va.major, vb.major}, {va.minor, vb.minor}, {va.micro, vb.micro}, {va.snapshot, vb.snapshot}};
        for (const auto &pair : pairs)
            if (gint result = compareValues(pair[0], pair[1]))
                return result;
        return 0;
    }

    // This is reached by a feature build against a version number, or by texts that do not parse.
    // A parseable text counts as newer than an unparseable one, and every other case gives 1.
    bool parseableA = featureA || numberA;
    bool parseableB = featureB || numberB;
    if (parseableA && parseableB) {
        g_message("%s: Can not compare versions '%s' and '%s'", c_function, a, b);
        return 1;
    }
    if (parseableA) {
        g_message("%s: Can not parse version '%s'", c_function, b);
        return -1;
    }
    if (parseableB) {
        g_message("%s: Can not parse version '%s'", c_function, a);
        return 1;
    }
    g_message("%s: Can not parse versions '%s' and '%s'", c_function, a, b);
    return 1;
}

gboolean _sonavera_software_version_is_newer_than(const gchar *a, const gchar *b)
{
    return sonavera_software_versions_compare(a, b) == -1;
}

gboolean sonavera_software_version_is_newer(const gchar *version)
{
    g_return_val_if_fail(version != NULL, FALSE);
    const gchar *installed = sonavera_get_software_version();
    // Without a known installed version, every offered version counts as newer.
    if (!installed) {
        g_message("%s: Can't determine current version", "sonavera_software_version_is_newer");
        return TRUE;
    }
    return _sonavera_software_version_is_newer_than(version, installed);
}

gboolean sonavera_software_version_get_numbers(const gchar *version, gint *major, gint *minor, gint *micro)
{
    g_return_val_if_fail(version != NULL, FALSE);
    return _sonavera_version_is_version_number(version, major, minor, micro, nullptr);
}

gchar *sonavera_software_version_get_name(const gchar *version)
{
    g_return_val_if_fail(version != NULL, NULL);
    VersionNumber v;
    // The snapshot and a micro of 0 are left out: "1.2.0-snapshot-3" is named "1.2". The result is
    // newly allocated, or NULL when the text parses as neither form.
    if (parseNumber(version, v))
        return v.micro != 0 ? g_strdup_printf("%d.%d.%d", v.major, v.minor, v.micro)
                            : g_strdup_printf("%d.%d", v.major, v.minor);
    gchar name[SONAVERA_FEATURE_NAME_MAX + 1];
    if (parseFeature(version, name, nullptr))
        return g_strdup(name);
    return nullptr;
}

gboolean sonavera_software_version_is_release_build(const gchar *version)
{
    g_return_val_if_fail(version != NULL, FALSE);
    VersionNumber v;
    // Feature builds are never release builds.
    return parseNumber(version, v) && v.snapshot == SONAVERA_RELEASE_SNAPSHOT;
}

gboolean sonavera_software_version_is_valid(const gchar *version)
{
    g_return_val_if_fail(version != NULL, FALSE);
    VersionNumber v;
    return parseNumber(version, v) || parseFeature(version, nullptr, nullptr);
}

} // extern "C"
