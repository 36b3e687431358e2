// ctest: net
// The content directory control point and its browsers against the stand-in media server of
// testing/av-devices on the sandbox's private loopback.
#include "dlna/dlna_av_texts_private.h"
#include "dlna/dlna_children_browser_private.h"
#include "dlna/dlna_content_directory.h"
#include "dlna/dlna_content_searcher.h"

#include "AvTestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace AvTesting;

namespace
{

const char c_serverType[] = "urn:schemas-upnp-org:device:MediaServer:1";

// What a browser hands out.
struct Browsed {
    // Id and index of each "object-found", in arrival order; "(none)" stands for an object without
    // an id.
    std::vector<std::pair<std::string, guint>> objects; // object id, index
    int results = 0;
    // Text of the most recent "result"; null becomes "".
    std::string lastResult;
    // Count of "finished" emissions; error below keeps only the message of the last one.
    int finished = 0;
    std::string error; // of the last "finished", "" for none
    // Count of "cancelled" emissions; only children browsers have this signal connected.
    int cancelled = 0;
};

// Connects "result" and "finished" on any browser. "object-found" and "cancelled" are connected
// only on children browsers, so for other browsers objects and cancelled stay empty.
void record(DlnaContentBrowser *browser, Browsed &browsed)
{
    g_signal_connect(browser, "result",
                     G_CALLBACK(+[](DlnaContentBrowser *, const gchar *result, guint, guint, guint, gpointer data) {
                         auto *b = static_cast<Browsed *>(data);
                         ++b->results;
                         b->lastResult = result ? result : "";
                     }),
                     &browsed);
    g_signal_connect(browser, "finished", G_CALLBACK(+[](DlnaContentBrowser *, GError *error, gpointer data) {
                         auto *b = static_cast<Browsed *>(data);
                         ++b->finished;
                         b->error = error ? error->message : "";
                     }),
                     &browsed);
    if (DLNA_IS_CHILDREN_BROWSER(browser)) {
        g_signal_connect(
            browser, "object-found",
            G_CALLBACK(+[](DlnaChildrenBrowser *, GUPnPDIDLLiteObject *object, guint index, gpointer data) {
                const char *id = gupnp_didl_lite_object_get_id(object);
                static_cast<Browsed *>(data)->objects.emplace_back(id ? id : "(none)", index);
            }),
            &browsed);
        g_signal_connect(browser, "cancelled", G_CALLBACK(+[](DlnaChildrenBrowser *, gpointer data) {
                             ++static_cast<Browsed *>(data)->cancelled;
                         }),
                         &browsed);
    }
}

class ContentDirectoryTest : public AvDeviceTest
{
protected:
    // Every case gets a running media server and a content directory built from its device.
    void SetUp() override
    {
        REQUIRE_PRIVATE_NETWORK();
        startDevice("media-server", c_serverType);
        m_directory = dlna_content_directory_new(device());
        ASSERT_NE(m_directory, nullptr);
    }
    void TearDown() override
    {
        g_clear_object(&m_directory);
        AvDeviceTest::TearDown();
    }

    // The (StartingIndex, RequestedCount) of each Browse or Search the stand-in saw, from line from on.
    std::vector<std::pair<int, int>> pages(const std::string &action = "Browse", size_t from = 0) const
    {
        std::vector<std::pair<int, int>> found;
        for (const auto &line : actions(action, from)) {
            const auto start = line.find("StartingIndex=");
            const auto count = line.find("RequestedCount=");
            found.emplace_back(atoi(line.c_str() + start + 14), atoi(line.c_str() + count + 15));
        }
        return found;
    }

    static std::vector<std::pair<std::string, guint>> tracks(guint from, guint to)
    {
        std::vector<std::pair<std::string, guint>> expected;
        for (guint i = from; i < to; ++i)
            expected.emplace_back("1/" + std::to_string(i), i);
        return expected;
    }

    DlnaContentDirectory *m_directory = nullptr;
};

typedef std::vector<std::pair<int, int>> Pages;

} // namespace

