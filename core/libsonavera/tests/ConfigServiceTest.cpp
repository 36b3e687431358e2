// ctest: net
// The configuration-service client against the stand-in service (testing/config-service), found
// through the stub discovery plug-in over SSDP on the sandbox's private loopback: revisions from
// change events, jobs on a current copy, the cache files, stores and their refusals.
#include "tools/tools_config_service_discovery.h"
#include "tools/tools_config_service_proxy.h"
#include "tools/tools_config_service_proxy_private.h"
#include "tools/tools_rsa.h"
#include "trace/sonavera_report.h"

#include "Base64TestSupport.h"
#include "UpnpTestHelpers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace TraceTesting;
using namespace UpnpTesting;
using Base64TestSupport::unbase64;

namespace
{

const std::string c_udn = "uuid:5eb0a9e4-c0f1-4c0f-9c0f-000000000001";
// Folder in which the client keeps its revision copies for this service;
// OnlyPlainDeviceNamesNameAFolder checks the same "/tmp/preferences/" plus device name rule for
// the first case.
const std::string c_cacheDir = "/tmp/preferences/" + c_udn;

// Path of the cached copy of one revision: cacheFile(4) gives c_cacheDir + "/revision-4.xml". The
// tests use it to check which revisions remain on disk after a fetch or a store.
std::string cacheFile(unsigned revision)
{
    return c_cacheDir + "/revision-" + std::to_string(revision) + ".xml";
}

// Writes one key of the Room object "room-1" under ZoneConfig/Rooms, the only room c_document
// defines. The change lives in this snapshot until a store sends it.
void setRoom(ToolsPreferencesSnapshot *snapshot, const char *key, const char *value)
{
    tools_preferences_snapshot_set_value(snapshot, PREFS_PATH_ZONECONFIG_ROOMS, PREFS_OBJECT_ROOM, "room-1", key,
                                         value);
}

// Reads a key of room-1. A nonzero answer from get_value means no value, and it becomes "(none)"
// so that callers can compare std::string results in every case.
std::string valueOf(ToolsPreferencesSnapshot *snapshot, const char *key)
{
    gchar *value = nullptr;
    if (tools_preferences_snapshot_get_value(snapshot, PREFS_PATH_ZONECONFIG_ROOMS, PREFS_OBJECT_ROOM, "room-1", key,
                                             &value) != 0)
        return "(none)";
    return take(value);
}

// Revision-4 document with one room and one reporting option. The escaped ampersand lets the tests
// tell the parsed value "Kitchen & Bar" from the stored text "Kitchen &amp; Bar". The reporting
// value "yes" is what the client writes into its reporting file.
const char c_document[] = "<?xml version=\"1.0\"?>\n<Preferences revision=\"4\"><ZoneConfig><Rooms>"
                          "<Room id=\"room-1\"><Name>Kitchen &amp; Bar</Name><ZoneRef>zone-1</ZoneRef></Room>"
                          "</Rooms></ZoneConfig><System><Reporting id=\"0\"><AutomaticReports>yes</AutomaticReports>"
                          "</Reporting></System></Preferences>\n";

// Everything the client reports, in order.
struct Recorder {
    // Node of each "preferences-changed" emission; a null node is kept as "(null)" so it can be
    // told apart from an empty path.
    std::vector<std::string> changes;
    // Count of "preferences-synced" emissions; one fetch gives one emission.
    int synced = 0;
    std::vector<std::string> jobs;
    // Results of "store-result" in arrival order. Every snapshot connected to m_record appends
    // here, so a test that stores twice sees both results in turn.
    std::vector<ToolsPreferencesSnapshotStoreResult> results;
};

void onChanged(ToolsConfigServiceProxy *, const gchar *node, gpointer data)
{
    static_cast<Recorder *>(data)->changes.push_back(node ? node : "(null)");
}

void onSynced(ToolsConfigServiceProxy *, gpointer data)
{
    ++static_cast<Recorder *>(data)->synced;
}

void onStoreResult(ToolsPreferencesSnapshot *, ToolsPreferencesSnapshotStoreResult result, gpointer data)
{
    static_cast<Recorder *>(data)->results.push_back(result);
}

class ConfigServiceTest : public ConfigServiceClientTest
{
protected:
    void TearDown() override
    {
        if (m_discovery)
            g_object_unref(m_discovery);
        m_standIn.reset();
        // The next case starts without the copies this one left.
        std::error_code ignored;
        // The error_code overload lets this call go quietly when the folder was never made, as in
        // cases without a fetch.
        std::filesystem::remove_all("/tmp/preferences", ignored);
        ConfigServiceClientTest::TearDown();
    }

