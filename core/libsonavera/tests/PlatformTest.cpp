// ctest: sandbox
// Runs in a private mount namespace: /etc, /var, /tmp and /sys/class/net are the test's own.
#include "systems/sonavera_platform.h"
#include "systems/sonavera_platform_private.h"

#include "LogCatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <glib/gstdio.h>
#include <set>
#include <string>
#include <thread>
#include <vector>

using LogLinesTesting::LogCatcher;

namespace
{

// Tests the hardware-platform queries. PlatformTypes cases check the per-type tables and
// predicates for every type from -1 to 28. Platform cases check detection from a model file, a
// revision file, cpuinfo or an environment override, and the cached system id with its thread
// behaviour. A last case checks the server-address helpers. The Platform fixture points detection
// at three files in a fresh temporary directory through _sonavera_platform_reset_for_tests, and
// each case calls it again before changing those files; this helper writes such files and creates
// their parent directories first.
void writeFile(const std::string &path, const std::string &contents)
{
    gchar *dir = g_path_get_dirname(path.c_str());
    g_mkdir_with_parents(dir, 0755);
    g_free(dir);
    ASSERT_TRUE(g_file_set_contents(path.c_str(), contents.data(), static_cast<gssize>(contents.size()), nullptr));
}

class Platform : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A leftover override would win over every file source, as
        // VirtualisedIdWinsOverEverySource shows.
        g_unsetenv("SONAVERA_VIRTUALISED_HARDWARE_ID");
        gchar *dir = g_dir_make_tmp("platform-XXXXXX", nullptr);
        m_dir = dir;
        g_free(dir);
        m_model = m_dir + "/model";
        m_revision = m_dir + "/hw-revision";
        m_cpuinfo = m_dir + "/cpuinfo";
        // These pointers stay valid because the strings are members that do not change after this
        // point.
        m_sources = {m_model.c_str(), m_revision.c_str(), m_cpuinfo.c_str()};
        _sonavera_platform_reset_for_tests(&m_sources);
    }
    void TearDown() override
    {
        g_unsetenv("SONAVERA_VIRTUALISED_HARDWARE_ID");
        // Passing nullptr drops the pointers into this fixture before it is destroyed.
        _sonavera_platform_reset_for_tests(nullptr);
    }

    std::string m_dir, m_model, m_revision, m_cpuinfo;
    SonaveraPlatformSources m_sources{};
};

using Set = std::set<int>;

// Inclusive range minus the excepted values: range(4, 7, {5}) gives {4, 6, 7}.
Set range(int from, int to, Set except = {})
{
    Set result;
    for (int t = from; t <= to; ++t)
        if (!except.count(t))
            result.insert(t);
    return result;
}

// One predicate with the types it must accept. Every other type from -1 to 28 must be rejected.
struct Predicate {
    const char *name;
    gboolean (*test)(gint);
    Set trueFor;
};

TEST(PlatformTypes, PredicatesOverEveryType)
{
    const Set q240 = {9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 20, 25, 26};
    const Set q250 = {19, 21, 22, 23, 24, 27};
    Set autoStandby = q240;
    autoStandby.insert(q250.begin(), q250.end());
    // Both families count except 15. For example, 9 is in q240 and kept, while 15 is in q240 and
    // removed.
    autoStandby.erase(15);
    const Set streambox = {3, 9, 19, 20};
    // Types 4 to 27 except five: 4, 6, 7, 8, 10 to 14, 16, 17, 18 and 21 to 27.
    const Set speaker = range(4, 27, {5, 9, 15, 19, 20});
    Set renderer = streambox;
    renderer.insert(speaker.begin(), speaker.end());

    const std::vector<Predicate> predicates = {
        {"streambox", sonavera_hardware_type_is_streambox, streambox},
        {"speaker", sonavera_hardware_type_is_speaker, speaker},
        {"renderer", sonavera_hardware_type_is_renderer, renderer},
        {"speaker_pair", sonavera_hardware_type_is_speaker_pair, {4, 6, 7, 10, 12, 14, 18, 22, 24}},
        {"mono_speaker", sonavera_hardware_type_is_mono_speaker, {13, 23}},
        {"stereo_box", sonavera_hardware_type_is_stereo_box, {8, 11, 16, 17, 21, 25, 26, 27}},
        {"monobox", sonavera_hardware_type_is_monobox, {8, 11, 13, 21, 23}},
        {"soundbar", sonavera_hardware_type_is_soundbar, {16, 25, 27}},
        {"soundbase", sonavera_hardware_type_is_soundbase, {17, 26}},
        {"mediahost", sonavera_hardware_type_is_mediahost, {5, 15}},
        {"internal_disk", sonavera_hardware_type_has_internal_disk, {5}},
        {"auto_standby", sonavera_hardware_type_has_auto_standby_feature, autoStandby},
        {"geode", sonavera_hardware_type_is_geode, {5}},
        {"pxa300", sonavera_hardware_type_is_pxa300, {2, 3, 4, 6, 7, 8}},
        {"sue_q240", sonavera_hardware_type_is_sue_q240, q240},
        {"sue_q250", sonavera_hardware_type_is_sue_q250, q250},
    };
    // -1 and 28 lie just outside the types checked, so each predicate is also tried on
    // out-of-range input.
    for (const auto &predicate : predicates)
        for (int type = -1; type <= 28; ++type)
            EXPECT_EQ(bool(predicate.test(type)), predicate.trueFor.count(type) == 1)
                << predicate.name << " of type " << type;
    EXPECT_FALSE(sonavera_hardware_type_is_renderer(2)) << "the controller plays no audio";
}