TEST(AvTexts, ContainerUpdateIdLookups)
{
    // The list pairs container ids with update ids by position, so in "3,x,x,4" the pairs are (3,
    // x) and (x, 4) and x gives 4. A backslash-escaped comma stays inside its entry. Numbers take
    // 0x and 0 prefixes: "0x1f" gives 31 and "017" gives 15. "junk" or an empty value gives 0, and
    // "10,3,12" has no value for 12, so that lookup fails.
    const struct {
        const char *list;
        const char *container;
        bool found;
        guint32 id;
    } cases[] = {
        {"10,3,12,7", "12", true, 7},  {"10,3,12,7", "10", true, 3}, {"10,3,12,7", "1", false, 0},
        {"a\\,b,5", "a\\,b", true, 5}, {"a\\,b,5", "a,b", false, 0}, {"", "", false, 0},
        {"10,3,12", "12", false, 0},   {"x,0x1f", "x", true, 31},    {"x,017", "x", true, 15},
        {"x,", "x", true, 0},          {",9", "", true, 9},          {"x,5\\,6,y,2", "y", true, 2},
        {"3,x,x,4", "x", true, 4},     {"x,junk", "x", true, 0},
    };
    for (const auto &c : cases) {
        guint32 id = 0;
        EXPECT_EQ(_dlna_container_update_id_lookup(c.list, c.container, &id), c.found) << c.list << " " << c.container;
        if (c.found) {
            EXPECT_EQ(id, c.id) << c.list << " " << c.container;
        }
    }
    // A null list answers FALSE, even with a null out pointer.
    EXPECT_FALSE(_dlna_container_update_id_lookup(nullptr, "x", nullptr));
}

TEST_F(ContentDirectoryTest, UpdateIdsSearchCapabilitiesAndEdits)
{
    auto *service = DLNA_SERVICE_PROXY(m_directory);
    // Before any event the system update id reads as the largest guint32, 4294967295, and no
    // container id is known.
    EXPECT_EQ(dlna_content_directory_get_system_update_id(m_directory), 4294967295u);
    EXPECT_FALSE(dlna_content_directory_get_container_update_id(m_directory, "10", nullptr));
    ASSERT_TRUE(waitForFirstEvent(service, "SystemUpdateID", G_TYPE_UINT));
    EXPECT_EQ(dlna_content_directory_get_system_update_id(m_directory), 7u);

    {
        // Every ContainerUpdateIDs is taken and notified, the same list again too; a SystemUpdateID
        // only when it changes. (A late first event of a renewed subscription may add a notification
        // of the list: the values are counted, not the notifications.)
        Notifications notified(m_directory);
        std::vector<std::string> lists;
        g_signal_connect(m_directory, "notify::container-update-ids",
                         G_CALLBACK(+[](GObject *object, GParamSpec *, gpointer data) {
                             static_cast<std::vector<std::string> *>(data)->push_back(
                                 stringProperty(object, "container-update-ids"));
                         }),
                         &lists);
        ASSERT_TRUE(standIn().command("notify ContentDirectory ContainerUpdateIDs 10,3,12,7"));
        ASSERT_TRUE(standIn().command("notify ContentDirectory ContainerUpdateIDs 10,3,12,7"));
        // 7 equals the current value, so it does not notify; 8 then notifies once.
        ASSERT_TRUE(standIn().command("notify ContentDirectory SystemUpdateID 7"));
        ASSERT_TRUE(standIn().command("notify ContentDirectory SystemUpdateID 8"));
        ASSERT_TRUE(waitFor([&] {
            return notified["system-update-id"] == 1 && std::count(lists.begin(), lists.end(), "10,3,12,7") >= 2;
        }));
        EXPECT_EQ(notified["system-update-id"], 1);
        guint32 id = 0;
        EXPECT_TRUE(dlna_content_directory_get_container_update_id(m_directory, "12", &id));
        EXPECT_EQ(id, 7u);
        EXPECT_EQ(dlna_content_directory_get_system_update_id(m_directory), 8u);
        // The handler points at the local `lists`, so it is disconnected before that vector leaves
        // scope.
        g_signal_handlers_disconnect_by_data(m_directory, &lists);
    }

    dlna_content_directory_update_search_capabilities(m_directory);
    ASSERT_TRUE(waitFor([&] { return stringProperty(m_directory, "search-capabilities") == "dc:title,upnp:class"; }));

    // Edits with and without a callback.
    struct Answer {
        DlnaServiceProxy *service = nullptr;
        bool done = false;
        std::string newId;
    } answer;
    answer.service = service;
    dlna_content_directory_create_reference(
        m_directory,
        [](GUPnPServiceProxy *, GUPnPServiceProxyAction *action, gpointer data) {
            auto *a = static_cast<Answer *>(data);
            gchar *id = nullptr;
            dlna_service_proxy_end_action(a->service, action, nullptr, "NewID", G_TYPE_STRING, &id, nullptr);
            a->newId = take(id);
            a->done = true;
        },
        &answer, "1", "1/3");
    ASSERT_TRUE(waitFor([&] { return answer.done; }));
    EXPECT_EQ(answer.newId, "1/ref");
    const size_t before = standIn().lines().size();
    // Tag values come in current/new pairs: (A, B) and (C, D) are sent. (E, null) ends the list,
    // so E, F and G are not sent, giving "A,C" and "B,D".
    dlna_content_directory_update_object(m_directory, nullptr, nullptr, "1/3", "A", "B", "C", "D", "E", nullptr, "F",
                                         "G", nullptr);
    dlna_content_directory_create_object(m_directory, nullptr, nullptr, "1", "<DIDL-Lite/>");
    dlna_content_directory_destroy_object(m_directory, nullptr, nullptr, "1/4");
    // Three requests under way at once: they may arrive in any order.
    ASSERT_TRUE(waitFor([&] {
        return actions("DestroyObject", before).size() == 1 && actions("CreateObject", before).size() == 1 &&
               actions("UpdateObject", before).size() == 1;
    }));
    EXPECT_EQ(actions("UpdateObject", before),
              std::vector<std::string>{"action UpdateObject ObjectID=1/3 CurrentTagValue=A,C NewTagValue=B,D"});
    EXPECT_EQ(actions("CreateObject", before),
              std::vector<std::string>{"action CreateObject ContainerID=1 Elements=<DIDL-Lite/>"});
    EXPECT_EQ(actions("DestroyObject", before), std::vector<std::string>{"action DestroyObject ObjectID=1/4"});
    LogCatcher log("Sonavera:DLNA");
    // A null first new value and a null container are refused and logged as failed checks; only
    // the log shows them.
    dlna_content_directory_update_object(m_directory, nullptr, nullptr, "1/3", "A", nullptr, nullptr);
    dlna_content_directory_create_object(m_directory, nullptr, nullptr, nullptr, "x");
    EXPECT_TRUE(log.saw("first_new_value != NULL"));
    EXPECT_TRUE(log.saw("container != NULL"));
    EXPECT_FALSE(dlna_content_directory_get_container_update_id(m_directory, nullptr, nullptr));
}