    // Starts the stand-in with the arguments and waits until the client found it.
    void startService(const std::vector<std::string> &arguments = {})
    {
        m_standIn = std::make_unique<ConfigServiceStandIn>(arguments);
        // Discovery runs on the fixture's main context; waitFor presumably spins that context,
        // which is how the proxy and the signals below can arrive.
        m_discovery = tools_config_service_discovery_new(m_context);
        // Counts losses into m_lost, which AServiceThatLeavesIsLost and the refused-store case
        // both check.
        g_signal_connect(m_discovery, "config-service-lost",
                         G_CALLBACK(+[](ToolsConfigServiceDiscovery *, gpointer data) { ++*static_cast<int *>(data); }),
                         &m_lost);
        tools_control_point_activate(TOOLS_CONTROL_POINT(m_discovery));
        ASSERT_TRUE(waitFor([&] { return tools_config_service_discovery_get_proxy(m_discovery) != nullptr; }))
            << "the configuration service was not found";
        // Borrowed pointer: the discovery keeps the reference, so m_proxy must not outlive
        // m_discovery.
        m_proxy = tools_config_service_discovery_get_proxy(m_discovery);
        g_signal_connect(m_proxy, "preferences-changed", G_CALLBACK(onChanged), &m_record);
        g_signal_connect(m_proxy, "preferences-synced", G_CALLBACK(onSynced), &m_record);
        // The proxy asks for the revision as it starts.
        ASSERT_TRUE(m_standIn->waitForLine("action GetRevision"));
    }

    std::string writeDocument(const std::string &text)
    {
        writeFile("/tmp/document.xml", text);
        return "--document=/tmp/document.xml";
    }

    // Runs one do_synced job and answers its snapshot (a reference of the caller's).
    ToolsPreferencesSnapshot *syncedSnapshot()
    {
        struct Job {
            ToolsPreferencesSnapshot *snapshot = nullptr;
            bool ran = false;
        } job;
        tools_config_service_proxy_do_synced(
            m_proxy,
            [](ToolsConfigServiceProxy *, ToolsPreferencesSnapshot *snapshot, gpointer data) {
                auto *j = static_cast<Job *>(data);
                j->ran = true;
                j->snapshot = snapshot ? TOOLS_PREFERENCES_SNAPSHOT(g_object_ref(snapshot)) : nullptr;
            },
            &job, nullptr);
        EXPECT_TRUE(waitFor([&] { return job.ran; }));
        return job.snapshot;
    }

    // Starts the service on c_document at revision 4 and answers a current snapshot whose store
    // results are recorded (a reference of the caller's).
    ToolsPreferencesSnapshot *startWithSnapshot(const std::vector<std::string> &extra = {})
    {
        // Extra arguments come after the revision and the document, e.g. {"--forced"} gives
        // "--revision=4 --document=/tmp/document.xml --forced".
        std::vector<std::string> arguments = {"--revision=4", writeDocument(c_document)};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        startService(arguments);
        ToolsPreferencesSnapshot *snapshot = syncedSnapshot();
        // "store-result" is connected only when a snapshot came back; callers ASSERT it is
        // non-null before storing.
        if (snapshot)
            g_signal_connect(snapshot, "store-result", G_CALLBACK(onStoreResult), &m_record);
        return snapshot;
    }

    void store(ToolsPreferencesSnapshot *snapshot, bool force = false)
    {
        tools_config_service_proxy_store_preferences(m_proxy, snapshot, force);
    }

    // A first store fetches the service's key; later stores send their document at once.
    void storeToFetchTheKey(ToolsPreferencesSnapshot *snapshot)
    {
        // Records the count before storing, so the wait ends on this store's own result even when
        // earlier results are still in the vector.
        const size_t before = m_record.results.size();
        store(snapshot);
        ASSERT_TRUE(waitFor([&] { return m_record.results.size() > before; }));
        ASSERT_EQ(m_record.results.back(), STORE_RESULT_OK);
        m_record.results.pop_back();
    }

    std::unique_ptr<ConfigServiceStandIn> m_standIn;
    // The one reference the fixture owns; TearDown and the tests that restart the service release
    // it.
    ToolsConfigServiceDiscovery *m_discovery = nullptr;
    ToolsConfigServiceProxy *m_proxy = nullptr;
    Recorder m_record;
    // Count of "config-service-lost" emissions from the discovery.
    int m_lost = 0;
};

} // namespace