TEST(PlatformTypes, TextsOverEveryType)
{
    // Types whose model number is "2". Type 1 answers "0" and the rest "1".
    const Set generation2 = {9, 11, 12, 14, 15};
    for (int type = -1; type <= 28; ++type) {
        SCOPED_TRACE(type);
        const gchar *name = sonavera_hardware_name_from_type(type);
        const gchar *number = sonavera_hardware_model_number_from_type(type);
        const gchar *hostname = sonavera_get_hostname_from_type(type);
        // Only 1 to 27 have texts. Every other value, 0 included, answers nullptr for all three.
        if (type < 1 || type > 27) {
            EXPECT_EQ(name, nullptr);
            EXPECT_EQ(number, nullptr);
            EXPECT_EQ(hostname, nullptr);
            continue;
        }
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(number, type == 1 ? "0" : generation2.count(type) ? "2" : "1");
        EXPECT_EQ(hostname == nullptr, type == 1);
        // Every named type is found again by its name and model number.
        EXPECT_EQ(sonavera_hardware_type_from_name(name, number), type);
    }
}

TEST(PlatformTypes, SharedTextsFollowTheModelTable)
{
    // Display names shared between generations.
    for (auto [a, b] : std::vector<std::pair<int, int>>{{3, 9}, {5, 15}, {6, 14}, {7, 12}, {8, 11}})
        EXPECT_STREQ(sonavera_hardware_name_from_type(a), sonavera_hardware_name_from_type(b));
    // Host-name words shared across families.
    for (auto group :
         std::vector<Set>{{3, 9, 20}, {6, 14, 24}, {7, 12, 22}, {8, 11, 21}, {13, 23}, {16, 25}, {17, 26}, {5, 15}})
        for (int t : group)
            EXPECT_STREQ(sonavera_get_hostname_from_type(t), sonavera_get_hostname_from_type(*group.begin())) << t;
    // insert().second is false on a duplicate, so each of these host names must differ from all
    // others in the list.
    std::set<std::string> ownHostnames;
    for (int t : {2, 3, 4, 5, 6, 7, 8, 10, 13, 16, 17, 18, 19, 27})
        EXPECT_TRUE(ownHostnames.insert(sonavera_get_hostname_from_type(t)).second) << t;

    EXPECT_STREQ(sonavera_get_device_image_filename(25), sonavera_get_device_image_filename(16));
    EXPECT_STREQ(sonavera_get_device_image_filename(26), sonavera_get_device_image_filename(17));
    std::set<std::string> images;
    // Types 3 to 24 have images of their own; 25 and 26 reuse those of 16 and 17.
    for (int t = 3; t <= 24; ++t)
        EXPECT_TRUE(images.insert(sonavera_get_device_image_filename(t)).second) << t;
    // Types 0 to 2 share one fallback image name.
    for (int t : {0, 1, 2})
        EXPECT_STREQ(sonavera_get_device_image_filename(t), "morvex.jpg");
    EXPECT_STREQ(sonavera_get_device_image_directory(), "/usr/share/sonavera-1.0/images");
}

TEST(PlatformTypes, ArgumentChecksLogAndAnswerNeutralValues)
{
    // Each of the three calls below fails an argument check and logs one critical message.
    // Out-of-range types still get the fallback image, and a null model gives type 0.
    LogCatcher catcher("Sonavera:Platform", G_LOG_LEVEL_CRITICAL);
    EXPECT_STREQ(sonavera_get_device_image_filename(28), "morvex.jpg");
    EXPECT_STREQ(sonavera_get_device_image_filename(-1), "morvex.jpg");
    EXPECT_EQ(platform_hardware_type_from_device_tree_model(nullptr), 0);
    ASSERT_EQ(catcher.messages().size(), 3u);
    EXPECT_NE(catcher.messages()[0].find("type >= 0 && type <= PLATFORM_LAST"), std::string::npos);
    EXPECT_NE(catcher.messages()[2].find("model != NULL"), std::string::npos);
}

