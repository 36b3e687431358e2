// ctest: net
// The update service against real update locations (Python HTTP servers on 127.0.0.1 in the
// test's own network namespace), with its timers shortened. Performing is never reached here: the
// services are of a subclass whose perform handler only counts (the perform tests run the real
// sequence in a PID namespace of their own).
#include "systems/sonavera_platform_private.h"
#include "update/update_service_private.h"

#include "UpdateTestHelpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace UpdateTesting;

namespace
{

// Set in SetUp as the virtualised hardware id; the service asks for the index file named after it,
// "/16.updates", as the request test checks.
constexpr int c_hardwareType = 16;

// ---------------------------------------------------------------------------------------------
// A service whose perform handler records instead of performing.

struct TestService {
    // The parent instance must be the first member so that pointers to this struct cast to
    // UpdateService.
    UpdateService parent_instance;
};
struct TestServiceClass {
    UpdateServiceClass parent_class;
};

// The class handler gets no user data, so it logs through this pointer; SetUp points it at the
// fixture's vector and TearDown clears it.
std::vector<std::string> *s_performLog = nullptr;

// Defines test_service_get_type and expects the test_service_class_init and test_service_init
// below.
G_DEFINE_TYPE(TestService, test_service, UPDATE_TYPE_SERVICE)

void testServicePerform(UpdateService *service)
{
    // The state is recorded at the moment the handler runs; the perform test expects UPDATING
    // here.
    if (s_performLog)
        s_performLog->push_back(std::string("class handler in state ") +
                                std::to_string(update_service_get_state(service)));
}

void test_service_class_init(TestServiceClass *klass)
{
    // Replaces the class's perform handler, so performing only adds a line to s_performLog.
    UPDATE_SERVICE_CLASS(klass)->perform_update = testServicePerform;
}

void test_service_init(TestService *) {}

// The result points into texts and ends with nullptr; it is valid only while texts lives
// unchanged, so callers use data() within the same expression or scope.
std::vector<const gchar *> vectorOf(const std::vector<std::string> &texts)
{
    std::vector<const gchar *> vector;
    for (const auto &text : texts)
        vector.push_back(text.c_str());
    vector.push_back(nullptr);
    return vector;
}

// A null vector gives an empty list, as does one whose first entry is null.
std::vector<std::string> textsOf(const gchar *const *vector)
{
    std::vector<std::string> texts;
    for (; vector && *vector; ++vector)
        texts.emplace_back(*vector);
    return texts;
}

// The vector and the strings it points into live until g_object_new returns.
UpdateService *newService(UpdateServiceOptions options, const std::vector<std::string> &locations)
{
    const auto vector = vectorOf(locations);
    return UPDATE_SERVICE(
        g_object_new(test_service_get_type(), "options", options, "locations", vector.data(), nullptr));
}

// What a service announced.
struct Events {
    int available = 0;
    // One "activity" per start and one per end of a check, so a complete check adds two.
    int activity = 0;
    int progress = 0;
    std::vector<UpdateServiceState> states;