TEST_F(ConfigServiceTest, FollowsRevisionsFromChangeEvents)
{
    startService();
    ASSERT_TRUE(m_standIn->command("change 5 /Preferences/ZoneConfig"));
    ASSERT_TRUE(waitFor([&] { return m_record.changes.size() == 1; }));
    EXPECT_EQ(m_record.changes[0], "/Preferences/ZoneConfig");

    // The same revision again, an older one, and one without a changed path: nothing to report.
    ASSERT_TRUE(m_standIn->command("event <Rev5 val=\"/Preferences/ZoneConfig\"/>"));
    ASSERT_TRUE(m_standIn->command("event <Rev3 val=\"/Preferences/Accounts\"/>"));
    ASSERT_TRUE(m_standIn->command("event <Rev6/>"));
    // Rev7 and Rev8 in one event are both newer than 5, so both are reported, in document order.
    // Rev5 again, the older Rev3 and the pathless Rev6 add nothing, so changes grows from 1 to
    // exactly 3.
    ASSERT_TRUE(
        m_standIn->command("event <Event><Rev7 val=\"/Preferences/Network\"/><Rev8 val=\"/Preferences\"/></Event>"));
    ASSERT_TRUE(waitFor([&] { return m_record.changes.size() == 3; }));
    EXPECT_EQ(m_record.changes,
              (std::vector<std::string>{"/Preferences/ZoneConfig", "/Preferences/Network", "/Preferences"}));
    // No fetch yet: the change events only arm the (30 s or more) retrieve timer.
    EXPECT_EQ(m_standIn->count("action GetPreferences"), 0);
}

TEST_F(ConfigServiceTest, JobsRunInOrderOnADocumentTheOpensslCommandLineEncrypted)
{
    startService({"--openssl", "--revision=4", writeDocument(c_document)});
    std::vector<std::string> ran;
    // Records the revision and the unescaped room name, so "4 Kitchen & Bar" proves the job saw
    // the decrypted and parsed copy.
    auto job = [](ToolsConfigServiceProxy *, ToolsPreferencesSnapshot *snapshot, gpointer data) {
        auto *r = static_cast<std::vector<std::string> *>(data);
        r->push_back(snapshot ? std::to_string(tools_preferences_snapshot_get_revision(snapshot)) + " " +
                                    valueOf(snapshot, "Name")
                              : "(no snapshot)");
    };
    int destroyed = 0;
    tools_config_service_proxy_do_synced(m_proxy, job, &ran, nullptr);
    tools_config_service_proxy_do_synced(
        m_proxy,
        +[](ToolsConfigServiceProxy *, ToolsPreferencesSnapshot *, gpointer data) {
            static_cast<std::vector<std::string> *>(data)->push_back("second");
        },
        &ran, nullptr);
    // The pair lives on the heap and is freed only by the destroy notify; `destroyed` counts how
    // many times that notify runs.
    auto *counter = new std::pair<std::vector<std::string> *, int *>(&ran, &destroyed);
    tools_config_service_proxy_do_synced(
        m_proxy,
        [](ToolsConfigServiceProxy *, ToolsPreferencesSnapshot *, gpointer data) {
            static_cast<std::pair<std::vector<std::string> *, int *> *>(data)->first->push_back("third");
        },
        counter,
        [](gpointer data) {
            auto *c = static_cast<std::pair<std::vector<std::string> *, int *> *>(data);
            ++*c->second;
            delete c;
        });
    // Checked right after queuing, while the first job is still waiting for the fetch; the lookup
    // matches both the function and the user data.
    EXPECT_TRUE(tools_config_service_proxy_contains_synced_job(m_proxy, job, &ran));
    ASSERT_TRUE(waitFor([&] { return ran.size() == 3; }));
    EXPECT_EQ(ran, (std::vector<std::string>{"4 Kitchen & Bar", "second", "third"}));
    // The destroy notify runs exactly once, after its job has run.
    EXPECT_EQ(destroyed, 1);
    // Three jobs, one fetch.
    EXPECT_EQ(m_standIn->count("action GetPreferences"), 1);
    EXPECT_EQ(m_record.synced, 1);
    // Once the copy matches the service's revision, sync answers FALSE; after a conflict or a
    // failed parse it answers TRUE, as later cases show.
    EXPECT_FALSE(tools_config_service_proxy_sync(m_proxy));

    // The decrypted copy (user names and passwords in clear) is the owner's alone.
    struct stat status;
    ASSERT_EQ(stat(cacheFile(4).c_str(), &status), 0);
    // Masking with 0777 drops the file-type bits, leaving only the permission bits: the file must
    // be 0600 and the folder 0700.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(c_cacheDir.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    EXPECT_NE(readFile(cacheFile(4)).find("<Name>Kitchen &amp; Bar</Name>"), std::string::npos);
    // The private accessor names the newest cache file, here the one for revision 4.
    EXPECT_STREQ(_tools_config_service_proxy_get_local_preferences_filename(), cacheFile(4).c_str());
    // The client mirrors AutomaticReports "yes" from c_document into this file.
    EXPECT_EQ(readFile("/etc/sonavera/reporting"), "yes");
    EXPECT_STREQ(tools_config_service_proxy_get_system_id(m_proxy), "00:11:22:33:44:55");
}