TEST(PlatformTypes, TypeFromName)
{
    // Type 3's name is shared with type 9, so the number chooses. No number or "1" gives 3, "2"
    // gives 9, an unknown "7" gives 0, and "2b" still gives 9.
    const gchar *stream = sonavera_hardware_name_from_type(3);
    struct Case {
        const gchar *name, *number;
        int type;
    } cases[] = {
        {stream, nullptr, 3},
        {stream, "2", 9},
        {stream, "1", 3},
        {stream, "7", 0},
        {stream, "2b", 9},
        {nullptr, nullptr, 0},
        {"No such model", nullptr, 0},
        {sonavera_hardware_name_from_type(5), "2", 15},
        {sonavera_hardware_name_from_type(8), nullptr, 8},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sonavera_hardware_type_from_name(c.name, c.number), c.type)
            << (c.name ? c.name : "(null)") << " / " << (c.number ? c.number : "(null)");
}

TEST_F(Platform, VirtualisedIdWinsOverEverySource)
{
    // The model file names type 3, yet the override set below decides.
    writeFile(m_model, std::string(sonavera_hardware_name_from_type(3)) + " board");
    g_setenv("SONAVERA_VIRTUALISED_HARDWARE_ID", "16", TRUE);
    EXPECT_EQ(sonavera_get_hardware_type(), 16);
    // A virtualised type reports revision 0.
    EXPECT_EQ(sonavera_get_hardware_revision(), 0);
    EXPECT_TRUE(sonavera_is_virtualised_environment());
    EXPECT_TRUE(sonavera_hardware_is_sue_q240());

    // Reset so that the new override is read.
    _sonavera_platform_reset_for_tests(&m_sources);
    g_setenv("SONAVERA_VIRTUALISED_HARDWARE_ID", "soundbar", TRUE);
    // A non-numeric override still marks the environment as virtualised, but it gives type 0 and
    // no name.
    EXPECT_EQ(sonavera_get_hardware_type(), 0);
    EXPECT_TRUE(sonavera_is_virtualised_environment());
    EXPECT_EQ(sonavera_get_hardware_name(), nullptr);
}

TEST_F(Platform, DeviceTreeModelWithAndWithoutRevision)
{
    // The device-tree model ends in a NUL byte on a real device.
    writeFile(m_model, std::string("Sonavera Bar Studio board") + '\0');
    // A four-byte revision cell that the case expects to read as revision 3.
    writeFile(m_revision, std::string("\x00\x00\x00\x03", 4));
    EXPECT_EQ(sonavera_get_hardware_type(), 27);
    EXPECT_EQ(sonavera_get_hardware_revision(), 3);
    EXPECT_FALSE(sonavera_is_virtualised_environment());
    EXPECT_STREQ(sonavera_get_component_firmware_image_filename(1), "hdmi-bar-studio.bin");
    EXPECT_NE(sonavera_get_component_firmware_image_filename(0), nullptr);
    EXPECT_EQ(sonavera_get_component_firmware_image_filename(2), nullptr);
    EXPECT_NE(sonavera_get_mcu_firmware_image_filename(), nullptr);

    _sonavera_platform_reset_for_tests(&m_sources);
    // Three bytes, one short of the four-byte cell above.
    writeFile(m_revision, std::string("\x00\x00\x03", 3));
    EXPECT_EQ(sonavera_get_hardware_type(), 27);
    EXPECT_EQ(sonavera_get_hardware_revision(), 0) << "a short revision cell reads as 0";

    _sonavera_platform_reset_for_tests(&m_sources);
    g_unlink(m_revision.c_str());
    // Without a revision file the model alone sets the type, and the revision is 0.
    writeFile(m_model, "Sonavera Stream Mini board");
    EXPECT_EQ(sonavera_get_hardware_type(), 19);
    EXPECT_EQ(sonavera_get_hardware_revision(), 0);
    EXPECT_EQ(sonavera_get_component_firmware_image_filename(1), nullptr);
    EXPECT_STREQ(sonavera_get_hardware_description(), sonavera_hardware_name_from_type(19));
}