    // Each handler gets this object as data, so it must not move while the service lives; create()
    // rewatches after resetting it.
    void watch(UpdateService *service)
    {
        // The unary plus turns each captureless lambda into a plain function pointer that
        // G_CALLBACK can cast.
        g_signal_connect(
            service, "update-available",
            G_CALLBACK(+[](UpdateService *, gpointer events) { ++static_cast<Events *>(events)->available; }), this);
        g_signal_connect(
            service, "activity",
            G_CALLBACK(+[](UpdateService *, gpointer events) { ++static_cast<Events *>(events)->activity; }), this);
        g_signal_connect(
            service, "notify::download-progress",
            G_CALLBACK(+[](GObject *, GParamSpec *, gpointer events) { ++static_cast<Events *>(events)->progress; }),
            this);
        g_signal_connect(service, "notify::state", G_CALLBACK(+[](GObject *object, GParamSpec *, gpointer events) {
                             static_cast<Events *>(events)->states.push_back(
                                 update_service_get_state(UPDATE_SERVICE(object)));
                         }),
                         this);
    }
};

// Lets the main loop run for a while (for things that must not happen).
void idle(guint ms)
{
    // waitFor returns once the deadline passes; its own timeout of ms + 1000 leaves room, and the
    // main loop runs meanwhile so that late signals are still counted.
    bool over = false;
    const gint64 end = g_get_monotonic_time() + gint64(ms) * 1000;
    waitFor(
        [&] {
            over = g_get_monotonic_time() >= end;
            return over;
        },
        ms + 1000);
}

// ---------------------------------------------------------------------------------------------
// Fixture: hardware type 16 running 4.1.0, virtualised; images go to a scratch folder; the
// signing key is the test's own; the timers run in milliseconds.

class UpdateServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Writing /etc is only done inside the sandbox; elsewhere the whole fixture is skipped.
        if (!g_getenv("SANDBOX_DIR"))
            GTEST_SKIP() << "runs only inside testing/sandbox --net (writes /etc)";
        // A critical warning here is a broken precondition (a second timer armed, a bad argument).
        g_log_set_always_fatal(GLogLevelFlags(G_LOG_FATAL_MASK | G_LOG_LEVEL_CRITICAL));
        // The environment and the version file are set before the platform reset so that the
        // platform takes them up.
        g_setenv("SONAVERA_VIRTUALISED_HARDWARE_ID", std::to_string(c_hardwareType).c_str(), TRUE);
        writeFile("/etc/sonavera-version", "4.1.0\n");
        // Without the extra file, the fixed locations come from the argument (and the default)
        // only.
        g_unlink(update_service_get_extra_locations_filename());
        _sonavera_platform_reset_for_tests(nullptr);
        m_destination = m_dir / "update";
        g_mkdir(m_destination.c_str(), 0755);
        _update_service_set_destination_for_tests(m_destination.c_str());
        // A shortened schedule; TearDown passes nullptr to reset it.
        const UpdateServiceSchedule fast = {20, 29, 60, 10, 19, 1};
        _update_service_set_schedule_for_tests(&fast);
        m_location = m_dir / "location";
        g_mkdir(m_location.c_str(), 0755);
        // Set last, once everything else in SetUp has passed.
        s_performLog = &m_performLog;
    }
    void TearDown() override
    {
        // The service is released before the hooks it used are reset.
        g_clear_object(&m_service);
        s_performLog = nullptr;
        _update_service_set_destination_for_tests(nullptr);
        _update_service_set_schedule_for_tests(nullptr);
        sonavera_rsa_set_update_key_file(nullptr);
    }

    // Made on first use, so tests that never offer an image need no key; its public half becomes
    // the update key, which TearDown unsets.
    const SigningKey &key()
    {
        if (!m_key) {
            m_key = std::make_unique<SigningKey>(m_dir, "signer");
            sonavera_rsa_set_update_key_file(m_key->publicPath.c_str());
        }
        return *m_key;
    }

    std::string offer(const std::string &version, const std::string &image)
    {
        // Writes the offer into m_location and returns its id, which tests use as the image's file
        // name there and in m_destination.
        return offerUpdate(m_location, c_hardwareType, version, image, key());
    }

    void create(UpdateServiceOptions options, const std::vector<std::string> &locations)
    {
        // The old service goes first, so its signals cannot reach the Events reset below.
        g_clear_object(&m_service);
        m_service = newService(options, locations);
        m_events = {};
        m_events.watch(m_service);
    }

    // An immediate check to its end.
    void check()
    {
        // A check counts as over after two more activity signals (start and end) with the service
        // no longer active.
        const int activity = m_events.activity;
        update_service_check_for_update(m_service, FALSE);
        EXPECT_TRUE(waitFor([&] { return m_events.activity >= activity + 2 && !update_service_is_active(m_service); }));
    }

    TempDir m_dir;
    std::unique_ptr<SigningKey> m_key;
    std::string m_destination;
    std::string m_location;
    UpdateService *m_service = nullptr;
    Events m_events;
    std::vector<std::string> m_performLog;
};

// ---------------------------------------------------------------------------------------------
// Locations