TEST_F(ConfigServiceTest, AStoreKeepsExactlyTheDocumentThatWasSent)
{
    ToolsPreferencesSnapshot *snapshot = startWithSnapshot();
    ASSERT_NE(snapshot, nullptr);
    // The store to fetch the key moves the service from 4 to 5 without any change; the store below
    // then moves it from 5 to 6.
    storeToFetchTheKey(snapshot);
    setRoom(snapshot, "Name", "Living room");
    store(snapshot);
    // Changed again before the answer: never sent, so no part of the stored revision.
    setRoom(snapshot, "Name", "Unsent");
    ASSERT_TRUE(waitFor([&] { return !m_record.results.empty(); }));
    EXPECT_EQ(m_record.results, std::vector<ToolsPreferencesSnapshotStoreResult>{STORE_RESULT_OK});

    // Each "set" line gives the revision the store was based on, the mode and the changed path,
    // "-" for none. Tracing this case: 4 with nothing changed, then 5 with the Rooms path.
    EXPECT_EQ(m_standIn->linesStartingWith("set "),
              (std::vector<std::string>{"set 4 Cancel -", "set 5 Cancel /Preferences/ZoneConfig/Rooms"}));
    const auto stored = m_standIn->linesStartingWith("stored 6 ");
    ASSERT_EQ(stored.size(), 1u);
    const std::string sent = unbase64(stored[0].substr(strlen("stored 6 ")));
    EXPECT_NE(sent.find("<Name>Living room</Name>"), std::string::npos) << sent;

    // A successful store moves the snapshot itself to the new revision and rewrites the revision
    // attribute in its XML.
    EXPECT_EQ(tools_preferences_snapshot_get_revision(snapshot), 6u);
    EXPECT_NE(take(tools_preferences_snapshot_get_xml(snapshot, FALSE)).find("<Preferences revision=\"6\">"),
              std::string::npos);
    // get_snapshot hands back a reference, released below. The local copy takes the sent document,
    // so its name is "Living room" and not "Unsent".
    ToolsPreferencesSnapshot *local = tools_config_service_proxy_get_snapshot(m_proxy);
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(tools_preferences_snapshot_get_revision(local), 6u);
    EXPECT_EQ(valueOf(local, "Name"), "Living room");
    EXPECT_NE(take(tools_preferences_snapshot_get_xml(local, FALSE)).find("<Preferences revision=\"6\">"),
              std::string::npos);
    g_object_unref(local);
    EXPECT_NE(readFile(cacheFile(6)).find("<Name>Living room</Name>"), std::string::npos);
    // Saving 6 removes the unbroken run below it, so both 5 and 4 are gone.
    EXPECT_FALSE(g_file_test(cacheFile(5).c_str(), G_FILE_TEST_EXISTS));
    EXPECT_FALSE(g_file_test(cacheFile(4).c_str(), G_FILE_TEST_EXISTS));
    // The own store and its change event report each new revision once (the first store changed
    // nothing: its path is none, or empty when the service's event came first).
    ASSERT_TRUE(waitFor([&] { return m_record.changes.size() >= 2; }));
    // Waits 200 ms more so that a late third report would be caught by the exact count below.
    spin(200);
    ASSERT_EQ(m_record.changes.size(), 2u);
    EXPECT_TRUE(m_record.changes[0] == "(null)" || m_record.changes[0].empty()) << m_record.changes[0];
    EXPECT_EQ(m_record.changes[1], "/Preferences/ZoneConfig/Rooms");
    g_object_unref(snapshot);
}

TEST_F(ConfigServiceTest, TheSameSnapshotStoredTwiceIsStoredAgainAtTheNextRevision)
{
    ToolsPreferencesSnapshot *snapshot = startWithSnapshot();
    ASSERT_NE(snapshot, nullptr);
    storeToFetchTheKey(snapshot);
    setRoom(snapshot, "Name", "first");
    store(snapshot);
    // The second store is made before the first is answered. Its "set" line is based on 6, the
    // revision the first store produced, and it ends at 7.
    setRoom(snapshot, "ZoneRef", "zone-2");
    store(snapshot);
    ASSERT_TRUE(waitFor([&] { return m_record.results.size() == 2; }));
    EXPECT_EQ(m_record.results, (std::vector<ToolsPreferencesSnapshotStoreResult>{STORE_RESULT_OK, STORE_RESULT_OK}));
    EXPECT_EQ(m_standIn->linesStartingWith("set "),
              (std::vector<std::string>{"set 4 Cancel -", "set 5 Cancel /Preferences/ZoneConfig/Rooms",
                                        "set 6 Cancel /Preferences/ZoneConfig/Rooms"}));
    // Two successful stores after the key fetch: 5 to 6, then 6 to 7.
    EXPECT_EQ(tools_preferences_snapshot_get_revision(snapshot), 7u);
    ToolsPreferencesSnapshot *local = tools_config_service_proxy_get_snapshot(m_proxy);
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(tools_preferences_snapshot_get_revision(local), 7u);
    EXPECT_EQ(valueOf(local, "ZoneRef"), "zone-2");
    g_object_unref(local);
    g_object_unref(snapshot);
}