TEST_F(Platform, CpuinfoAndNoSource)
{
    // This model matches no type, so cpuinfo decides.
    writeFile(m_model, "Some other board");
    writeFile(m_cpuinfo, "processor\t: 0\nvendor_id\t: AuthenticAMD\nmodel name\t: Geode(TM) Integrated Processor\n");
    EXPECT_EQ(sonavera_get_hardware_type(), 5);
    EXPECT_TRUE(sonavera_hardware_is_geode());

    _sonavera_platform_reset_for_tests(&m_sources);
    // "Geode" after the model-name line does not count.
    writeFile(m_cpuinfo, "model name\t: Intel Core\nflags\t: Geode\nmodel name\t: Geode\n");
    EXPECT_EQ(sonavera_get_hardware_type(), 0);

    _sonavera_platform_reset_for_tests(&m_sources);
    // With no sources at all, every query answers 0, nullptr or false.
    g_unlink(m_model.c_str());
    g_unlink(m_cpuinfo.c_str());
    EXPECT_EQ(sonavera_get_hardware_type(), 0);
    EXPECT_EQ(sonavera_get_hardware_revision(), 0);
    EXPECT_EQ(sonavera_get_hardware_name(), nullptr);
    EXPECT_EQ(sonavera_get_hardware_description(), nullptr);
    EXPECT_FALSE(sonavera_hardware_is_pxa300() || sonavera_hardware_is_geode() || sonavera_hardware_is_sue_q240() ||
                 sonavera_hardware_is_sue_q250());
}

TEST_F(Platform, SecondGenerationDescription)
{
    // Type 11 shares its display name with type 8. Its description differs from that name and its
    // model number is "2".
    g_setenv("SONAVERA_VIRTUALISED_HARDWARE_ID", "11", TRUE);
    EXPECT_STREQ(sonavera_get_hardware_name(), sonavera_hardware_name_from_type(8));
    EXPECT_STRNE(sonavera_get_hardware_description(), sonavera_get_hardware_name());
    EXPECT_STREQ(sonavera_get_hardware_model_number(), "2");
}

TEST_F(Platform, SystemIdFile)
{
    // A real path under /var, which is the test's own in this namespace.
    const std::string file = sonavera_get_system_id_file();
    EXPECT_EQ(file, "/var/sonavera-1.0/system-id");
    g_unlink(file.c_str());
    // With no file, a placeholder comes back and no id counts as available.
    EXPECT_STREQ(sonavera_get_system_id(), "00:00:00:00:00:00");
    EXPECT_FALSE(sonavera_is_system_id_available());

    writeFile(file, "");
    sonavera_reset_system_id();
    EXPECT_STREQ(sonavera_get_system_id(), "");
    EXPECT_FALSE(sonavera_is_system_id_available());

    writeFile(file, "00:00:00:00:00:00\n");
    sonavera_reset_system_id();
    // A stored placeholder equals the empty-id value and is also unavailable.
    EXPECT_STREQ(sonavera_get_system_id(), sonavera_get_empty_system_id());
    EXPECT_FALSE(sonavera_is_system_id_available());

    g_unlink(file.c_str());
    g_rmdir("/var/sonavera-1.0");
    GError *error = nullptr;
    // The directory was removed just above, so a successful set shows that the setter creates it.
    ASSERT_TRUE(sonavera_set_system_id("aa:bb:cc:dd:ee:ff", &error));
    EXPECT_STREQ(sonavera_get_system_id(), "aa:bb:cc:dd:ee:ff");
    EXPECT_TRUE(sonavera_is_system_id_available());

    // The cache holds until it is reset.
    writeFile(file, "11:22:33:44:55:66\nsecond line");
    EXPECT_STREQ(sonavera_get_system_id(), "aa:bb:cc:dd:ee:ff");
    sonavera_reset_system_id();
    // Only the first line of the file is taken as the id.
    EXPECT_STREQ(sonavera_get_system_id(), "11:22:33:44:55:66");

    // 63 characters is the longest id accepted. One more fails, sets error and keeps the stored
    // id.
    const std::string longest(63, 'x');
    EXPECT_TRUE(sonavera_set_system_id(longest.c_str(), nullptr));
    EXPECT_EQ(sonavera_get_system_id(), longest);
    EXPECT_FALSE(sonavera_set_system_id((longest + "y").c_str(), &error));
    ASSERT_NE(error, nullptr);
    g_clear_error(&error);
    EXPECT_EQ(sonavera_get_system_id(), longest) << "a refused id leaves the stored one";
}