TEST_F(UpdateServiceTest, FixedLocationsComeFromTheArgumentOrTheExtraFileAndTheDefault)
{
    const std::string fallback = _update_service_get_default_location();
    // Surrounding spaces are trimmed, the comment and blank lines are skipped, and one trailing
    // slash is dropped, so "//" becomes "/".
    const std::string file = "  http://one.example/  \n# http://commented.example\n\nhttp://two.example//\n";
    struct Case {
        const char *name;
        const char *extraFile; // nullptr: no file
        std::vector<std::string> given;
        bool withLocations;
        std::vector<std::string> expected;
    } cases[] = {
        {"extra file", file.c_str(), {}, false, {"http://one.example", "http://two.example/", fallback}},
        {"empty vector", file.c_str(), {}, true, {"http://one.example", "http://two.example/", fallback}},
        {"no file", nullptr, {}, false, {fallback}},
        {"unreadable file", "", {}, false, {fallback}},
        {"given", file.c_str(), {"http://a/", "http://b//", "http://c"}, true, {"http://a", "http://b/", "http://c"}},
    };
    for (const auto &c : cases) {
        const std::string path = update_service_get_extra_locations_filename();
        g_unlink(path.c_str());
        // An empty extraFile stands for a folder at the path, which makes the file unreadable.
        if (c.extraFile && *c.extraFile) {
            writeFile(path, c.extraFile);
        } else if (c.extraFile) {
            // A folder where the file should be.
            g_mkdir_with_parents(path.c_str(), 0755);
        }
        UpdateService *service =
            c.withLocations ? update_service_new_with_locations(UPDATE_SERVICE_OPTIONS_NONE, vectorOf(c.given).data())
                            : update_service_new(UPDATE_SERVICE_OPTIONS_NONE);
        EXPECT_EQ(textsOf(update_service_get_locations(service)), c.expected) << c.name;
        g_object_unref(service);
        // Removes that folder, so the next case starts from its own file or none.
        g_rmdir(path.c_str());
    }
    EXPECT_STREQ(update_service_get_extra_locations_filename(), "/etc/sonavera/updates");
}

TEST_F(UpdateServiceTest, TransientLocationsFollowTheFixedOnesWithoutDuplicates)
{
    create(UPDATE_SERVICE_OPTIONS_NONE, {"http://fixed"});
    struct Step {
        const char *name;
        void (*change)(UpdateService *, const gchar *);
        const char *location;
        std::vector<std::string> expected;
    } steps[] = {
        {"fixed with a slash", update_service_add_transient_location, "http://fixed/", {"http://fixed"}},
        {"added with a slash", update_service_add_transient_location, "http://t/", {"http://fixed", "http://t"}},
        {"added again", update_service_add_transient_location, "http://t", {"http://fixed", "http://t"}},
        {"another", update_service_add_transient_location, "http://u", {"http://fixed", "http://t", "http://u"}},
        {"removed with a slash",
         update_service_remove_transient_location,
         "http://t/",
         {"http://fixed", "http://t", "http://u"}},
        {"removed", update_service_remove_transient_location, "http://t", {"http://fixed", "http://u"}},
        {"fixed not removable", update_service_remove_transient_location, "http://fixed", {"http://fixed", "http://u"}},
    };
    for (const auto &step : steps) {
        step.change(m_service, step.location);
        // The check list is fixed locations then transient ones, newly allocated and freed with
        // g_strfreev; get_locations keeps showing the fixed ones only.
        gchar **locations = _update_service_dup_check_locations(m_service);
        EXPECT_EQ(textsOf(locations), step.expected) << step.name;
        g_strfreev(locations);
        EXPECT_EQ(textsOf(update_service_get_locations(m_service)), std::vector<std::string>{"http://fixed"})
            << step.name;
    }
    update_service_remove_transient_locations(m_service);
    gchar **locations = _update_service_dup_check_locations(m_service);
    EXPECT_EQ(textsOf(locations), std::vector<std::string>{"http://fixed"});
    g_strfreev(locations);
}

// ---------------------------------------------------------------------------------------------
// Timers