TEST_F(ContentDirectoryTest, RenameQueueAnswersAndDisposal)
{
    std::vector<std::string> renamed;
    g_signal_connect(m_directory, "queue-renamed",
                     G_CALLBACK(+[](DlnaContentDirectory *, const gchar *queue, const gchar *name, gpointer data) {
                         static_cast<std::vector<std::string> *>(data)->push_back(std::string(queue) + "=" + name);
                     }),
                     &renamed);
    dlna_content_directory_rename_queue(m_directory, "Q:1", "Party");
    ASSERT_TRUE(waitFor([&] { return !renamed.empty(); }));
    // The signal carries the name the server answered, "Party (2)", not the "Party" that was asked
    // for.
    EXPECT_EQ(renamed, std::vector<std::string>{"Q:1=Party (2)"});

    {
        ASSERT_TRUE(standIn().command("fail RenameQueue 714"));
        LogCatcher log("Sonavera:DLNA");
        dlna_content_directory_rename_queue(m_directory, "Q:2", "x");
        ASSERT_TRUE(waitFor([&] { return log.saw("Action 'RenameQueue' failed"); }));
        EXPECT_EQ(renamed.size(), 1u);
        ASSERT_TRUE(standIn().command("pass RenameQueue"));
    }

    // Disposed with a rename, a page request and a capabilities query in flight: nothing comes back.
    ASSERT_TRUE(standIn().command("hold RenameQueue"));
    ASSERT_TRUE(standIn().command("hold GetSearchCapabilities"));
    dlna_content_directory_rename_queue(m_directory, "Q:3", "y");
    dlna_content_directory_update_search_capabilities(m_directory);
    ASSERT_TRUE(standIn().waitForLine("held RenameQueue"));
    ASSERT_TRUE(standIn().waitForLine("held GetSearchCapabilities"));
    // The directory goes while both answers are held. After their release and 300 ms, no callback
    // may touch it.
    g_clear_object(&m_directory);
    ASSERT_TRUE(standIn().command("release RenameQueue"));
    ASSERT_TRUE(standIn().command("release GetSearchCapabilities"));
    spin(300);
    EXPECT_EQ(renamed.size(), 1u);
}