TEST_F(ConfigServiceTest, AStoreWhileAnotherSnapshotIsStoredFailsAtOnce)
{
    startService({"--revision=4", writeDocument(c_document)});
    ToolsPreferencesSnapshot *first = syncedSnapshot();
    // Two separate references from two jobs; they are distinct snapshots, which is what makes the
    // second store a competing one.
    ToolsPreferencesSnapshot *second = syncedSnapshot();
    ASSERT_TRUE(first && second);
    Recorder secondRecord;
    g_signal_connect(first, "store-result", G_CALLBACK(onStoreResult), &m_record);
    g_signal_connect(second, "store-result", G_CALLBACK(onStoreResult), &secondRecord);
    store(first);
    store(second);
    // Checked without waiting: the second store is refused during the call itself, while the first
    // is still under way.
    EXPECT_EQ(secondRecord.results, std::vector<ToolsPreferencesSnapshotStoreResult>{STORE_RESULT_FAILED});
    ASSERT_TRUE(waitFor([&] { return !m_record.results.empty(); }));
    EXPECT_EQ(m_record.results, std::vector<ToolsPreferencesSnapshotStoreResult>{STORE_RESULT_OK});
    // Only the first store reached the service.
    EXPECT_EQ(m_standIn->count("set "), 1);
    g_object_unref(first);
    g_object_unref(second);
}

TEST_F(ConfigServiceTest, AConflictRaisesTheRevisionTheNextSyncFetches)
{
    ToolsPreferencesSnapshot *snapshot = startWithSnapshot();
    ASSERT_NE(snapshot, nullptr);
    ASSERT_TRUE(m_standIn->command("revision 9"));
    ASSERT_TRUE(m_standIn->command("conflict 9"));
    LogCatcher log("Sonavera:DLNA");
    store(snapshot);
    ASSERT_TRUE(waitFor([&] { return !m_record.results.empty(); }));
    EXPECT_EQ(m_record.results, std::vector<ToolsPreferencesSnapshotStoreResult>{STORE_RESULT_FAILED});
    // The failure is logged in the DLNA log domain with the revision the service named.
    EXPECT_TRUE(log.saw("Action 'SetPreferences' failed: Revision conflict, CurrentRevision=9"));
    // A refused store is no lost service.
    EXPECT_EQ(m_lost, 0);

    const int synced = m_record.synced;
    // The conflict raised the known revision to 9, above the copy's 4, so sync starts a fetch and
    // answers TRUE; the local copy afterwards is at 9.
    EXPECT_TRUE(tools_config_service_proxy_sync(m_proxy));
    ASSERT_TRUE(waitFor([&] { return m_record.synced > synced; }));
    ToolsPreferencesSnapshot *local = tools_config_service_proxy_get_snapshot(m_proxy);
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(tools_preferences_snapshot_get_revision(local), 9u);
    g_object_unref(local);
    g_object_unref(snapshot);
}

TEST_F(ConfigServiceTest, AForcedRefusalIsReportedAsForcedAndChangesNothing)
{
    ToolsPreferencesSnapshot *snapshot = startWithSnapshot({"--forced"});
    ASSERT_NE(snapshot, nullptr);
    setRoom(snapshot, "Name", "refused");
    LogCatcher log("Sonavera:DLNA");
    store(snapshot, true);
    ASSERT_TRUE(waitFor([&] { return !m_record.results.empty(); }));
    // A forced store that is refused is reported as STORE_RESULT_FORCED, not as FAILED.
    EXPECT_EQ(m_record.results, std::vector<ToolsPreferencesSnapshotStoreResult>{STORE_RESULT_FORCED});
    EXPECT_EQ(m_standIn->linesStartingWith("set "),
              std::vector<std::string>{"set 4 ForceOverwrite /Preferences/ZoneConfig/Rooms"});
    // Unlike the conflict, this refusal is not logged.
    EXPECT_TRUE(log.messages().empty());
    // The refused store leaves both the snapshot's revision and the local copy's value as they
    // were.
    EXPECT_EQ(tools_preferences_snapshot_get_revision(snapshot), 4u);
    ToolsPreferencesSnapshot *local = tools_config_service_proxy_get_snapshot(m_proxy);
    EXPECT_EQ(valueOf(local, "Name"), "Kitchen & Bar");
    g_object_unref(local);
    g_object_unref(snapshot);
}

TEST_F(ConfigServiceTest, TheReportingOptionIsMirroredIntoItsFile)
{
    ToolsPreferencesSnapshot *snapshot = startWithSnapshot();
    ASSERT_NE(snapshot, nullptr);
    EXPECT_EQ(readFile("/etc/sonavera/reporting"), "yes");
    tools_preferences_snapshot_set_value(snapshot, PREFS_PATH_SYSTEM, PREFS_OBJECT_REPORTING, PREFS_ID_SINGLETON,
                                         "AutomaticReports", "no");
    store(snapshot);
    ASSERT_TRUE(waitFor([&] { return m_record.results.size() == 1; }));
    // A stored "no" is written into the reporting file.
    EXPECT_EQ(readFile("/etc/sonavera/reporting"), "no");
    // A null value removes the option, and with it the file; the check after the store is for
    // absence, not for an empty file.
    tools_preferences_snapshot_set_value(snapshot, PREFS_PATH_SYSTEM, PREFS_OBJECT_REPORTING, PREFS_ID_SINGLETON,
                                         "AutomaticReports", nullptr);
    store(snapshot);
    ASSERT_TRUE(waitFor([&] { return m_record.results.size() == 2; }));
    EXPECT_FALSE(g_file_test("/etc/sonavera/reporting", G_FILE_TEST_EXISTS));
    g_object_unref(snapshot);
}