TEST_F(UpdateServiceTest, ThrottledRequestCancelledBeforeItStartsLeavesTheServiceIdle)
{
    create(UPDATE_SERVICE_OPTIONS_NONE, {closedLocation()});
    // TRUE asks for a throttled check: the service turns CHECKING and active at once, before the
    // timer fires, so cancelling now ends with two activity signals and two states.
    update_service_check_for_update(m_service, TRUE);
    EXPECT_TRUE(update_service_is_active(m_service));
    EXPECT_EQ(update_service_get_state(m_service), UPDATE_SERVICE_STATE_CHECKING);
    update_service_cancel_check(m_service);
    EXPECT_FALSE(update_service_is_active(m_service));
    EXPECT_EQ(update_service_get_state(m_service), UPDATE_SERVICE_STATE_IDLE);
    idle(100);
    EXPECT_EQ(m_events.activity, 2);
    EXPECT_EQ(m_events.states,
              (std::vector<UpdateServiceState>{UPDATE_SERVICE_STATE_CHECKING, UPDATE_SERVICE_STATE_IDLE}));
    // Nothing to cancel: nothing happens.
    update_service_cancel_check(m_service);
    EXPECT_EQ(m_events.activity, 2);
}

TEST_F(UpdateServiceTest, WithoutAutomaticChecksOnlyAThrottledRequestArmsATimerAndNothingIsRearmed)
{
    create(UPDATE_SERVICE_OPTIONS_NONE, {closedLocation()});
    idle(100);
    EXPECT_EQ(m_events.activity, 0);
    // Request, start when the timer fires, end.
    update_service_check_for_update(m_service, TRUE);
    EXPECT_TRUE(waitFor([&] { return m_events.activity == 3; }));
    idle(150);
    EXPECT_EQ(m_events.activity, 3);
    EXPECT_FALSE(update_service_is_active(m_service));
    // An immediate check arms nothing either.
    check();
    idle(150);
    // The immediate check adds its start and end, 3 + 2 = 5, and no timer fires afterwards.
    EXPECT_EQ(m_events.activity, 5);
}

TEST_F(UpdateServiceTest, AutomaticChecksStartAfterTheFirstDelayAndRepeat)
{
    create(UPDATE_SERVICE_CHECK_AUTOMATICALLY, {closedLocation()});
    EXPECT_EQ(m_events.activity, 0);
    // First check, then at least two periodic ones: each starts and ends.
    EXPECT_TRUE(waitFor([&] { return m_events.activity >= 6; }));
    // An immediate check in between re-arms the periodic timer (a second one would be a
    // critical warning, fatal here), and a throttled one replaces it.
    check();
    update_service_check_for_update(m_service, TRUE);
    const int before = m_events.activity;
    EXPECT_TRUE(waitFor([&] { return m_events.activity >= before + 4; }));
    update_service_cancel_check(m_service);
}

// ---------------------------------------------------------------------------------------------
// Checks and the held update

TEST_F(UpdateServiceTest, WithoutAnUpdateTheErrorTellsWhy)
{
    const std::string image = pattern(20000, 1);
    struct Case {
        const char *name;
        std::function<std::string()> location;
        UpdateError code;
        const char *message;
    } cases[] = {
        {"servers unreachable", [] { return closedLocation(); }, UPDATE_ERROR_SERVERS_UNREACHABLE,
         "Update servers could not be reached"},
        {"same version",
         [&] {
             offer("4.1.0", image);
             return std::string();
         },
         UPDATE_ERROR_NO_UPDATE_AVAILABLE, "Software is up-to-date"},
        {"image missing",
         [&] {
             const std::string id = offer("4.2.0", image);
             g_unlink((m_location + "/" + id).c_str());
             return std::string();
         },
         UPDATE_ERROR_DOWNLOAD_FAILED, "Update could not be downloaded"},
    };
    // One server serves m_location for every case; each case changes its files beforehand.
    auto server = serveFolder(m_location);
    for (const auto &c : cases) {
        std::string location = c.location();
        create(UPDATE_SERVICE_OPTIONS_NONE, {location.empty() ? server->url() : location});
        GError *error = nullptr;
        EXPECT_EQ(update_service_get_update(m_service, &error), nullptr) << c.name;
        ASSERT_NE(error, nullptr) << c.name;
        // Before any check, every case reports NOT_CHECKED.
        EXPECT_TRUE(g_error_matches(error, UPDATE_ERROR, UPDATE_ERROR_NOT_CHECKED)) << c.name;
        EXPECT_STREQ(error->message, "Not checked or check in progress") << c.name;
        g_clear_error(&error);

        check();
        EXPECT_EQ(update_service_get_update(m_service, &error), nullptr) << c.name;
        ASSERT_NE(error, nullptr) << c.name;
        EXPECT_TRUE(g_error_matches(error, UPDATE_ERROR, c.code)) << c.name << ": " << error->code;
        EXPECT_STREQ(error->message, c.message) << c.name;
        g_clear_error(&error);
        // A null error pointer is accepted too.
        EXPECT_EQ(update_service_get_update(m_service, nullptr), nullptr) << c.name;
        EXPECT_EQ(m_events.available, 0) << c.name;
        // Each failed check still counts as a check.
        EXPECT_LE(update_service_get_seconds_since_last_check(m_service), 1) << c.name;
    }
}