TEST_F(ContentDirectoryTest, ChildrenComeInPagesOfTheChunkSizes)
{
    DlnaContentBrowser *browser = dlna_children_browser_new(m_directory, "1", nullptr, "+dc:title", 0);
    Browsed browsed;
    record(browser, browsed);
    dlna_content_browser_start(browser);
    ASSERT_TRUE(waitFor([&] { return browsed.finished > 0; }));
    // 45 children fetched as a first chunk of 12, then chunks of 20: {0, 12}, {12, 20}, and the
    // remaining 45 - 32 = 13. That is one "result" per page.
    EXPECT_EQ(pages(), (Pages{{0, 12}, {12, 20}, {32, 13}}));
    EXPECT_EQ(browsed.objects, tracks(0, 45));
    EXPECT_EQ(browsed.error, "");
    EXPECT_EQ(browsed.results, 3);
    // A null filter is sent as "*", and the sort criteria are passed as given.
    EXPECT_EQ(actions("Browse")[0], "action Browse ObjectID=1 BrowseFlag=BrowseDirectChildren Filter=* "
                                    "StartingIndex=0 RequestedCount=12 SortCriteria=+dc:title");

    // Started again it begins anew; a first chunk size below 1 asks for the chunk size.
    g_object_set(browser, "first-chunk-size", 0, "chunk-size", 30, nullptr);
    const size_t before = standIn().lines().size();
    browsed = Browsed();
    dlna_content_browser_start(browser);
    ASSERT_TRUE(waitFor([&] { return browsed.finished > 0; }));
    EXPECT_EQ(pages("Browse", before), (Pages{{0, 30}, {30, 15}}));
    EXPECT_EQ(browsed.objects.size(), 45u);
    g_object_unref(browser);

    // A start index of 100 numbers the first object 100.
    ASSERT_TRUE(standIn().command("children 120"));
    browser = dlna_children_browser_new(m_directory, "1", "dc:title", nullptr, 100);
    browsed = Browsed();
    record(browser, browsed);
    const size_t later = standIn().lines().size();
    dlna_content_browser_start(browser);
    ASSERT_TRUE(waitFor([&] { return browsed.finished > 0; }));
    EXPECT_EQ(pages("Browse", later), (Pages{{100, 12}, {112, 8}}));
    EXPECT_EQ(browsed.objects, tracks(100, 120));
    g_object_unref(browser);
}

TEST_F(ContentDirectoryTest, ACancelStopsAfterThePageUnderWay)
{
    DlnaContentBrowser *browser = dlna_children_browser_new(m_directory, "1", nullptr, nullptr, 0);
    Browsed browsed;
    record(browser, browsed);
    ASSERT_TRUE(standIn().command("hold Browse"));
    dlna_content_browser_start(browser);
    ASSERT_TRUE(standIn().waitForLine("held Browse"));
    {
        LogCatcher log("Sonavera:DLNA");
        // A second start while a page is held is refused and logged; it changes nothing about the
        // browse under way.
        dlna_content_browser_start(browser);
        EXPECT_TRUE(log.saw("ContentBrowser is already active"));
    }
    ASSERT_TRUE(standIn().command("answer Browse"));
    // The first page was answered and the second is now held, which makes two "held Browse" lines
    // in all.
    ASSERT_TRUE(waitFor([&] { return standIn().count("held Browse") == 2; }));
    EXPECT_EQ(browsed.objects.size(), 12u);
    dlna_children_browser_cancel(DLNA_CHILDREN_BROWSER(browser));
    ASSERT_TRUE(standIn().command("release Browse"));
    // The page under way is still delivered, giving objects 0 to 31. Then the browse ends as
    // cancelled: there is no third page and no "finished".
    ASSERT_TRUE(waitFor([&] { return browsed.cancelled > 0; }));
    spin(300);
    EXPECT_EQ(browsed.objects, tracks(0, 32));
    EXPECT_EQ(pages(), (Pages{{0, 12}, {12, 20}}));
    EXPECT_EQ(browsed.finished, 0);
    EXPECT_EQ(browsed.cancelled, 1);

    // A cancel during the last page is too late: the browser finishes.
    browsed = Browsed();
    // A first chunk of 50 covers all 45 children, so the one page asked for is also the last.
    g_object_set(browser, "first-chunk-size", 50, nullptr);
    ASSERT_TRUE(standIn().command("hold Browse"));
    dlna_content_browser_start(browser);
    // The count is cumulative; this is the third held page since the test began.
    ASSERT_TRUE(waitFor([&] { return standIn().count("held Browse") == 3; }));
    dlna_children_browser_cancel(DLNA_CHILDREN_BROWSER(browser));
    ASSERT_TRUE(standIn().command("release Browse"));
    ASSERT_TRUE(waitFor([&] { return browsed.finished > 0; }));
    EXPECT_EQ(browsed.cancelled, 0);
    EXPECT_EQ(browsed.objects.size(), 45u);
    g_object_unref(browser);
}