TEST_F(ConfigServiceTest, ACacheFileOfTheAnnouncedRevisionSpareTheFetch)
{
    // The copy of revision 7 is written before the service starts, with a name that differs from
    // c_document's, so its source can be told.
    g_mkdir_with_parents(c_cacheDir.c_str(), 0700);
    writeFile(cacheFile(7), "<?xml version=\"1.0\"?>\n<Preferences revision=\"7\"><ZoneConfig><Rooms>"
                            "<Room id=\"room-1\"><Name>From the cache</Name></Room></Rooms></ZoneConfig>"
                            "</Preferences>\n");
    startService({"--revision=7", writeDocument(c_document)});
    // The change event tells the proxy the current revision is 7. The wait below makes sure it is
    // known before the job is queued.
    ASSERT_TRUE(m_standIn->command("change 7 /Preferences/ZoneConfig"));
    ASSERT_TRUE(waitFor([&] { return !m_record.changes.empty(); }));
    ToolsPreferencesSnapshot *snapshot = syncedSnapshot();
    ASSERT_NE(snapshot, nullptr);
    EXPECT_EQ(tools_preferences_snapshot_get_revision(snapshot), 7u);
    EXPECT_EQ(valueOf(snapshot, "Name"), "From the cache");
    // The copy came from the cache file: the job saw revision 7 and the cached name, and no fetch
    // was made.
    EXPECT_EQ(m_standIn->count("action GetPreferences"), 0);
    EXPECT_STREQ(_tools_config_service_proxy_get_local_preferences_filename(), cacheFile(7).c_str());
    g_object_unref(snapshot);
}

TEST_F(ConfigServiceTest, ADamagedCacheFileIsNoCopy)
{
    g_mkdir_with_parents(c_cacheDir.c_str(), 0700);
    // Truncated XML, which cannot be parsed as a copy.
    writeFile(cacheFile(7), "<Preferences revision=\"7\"><ZoneConfig>");
    startService({"--revision=7", writeDocument(c_document)});
    ASSERT_TRUE(m_standIn->command("change 7 /Preferences/ZoneConfig"));
    ASSERT_TRUE(waitFor([&] { return !m_record.changes.empty(); }));
    ToolsPreferencesSnapshot *snapshot = syncedSnapshot();
    ASSERT_NE(snapshot, nullptr);
    EXPECT_EQ(valueOf(snapshot, "Name"), "Kitchen & Bar");
    // The damaged file is ignored: one fetch is made, and the fetched document replaces the file.
    EXPECT_EQ(m_standIn->count("action GetPreferences"), 1);
    EXPECT_NE(readFile(cacheFile(7)).find("Kitchen &amp; Bar"), std::string::npos);
    g_object_unref(snapshot);
}

TEST_F(ConfigServiceTest, SavingARevisionRemovesTheUnbrokenRunOfOlderFiles)
{
    // Cache files present before a fetch of revision 7, and the files expected afterwards. For {4,
    // 6}: saving 7 removes 6, the missing 5 breaks the run, so 4 stays.
    const struct {
        std::vector<unsigned> before;
        std::vector<unsigned> after;
    } cases[] = {
        {{5, 6}, {7}},
        {{4, 6}, {4, 7}},
        {{}, {7}},
    };
    for (const auto &c : cases) {
        removeTree(c_cacheDir);
        g_mkdir_with_parents(c_cacheDir.c_str(), 0700);
        for (unsigned revision : c.before)
            writeFile(cacheFile(revision), "<Preferences revision=\"" + std::to_string(revision) + "\"/>");
        startService({"--revision=7", writeDocument(c_document)});
        ToolsPreferencesSnapshot *snapshot = syncedSnapshot();
        ASSERT_NE(snapshot, nullptr);
        g_object_unref(snapshot);
        std::vector<unsigned> after;
        // Scans revisions 1 to 8, which covers every file the cases write and the saved 7.
        for (unsigned revision = 1; revision <= 8; ++revision) {
            if (g_file_test(cacheFile(revision).c_str(), G_FILE_TEST_EXISTS))
                after.push_back(revision);
        }
        EXPECT_EQ(after, c.after);
        g_clear_object(&m_discovery);
        m_standIn.reset();
    }
}