TEST_F(UpdateServiceTest, FoundUpdateIsHeldAndTheSameVersionFoundAgainIsNotAnnouncedTwice)
{
    auto server = serveFolder(m_location);
    const std::string id = offer("4.2.0", pattern(50000, 2));
    create(UPDATE_SERVICE_OPTIONS_NONE, {server->url()});
    check();
    UpdateInfo *first = update_service_get_update(m_service, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(update_info_get_id(first), id.c_str());
    EXPECT_STREQ(update_info_get_version(first), "4.2.0");
    EXPECT_EQ(m_events.available, 1);
    EXPECT_EQ(m_events.states,
              (std::vector<UpdateServiceState>{UPDATE_SERVICE_STATE_CHECKING, UPDATE_SERVICE_STATE_DOWNLOADING,
                                               UPDATE_SERVICE_STATE_IDLE}));
    EXPECT_GT(m_events.progress, 0);
    // Kept alive so that it can still be compared after the next check replaces it.
    g_object_ref(first);

    // The image is reused: a new description object of the same version replaces the held one.
    check();
    UpdateInfo *second = update_service_get_update(m_service, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_STREQ(update_info_get_version(second), "4.2.0");
    EXPECT_EQ(m_events.available, 1);
    g_object_unref(first);

    // A check that finds nothing clears the held update, and says so.
    g_unlink((m_location + "/" + std::to_string(c_hardwareType) + ".updates").c_str());
    check();
    EXPECT_EQ(update_service_get_update(m_service, nullptr), nullptr);
    EXPECT_EQ(m_events.available, 2);
}

TEST_F(UpdateServiceTest, DownloadOfANewerImagePurgesTheHeldUpdate)
{
    auto server = serveFolder(m_location);
    const std::string older = offer("4.2.0", pattern(30000, 3));
    create(UPDATE_SERVICE_OPTIONS_NONE, {server->url()});
    check();
    ASSERT_NE(update_service_get_update(m_service, nullptr), nullptr);
    ASSERT_EQ(m_events.available, 1);

    const std::string newer = offer("4.3.0", pattern(30000, 4));
    // Connected after Events, it records whether any update-available came while nothing was held.
    bool heldWhenPurged = true;
    g_signal_connect(m_service, "update-available", G_CALLBACK(+[](UpdateService *service, gpointer held) {
                         if (!update_service_get_update(service, nullptr))
                             *static_cast<bool *>(held) = false;
                     }),
                     &heldWhenPurged);
    check();
    EXPECT_FALSE(heldWhenPurged);
    // Three in all: the first find, the purge of 4.2.0, and the find of 4.3.0.
    EXPECT_EQ(m_events.available, 3);
    UpdateInfo *held = update_service_get_update(m_service, nullptr);
    ASSERT_NE(held, nullptr);
    EXPECT_STREQ(update_info_get_id(held), newer.c_str());
    EXPECT_FALSE(exists(m_destination + "/" + older));
    EXPECT_TRUE(exists(m_destination + "/" + newer));
}

TEST_F(UpdateServiceTest, DoUpdatePerformsOnlyTheHeldVersionAfterTheProgramsHandlers)
{
    auto server = serveFolder(m_location);
    create(UPDATE_SERVICE_OPTIONS_NONE, {server->url()});
    // Connected by the program; the log shows it runs before the class handler, both in UPDATING.
    g_signal_connect(m_service, "perform-update", G_CALLBACK(+[](UpdateService *service, gpointer log) {
                         static_cast<std::vector<std::string> *>(log)->push_back(
                             "program handler in state " + std::to_string(update_service_get_state(service)));
                     }),
                     &m_performLog);
    // Nothing held.
    EXPECT_FALSE(update_service_do_update(m_service, "4.2.0"));
    offer("4.2.0", pattern(10000, 5));
    check();
    ASSERT_NE(update_service_get_update(m_service, nullptr), nullptr);
    m_events.states.clear();
    // Only an exact match to the held version is performed: "4.3.0", "4.2" and "4.2.0 " run no
    // handler and change no state.
    for (const char *version : {"4.3.0", "4.2", "4.2.0 "}) {
        EXPECT_FALSE(update_service_do_update(m_service, version)) << version;
    }
    EXPECT_TRUE(m_performLog.empty());
    EXPECT_TRUE(m_events.states.empty());

    EXPECT_FALSE(update_service_do_update(m_service, "4.2.0"));
    const std::string updating = std::to_string(UPDATE_SERVICE_STATE_UPDATING);
    EXPECT_EQ(m_performLog,
              (std::vector<std::string>{"program handler in state " + updating, "class handler in state " + updating}));
    EXPECT_EQ(m_events.states,
              (std::vector<UpdateServiceState>{UPDATE_SERVICE_STATE_UPDATING, UPDATE_SERVICE_STATE_IDLE}));
    // The update stays held, so it can be asked for again.
    EXPECT_NE(update_service_get_update(m_service, nullptr), nullptr);
}

TEST_F(UpdateServiceTest, IdsNotifyOnlyWhenTheyChangeAndReachTheServer)
{
    // The special server records each request into this file, read back by recordedRequests.
    const std::string record = m_dir / "requests";
    auto server = serveSpecial(m_location, {"--record", record});
    create(UPDATE_SERVICE_OPTIONS_NONE, {server->url()});
    int notified = 0;
    g_signal_connect(m_service, "notify::device-id",
                     G_CALLBACK(+[](GObject *, GParamSpec *, gpointer n) { ++*static_cast<int *>(n); }), &notified);
    g_signal_connect(m_service, "notify::system-id",
                     G_CALLBACK(+[](GObject *, GParamSpec *, gpointer n) { ++*static_cast<int *>(n); }), &notified);
    // Clearing an unset id, setting the same value twice, or setting it through g_object_set and
    // then the setter notifies only on change: two in all.
    update_service_set_device_id(m_service, nullptr);
    update_service_set_device_id(m_service, "device-1");
    update_service_set_device_id(m_service, "device-1");
    g_object_set(m_service, "system-id", "system-1", nullptr);
    update_service_set_system_id(m_service, "system-1");
    EXPECT_EQ(notified, 2);
    check();
    const auto requests = recordedRequests(record);
    ASSERT_EQ(requests.size(), 1u);
    // The ids go with the request as the X-DeviceId and X-SystemId headers.
    EXPECT_EQ(requests[0]["path"], "/16.updates");
    EXPECT_EQ(requests[0]["headers"]["X-DeviceId"], "device-1");
    EXPECT_EQ(requests[0]["headers"]["X-SystemId"], "system-1");
    // Clearing a set id is a change, so it notifies.
    update_service_set_device_id(m_service, nullptr);
    EXPECT_EQ(notified, 3);
}

TEST_F(UpdateServiceTest, OptionsAndStatesAreRegisteredTypes)
{
    struct Case {
        GType type;
        guint value;
        const char *nick;
    } cases[] = {
        {UPDATE_TYPE_SERVICE_OPTIONS, UPDATE_SERVICE_OPTIONS_NONE, "options-none"},
        {UPDATE_TYPE_SERVICE_OPTIONS, UPDATE_SERVICE_CHECK_AUTOMATICALLY, "check-automatically"},
        {UPDATE_TYPE_SERVICE_OPTIONS, UPDATE_SERVICE_SKIP_VERSION_CHECKS, "skip-version-checks"},
        {UPDATE_TYPE_SERVICE_OPTIONS, UPDATE_SERVICE_SILENT, "silent"},
        {UPDATE_TYPE_SERVICE_OPTIONS, UPDATE_SERVICE_FORCE_MCU_FLASHING, "force-mcu-flashing"},
        {UPDATE_TYPE_SERVICE_STATE, UPDATE_SERVICE_STATE_IDLE, "idle"},
        {UPDATE_TYPE_SERVICE_STATE, UPDATE_SERVICE_STATE_CHECKING, "checking"},
        {UPDATE_TYPE_SERVICE_STATE, UPDATE_SERVICE_STATE_DOWNLOADING, "downloading"},
        {UPDATE_TYPE_SERVICE_STATE, UPDATE_SERVICE_STATE_UPDATING, "updating"},
    };
    EXPECT_STREQ(g_type_name(UPDATE_TYPE_SERVICE_OPTIONS), "UpdateServiceOptions");
    EXPECT_STREQ(g_type_name(UPDATE_TYPE_SERVICE_STATE), "UpdateServiceState");
    for (const auto &c : cases) {
        // The class is referenced so that its registered values can be looked up.
        gpointer klass = g_type_class_ref(c.type);
        const char *nick = nullptr;
        if (G_TYPE_IS_FLAGS(c.type)) {
            // OPTIONS_NONE is 0, which GLib's flags lookup matches only to a value registered as
            // 0.
            GFlagsValue *member = g_flags_get_first_value(G_FLAGS_CLASS(klass), c.value);
            nick = member ? member->value_nick : nullptr;
        } else {
            GEnumValue *member = g_enum_get_value(G_ENUM_CLASS(klass), gint(c.value));
            nick = member ? member->value_nick : nullptr;
        }
        EXPECT_STREQ(nick, c.nick);
        g_type_class_unref(klass);
    }

    // Options round-trip as given, and progress is 0 before any download.
    UpdateService *service = update_service_new_with_locations(
        UpdateServiceOptions(UPDATE_SERVICE_SILENT | UPDATE_SERVICE_FORCE_MCU_FLASHING), vectorOf({"http://x"}).data());
    EXPECT_EQ(update_service_get_options(service), UPDATE_SERVICE_SILENT | UPDATE_SERVICE_FORCE_MCU_FLASHING);
    EXPECT_EQ(update_service_get_download_progress(service), 0);
    g_object_unref(service);
}

// ---------------------------------------------------------------------------------------------
// The log-level helper of the perform sequence

TEST(UpdateEnvironment, LogLevelHelperSetsKeepsOrUnsetsAndReturnsThePreviousValue)
{
    struct Case {
        const char *before; // nullptr: unset
        const char *value;
        gboolean overwrite;
        const char *after;
    } cases[] = {
        {nullptr, "notice", FALSE, "notice"}, {"debug", "notice", FALSE, "debug"}, {"debug", "notice", TRUE, "notice"},
        {"debug", "", FALSE, nullptr},        {"debug", nullptr, TRUE, nullptr},   {nullptr, nullptr, FALSE, nullptr},
    };
    for (const auto &c : cases) {
        if (c.before)
            g_setenv("SONAVERA_LOG_LEVEL", c.before, TRUE);
        else
            g_unsetenv("SONAVERA_LOG_LEVEL");
        // Returns the previous value as a copy the caller frees, or null if it was unset.
        gchar *previous = update_env_set_log_level(c.value, c.overwrite);
        EXPECT_STREQ(previous, c.before);
        EXPECT_STREQ(g_getenv("SONAVERA_LOG_LEVEL"), c.after);
        g_free(previous);
    }
    // Unset so that later tests in this process do not inherit the last case's value.
    g_unsetenv("SONAVERA_LOG_LEVEL");
}

} // namespace