TEST_F(ContentDirectoryTest, AServerWithoutTotalsIsAskedUpToTheBound)
{
    ASSERT_TRUE(standIn().command("endless on"));
    DlnaContentBrowser *browser = dlna_children_browser_new(m_directory, "1", nullptr, nullptr, 5);
    _dlna_children_browser_set_object_bound(DLNA_CHILDREN_BROWSER(browser), 100);
    Browsed browsed;
    record(browser, browsed);
    dlna_content_browser_start(browser);
    ASSERT_TRUE(waitFor([&] { return browsed.finished > 0; }));
    EXPECT_EQ(pages(), (Pages{{5, 12}, {17, 20}, {37, 20}, {57, 20}, {77, 20}, {97, 20}}));
    EXPECT_EQ(browsed.objects.size(), 112u);
    // Ending at the bound counts as a failure, and its message names the server.
    EXPECT_NE(browsed.error.find("'Media server stand-in'"), std::string::npos) << browsed.error;
    g_object_unref(browser);

    // Numbers returned that would carry the index past its range end the browse there.
    ASSERT_TRUE(standIn().command("claim 4294967295"));
    // Starting at 2147483000, one page of 12 ends at index 2147483011, and the browse ends there
    // without an error.
    browser = dlna_children_browser_new(m_directory, "1", nullptr, nullptr, 2147483000);
    browsed = Browsed();
    record(browser, browsed);
    dlna_content_browser_start(browser);
    ASSERT_TRUE(waitFor([&] { return browsed.finished > 0; }));
    EXPECT_EQ(browsed.error, "");
    EXPECT_EQ(browsed.objects.size(), 12u);
    EXPECT_EQ(browsed.objects.back().second, 2147483011u);
    g_object_unref(browser);
    ASSERT_TRUE(standIn().command("claim -1"));

    // A server without totals that runs dry ends the browse normally.
    ASSERT_TRUE(standIn().command("endless off"));
    ASSERT_TRUE(standIn().command("children 0"));
    // With no children and no totals, the search ends after one request of 12 without an error. A
    // null sort is sent as empty and a null filter as "*".
    browser = dlna_content_searcher_new(m_directory, "1", "dc:title contains \"x\"", nullptr, nullptr, 0);
    browsed = Browsed();
    record(browser, browsed);
    dlna_content_browser_start(browser);
    ASSERT_TRUE(waitFor([&] { return browsed.finished > 0; }));
    EXPECT_EQ(browsed.error, "");
    EXPECT_EQ(actions("Search"), std::vector<std::string>{"action Search ContainerID=1 SearchCriteria=dc:title "
                                                          "contains \"x\" Filter=* StartingIndex=0 RequestedCount=12 "
                                                          "SortCriteria="});
    g_object_unref(browser);
}