TEST_F(ConfigServiceTest, ADisposedProxyEndsItsStoreAndRunsNothingLater)
{
    ToolsPreferencesSnapshot *snapshot = startWithSnapshot();
    ASSERT_NE(snapshot, nullptr);
    storeToFetchTheKey(snapshot);
    // An extra reference keeps the proxy alive after the discovery lets go, so the unref below is
    // the last one.
    auto *proxy = TOOLS_CONFIG_SERVICE_PROXY(g_object_ref(m_proxy));
    int jobs = 0;
    store(snapshot);
    // Announces revision 9 so that the job queued below needs a fetch.
    ASSERT_TRUE(m_standIn->command("change 9 /Preferences"));
    ASSERT_TRUE(waitFor([&] { return m_record.changes.size() == 1; }));
    tools_config_service_proxy_do_synced(
        proxy,
        [](ToolsConfigServiceProxy *, ToolsPreferencesSnapshot *, gpointer data) { ++*static_cast<int *>(data); },
        &jobs, nullptr);
    // The discovery lets go, then the last reference goes while the store and a fetch are in flight.
    g_clear_object(&m_discovery);
    g_object_unref(proxy);
    m_proxy = nullptr;
    // Checked right after the last unref: disposal ends the store under way with FAILED during the
    // call.
    EXPECT_EQ(m_record.results, std::vector<ToolsPreferencesSnapshotStoreResult>{STORE_RESULT_FAILED});
    ASSERT_TRUE(m_standIn->waitForLine("stored "));
    ASSERT_TRUE(m_standIn->waitForLine("action GetPreferences"));
    spin(300);
    EXPECT_EQ(m_record.results.size(), 1u);
    EXPECT_EQ(jobs, 0);
    g_object_unref(snapshot);
}

TEST_F(ConfigServiceTest, AServiceThatLeavesIsLost)
{
    startService();
    m_standIn->stop();
    ASSERT_TRUE(waitFor([&] { return m_lost == 1; }));
    EXPECT_EQ(tools_config_service_discovery_get_proxy(m_discovery), nullptr);
}

TEST(ConfigServiceCache, OnlyPlainDeviceNamesNameAFolder)
{
    const struct {
        const char *udn;
        const char *folder;
    } cases[] = {
        {"uuid:5eb0a9e4-c0f1-4c0f-9c0f-000000000001", "/tmp/preferences/uuid:5eb0a9e4-c0f1-4c0f-9c0f-000000000001"},
        {"uuid:a.b_c-D", "/tmp/preferences/uuid:a.b_c-D"},
        {"..", nullptr},
        {".", nullptr},
        {"uuid:..", nullptr},
        {"uuid:a/../../etc", nullptr},
        {"uuid:a/b", nullptr},
        {"uuid a", nullptr},
        {"uuid:\xc3\xa9", nullptr},
        {"", nullptr},
    };
    for (const auto &c : cases) {
        gchar *folder = _tools_config_service_cache_dir(c.udn);
        EXPECT_STREQ(folder, c.folder) << c.udn;
        g_free(folder);
    }
}