TEST_F(Platform, SystemIdReadersSurviveConcurrentResets)
{
    ASSERT_TRUE(sonavera_set_system_id("aa:bb:cc:dd:ee:ff", nullptr));
    std::atomic<bool> stop{false};
    std::thread resetter([&] {
        while (!stop)
            sonavera_reset_system_id();
    });
    // 20000 reads run while another thread resets the cache in a loop. Each read must return the
    // full stored id.
    for (int i = 0; i < 20000; ++i)
        ASSERT_STREQ(sonavera_get_system_id(), "aa:bb:cc:dd:ee:ff");
    stop = true;
    resetter.join();
}

TEST_F(Platform, SetSystemIdIsSeenAtOnceDespiteConcurrentReaders)
{
    // A reader between dropping the cache and replacing the file must not leave the old id cached.
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop)
            sonavera_get_system_id();
    });
    for (int i = 0; i < 100; ++i) {
        const std::string id = "00:00:00:00:00:" + std::to_string(10 + i);
        // Ids 00:00:00:00:00:10 to 00:00:00:00:00:109, each read back at once on the thread that
        // set it.
        ASSERT_TRUE(sonavera_set_system_id(id.c_str(), nullptr));
        ASSERT_STREQ(sonavera_get_system_id(), id.c_str()) << "round " << i;
    }
    stop = true;
    reader.join();
}

TEST_F(Platform, DeviceIdSoftwareAndKernelVersion)
{
    // /sys/class/net is the test's own here, so these address files are written by the case.
    g_mkdir_with_parents("/sys/class/net/wlan0", 0755);
    writeFile("/sys/class/net/wlan0/address", "00:11:22:33:44:99\n");
    EXPECT_STREQ(sonavera_get_device_id(), "00:11:22:33:44:99");
    _sonavera_platform_reset_for_tests(&m_sources);
    writeFile("/sys/class/net/eth0/address", "00:11:22:33:44:55\n");
    // With both interfaces present, eth0's address is taken over wlan0's.
    EXPECT_STREQ(sonavera_get_device_id(), "00:11:22:33:44:55");
    _sonavera_platform_reset_for_tests(&m_sources);
    g_unlink("/sys/class/net/eth0/address");
    g_unlink("/sys/class/net/wlan0/address");
    // With both files gone there is no device id.
    EXPECT_EQ(sonavera_get_device_id(), nullptr);
    writeFile("/sys/class/net/eth0/address", "00:11:22:33:44:56\n");
    EXPECT_STREQ(sonavera_get_device_id(), "00:11:22:33:44:56") << "a missing address is not cached";

    g_unlink("/etc/sonavera-version");
    // No version file gives nullptr.
    EXPECT_EQ(sonavera_get_software_version(), nullptr);
    writeFile("/etc/sonavera-version", "4.1.2\nbuilt somewhere\n");
    // Only the first line is the version.
    EXPECT_STREQ(sonavera_get_software_version(), "4.1.2");

    const gchar *kernel = sonavera_get_kernel_version();
    ASSERT_NE(kernel, nullptr);
    gchar *line = nullptr;
    ASSERT_TRUE(g_file_get_contents("/proc/version", &line, nullptr, nullptr));
    // The kernel text is the word after "Linux version " in /proc/version, so that line must start
    // with it followed by a space.
    EXPECT_EQ(std::string(line).rfind(std::string("Linux version ") + kernel + " ", 0), 0u);
    g_free(line);
}

TEST(PlatformServer, ListeningAddress)
{
    SoupServer *server = soup_server_new(nullptr, nullptr);
    // Before listening, there is no URI and the port is 0.
    EXPECT_EQ(server_get_uri(server), nullptr);
    EXPECT_EQ(server_get_port(server), 0u);
    GError *error = nullptr;
    // Port 0 lets the system choose one. IPv4 only, so the host reads 127.0.0.1.
    ASSERT_TRUE(soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error));
    GUri *uri = server_get_uri(server);
    ASSERT_NE(uri, nullptr);
    EXPECT_STREQ(g_uri_get_host(uri), "127.0.0.1");
    EXPECT_GT(server_get_port(server), 0u);
    EXPECT_EQ(static_cast<gint>(server_get_port(server)), g_uri_get_port(uri));
    // server_get_uri returns a reference that the caller releases.
    g_uri_unref(uri);
    g_object_unref(server);

    LogCatcher catcher("Sonavera:Helpers", G_LOG_LEVEL_CRITICAL);
    // A null server fails the type check, logs one critical message and returns 0.
    EXPECT_EQ(server_get_port(nullptr), 0u);
    ASSERT_EQ(catcher.messages().size(), 1u);
    EXPECT_NE(catcher.messages()[0].find("SOUP_IS_SERVER(server)"), std::string::npos);
}

} // namespace