TEST_F(ContentDirectoryTest, MetadataAndFailures)
{
    DlnaContentBrowser *browser = dlna_metadata_browser_new(m_directory, "1/4", nullptr);
    Browsed browsed;
    record(browser, browsed);
    dlna_content_browser_start(browser);
    ASSERT_TRUE(waitFor([&] { return browsed.finished > 0; }));
    EXPECT_EQ(browsed.results, 1);
    EXPECT_NE(browsed.lastResult.find("<dc:title>Track 4</dc:title>"), std::string::npos);
    // A metadata browse asks for RequestedCount 0 with BrowseMetadata and gives exactly one
    // "result".
    EXPECT_EQ(actions("Browse")[0], "action Browse ObjectID=1/4 BrowseFlag=BrowseMetadata Filter=* StartingIndex=0 "
                                    "RequestedCount=0 SortCriteria=");
    g_object_unref(browser);

    // A failing Browse or Search carries its error to "finished" and to the directory's report.
    ASSERT_TRUE(standIn().command("fail Browse 701"));
    ASSERT_TRUE(standIn().command("fail Search 708"));
    for (DlnaContentBrowser *failing : {dlna_metadata_browser_new(m_directory, "9", nullptr),
                                        dlna_children_browser_new(m_directory, "1", nullptr, nullptr, 0),
                                        dlna_content_searcher_new(m_directory, "1", "*", nullptr, nullptr, 0)}) {
        LogCatcher log("Sonavera:DLNA");
        browsed = Browsed();
        record(failing, browsed);
        dlna_content_browser_start(failing);
        ASSERT_TRUE(waitFor([&] { return browsed.finished > 0; }));
        EXPECT_EQ(browsed.error, "Refused by the stand-in");
        EXPECT_TRUE(log.saw("Action 'Browse' failed: Refused by the stand-in"));
        g_object_unref(failing);
    }

    // A page that is no DIDL-Lite is logged; paging goes on by the server's numbers.
    ASSERT_TRUE(standIn().command("pass Browse"));
    // Pages that are not DIDL-Lite are logged, yet the requests follow the same pages as a valid
    // browse, and "finished" carries no error.
    ASSERT_TRUE(standIn().command("malformed on"));
    LogCatcher log("Sonavera:DLNA");
    browser = dlna_children_browser_new(m_directory, "1", nullptr, nullptr, 0);
    browsed = Browsed();
    record(browser, browsed);
    const size_t before = standIn().lines().size();
    dlna_content_browser_start(browser);
    ASSERT_TRUE(waitFor([&] { return browsed.finished > 0; }));
    EXPECT_TRUE(log.saw("Error parsing browse results from 'Media server stand-in'"));
    EXPECT_EQ(pages("Browse", before), (Pages{{0, 12}, {12, 20}, {32, 13}}));
    EXPECT_EQ(browsed.error, "");
    g_object_unref(browser);
}

TEST_F(ContentDirectoryTest, DisposalAndAVanishingServerMidPage)
{
    // A browser disposed with a page request in flight gets nothing.
    ASSERT_TRUE(standIn().command("hold Browse"));
    DlnaContentBrowser *browser = dlna_children_browser_new(m_directory, "1", nullptr, nullptr, 0);
    Browsed browsed;
    record(browser, browsed);
    dlna_content_browser_start(browser);
    ASSERT_TRUE(standIn().waitForLine("held Browse"));
    // The last reference goes while the page is held; after it is answered and 300 ms pass, no
    // "result" has been delivered.
    g_object_unref(browser);
    ASSERT_TRUE(standIn().command("answer Browse"));
    spin(300);
    EXPECT_EQ(browsed.results, 0);

    // The server vanishes while a page is asked for: the browse finishes with the error, and the
    // directory reports a connection error.
    int connectionErrors = 0;
    g_signal_connect(m_directory, "connection-error",
                     G_CALLBACK(+[](DlnaServiceProxy *, GError *, gpointer data) { ++*static_cast<int *>(data); }),
                     &connectionErrors);
    browser = dlna_children_browser_new(m_directory, "1", nullptr, nullptr, 0);
    browsed = Browsed();
    record(browser, browsed);
    dlna_content_browser_start(browser);
    // Two held pages in all: the one from the disposed browser and this one.
    ASSERT_TRUE(waitFor([&] { return standIn().count("held Browse") == 2; }));
    LogCatcher log("Sonavera:DLNA");
    standIn().ChildLines::stop(); // at once, without a bye-bye
    ASSERT_TRUE(waitFor([&] { return browsed.finished > 0; }));
    EXPECT_NE(browsed.error, "");
    // The vanished server gives exactly one "connection-error" on the directory, besides the
    // browse's own error.
    EXPECT_EQ(connectionErrors, 1);
    EXPECT_TRUE(log.saw("Action 'Browse' failed"));
    g_object_unref(browser);
}