TEST(ConfigServiceLastChange, RevisionElementsInDocumentOrder)
{
    const struct {
        const char *text;
        std::vector<std::string> found;
    } cases[] = {
        {"<Rev5 val=\"/Preferences/ZoneConfig\"/>", {"5 /Preferences/ZoneConfig"}},
        {"<Event><Rev5/><Rev6 other=\"x\" val=\"/a\"/></Event>", {"5 -", "6 /a"}},
        {"<Rev5x val=\"/a\"/><Revision/><Rev/><Rev-1/><Rev+2/><Rev4294967296/><rev7/>", {}},
        {"<Rev4294967295 val=\"\"/>", {"4294967295 "}},
        {"<Rev8 val=\"/a\"/><Rev9 val=", {"8 /a"}},
        {"not markup <Rev1/>", {}},
        {"", {}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> found;
        _tools_config_service_parse_last_change(
            c.text, strlen(c.text),
            [](guint32 revision, const gchar *node, gpointer data) {
                static_cast<std::vector<std::string> *>(data)->push_back(std::to_string(revision) + " " +
                                                                         (node ? node : "-"));
            },
            &found);
        EXPECT_EQ(found, c.found) << c.text;
    }
}

TEST_F(ConfigServiceTest, ADocumentThatDoesNotParseLeavesNoCopy)
{
    startService({"--revision=3", writeDocument("this is no document")});
    // Starts as a non-null value that no job would give, so the null check below proves the job
    // really passed null.
    ToolsPreferencesSnapshot *snapshot = reinterpret_cast<ToolsPreferencesSnapshot *>(1);
    bool ran = false;
    std::pair<ToolsPreferencesSnapshot **, bool *> job(&snapshot, &ran);
    tools_config_service_proxy_do_synced(
        m_proxy,
        [](ToolsConfigServiceProxy *, ToolsPreferencesSnapshot *s, gpointer data) {
            auto *j = static_cast<std::pair<ToolsPreferencesSnapshot **, bool *> *>(data);
            *j->first = s;
            *j->second = true;
        },
        &job, nullptr);
    ASSERT_TRUE(waitFor([&] { return ran; }));
    EXPECT_EQ(snapshot, nullptr);
    // A failed parse leaves no local copy and creates no cache folder.
    EXPECT_EQ(tools_config_service_proxy_get_snapshot(m_proxy), nullptr);
    EXPECT_FALSE(g_file_test(c_cacheDir.c_str(), G_FILE_TEST_EXISTS));
    // The next sync asks again.
    EXPECT_TRUE(tools_config_service_proxy_sync(m_proxy));
    // Waits for a second GetPreferences by searching only after the index of the first one.
    ASSERT_TRUE(m_standIn->waitForLine("action GetPreferences", m_standIn->indexOf("action GetPreferences") + 1));
}

TEST_F(ConfigServiceTest, QueuedJobsCanBeFoundAndWithdrawn)
{
    startService({"--revision=4", writeDocument(c_document)});
    int ran = 0;
    int destroyed = 0;
    auto job = [](ToolsConfigServiceProxy *, ToolsPreferencesSnapshot *, gpointer data) {
        ++*static_cast<int *>(data);
    };
    int other = 0;
    // Jobs are keyed by function and user data: two with &ran, one with null data, one with
    // &other, and below one with a destroy notify.
    tools_config_service_proxy_do_synced(m_proxy, job, &ran, nullptr);
    tools_config_service_proxy_do_synced(m_proxy, job, &ran, nullptr);
    tools_config_service_proxy_do_synced(m_proxy, job, nullptr, nullptr);
    tools_config_service_proxy_do_synced(m_proxy, job, &other, nullptr);
    // With user data: every match goes, each with its destroy notify.
    std::pair<int *, int *> *withNotify = new std::pair<int *, int *>(&ran, &destroyed);
    auto notified = [](ToolsConfigServiceProxy *, ToolsPreferencesSnapshot *, gpointer data) {
        ++*static_cast<std::pair<int *, int *> *>(data)->first;
    };
    tools_config_service_proxy_do_synced(m_proxy, notified, withNotify, [](gpointer data) {
        auto *p = static_cast<std::pair<int *, int *> *>(data);
        ++*p->second;
        delete p;
    });
    EXPECT_TRUE(tools_config_service_proxy_contains_synced_job(m_proxy, job, &ran));
    EXPECT_TRUE(tools_config_service_proxy_contains_synced_job(m_proxy, job, nullptr));
    // No job was queued with &destroyed as its data.
    EXPECT_FALSE(tools_config_service_proxy_contains_synced_job(m_proxy, job, &destroyed));
    // Removes both &ran jobs; they have no destroy notify, so `destroyed` stays 0 until the next
    // call.
    tools_config_service_proxy_cancel_do_synced_job(m_proxy, job, &ran);
    // Removing this job runs its destroy notify, which frees the pair and brings `destroyed` to 1.
    tools_config_service_proxy_cancel_do_synced_job(m_proxy, notified, withNotify);
    EXPECT_EQ(destroyed, 1);
    EXPECT_FALSE(tools_config_service_proxy_contains_synced_job(m_proxy, job, &ran));
    // Without user data: only the jobs without user data go.
    tools_config_service_proxy_cancel_do_synced_job(m_proxy, job, nullptr);
    EXPECT_FALSE(tools_config_service_proxy_contains_synced_job(m_proxy, job, nullptr));
    EXPECT_TRUE(tools_config_service_proxy_contains_synced_job(m_proxy, job, &other));
    // Only the &other job is left to run. The extra 100 ms lets any job that wrongly remained run
    // and raise `ran`.
    ASSERT_TRUE(waitFor([&] { return other == 1; }));
    spin(100);
    EXPECT_EQ(ran, 0);
}

TEST_F(ConfigServiceTest, ASecondServiceIsACollision)
{
    startService();
    int collisions = 0;
    g_signal_connect(m_discovery, "config-service-collision",
                     G_CALLBACK(+[](ToolsConfigServiceDiscovery *, gpointer data) { ++*static_cast<int *>(data); }),
                     &collisions);
    ConfigServiceStandIn second({"--udn=uuid:5eb0a9e4-c0f1-4c0f-9c0f-000000000002"});
    ASSERT_TRUE(waitFor([&] { return collisions == 1; }));
    // The default handler asks the held service whether it still answers.
    EXPECT_TRUE(m_standIn->waitForLine("action GetRevision", m_standIn->indexOf("action GetRevision") + 1));
    // The second service gets no action at all; the discovery keeps the first one's proxy.
    EXPECT_EQ(second.count("action "), 0);
    EXPECT_STREQ(dlna_service_proxy_get_udn(DLNA_SERVICE_PROXY(tools_config_service_discovery_get_proxy(m_discovery))),
                 c_udn.c_str());
}
