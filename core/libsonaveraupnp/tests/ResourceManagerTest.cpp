// ctest: net
// The resource manager on both roads at once: SSDP announcements sent by testing/ssdp-announce on
// the loopback interface, and broker records added and removed through this process's router;
// what it reports when both roads speak of the same USN, and the searches it sends (seen by
// testing/ssdp-listen).

#include <sonaveraupnp/ResourceManager.h>

#include "DiscoveryTestSupport.h"
#include "LogLinesCapture.h"
#include "MainLoopTestSupport.h"
#include "TestSessionProvider.h"

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <map>

using namespace Morvex::Upnp;
using DiscoveryTestSupport::ChildProgram;
using LogLinesTesting::LogLinesCapture;
using MainLoopTestSupport::runUntil;
using Morvex::Tools::String;
using json = nlohmann::json;

namespace
{

const char *const c_urn = "urn:schemas-upnp-org:device:MediaRenderer:1";

class ResourceManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        DiscoveryTestSupport::startProcessRouter();
        m_session = &MessagingTestSupport::installTestSession(55555);
        ASSERT_TRUE(m_session->isConnected());
        GError *error = nullptr;
        m_client = gssdp_client_new_full("lo", nullptr, 0, GSSDP_UDA_VERSION_1_0, &error);
        ASSERT_TRUE(m_client) << (error ? error->message : "");
    }

    void TearDown() override
    {
        m_connections.clear();
        m_manager.reset();
        if (m_observer) {
            g_signal_handler_disconnect(m_client, m_observer);
        }
        if (m_client) {
            g_object_unref(m_client);
        }
        Morvex::Messaging::setSessionProvider(std::make_unique<MessagingTestSupport::TestSessionProvider>());
    }

    // The manager, with its reports recorded as "appeared USN LOCATION" / "disappeared USN
    // LOCATION". The client's announcements are watched from here on: this handler runs after the
    // manager's browser has seen each one.
    void createManager(DeviceType type)
    {
        m_manager = std::make_unique<ResourceManager>(type, m_client);
        m_connections.push_back(m_manager->resourceAppeared.connect([this](const String &usn, const String &location) {
            m_reports.push_back("appeared " + usn + " " + location);
        }));
        m_connections.push_back(
            m_manager->resourceDisappeared.connect([this](const String &usn, const String &location) {
                m_reports.push_back("disappeared " + usn + " " + location);
            }));
        m_observer = g_signal_connect(m_client, "message-received", G_CALLBACK(&onMessage), this);
    }

    // Announcements are the messages with an NTS header (the message types are GSSDP's own).
    static void onMessage(GSSDPClient *, const char *, guint, gint, SoupMessageHeaders *headers, gpointer data)
    {
        const char *usn = soup_message_headers_get_one(headers, "USN");
        const char *nts = soup_message_headers_get_one(headers, "NTS");
        if (!nts) {
            return;
        }
        auto *self = static_cast<ResourceManagerTest *>(data);
        self->m_seen[std::string(nts) + " " + (usn ? usn : "")]++;
        self->m_seen[nts]++;
    }

    // Sends one announcement and waits until the manager's browser has had it.
    void announce(const char *kind, const std::string &usn, const char *location)
    {
        std::vector<std::string> arguments{
            DiscoveryTestSupport::sourcePath("testing/ssdp-announce"), kind, "--usn", usn, "--nt", c_urn};
        if (location) {
            arguments.insert(arguments.end(), {"--location", location});
        }
        const std::string key = std::string("ssdp:") + kind + " " + usn;
        const int before = m_seen[key];
        ChildProgram announcer;
        ASSERT_TRUE(announcer.start(arguments));
        EXPECT_EQ(announcer.closeInputAndWait(), 0) << announcer.said();
        EXPECT_TRUE(runUntil([&] { return m_seen[key] > before; })) << key;
    }

    // Sends count announcements numbered from first ("{n}" in the USN and the location is the
    // number) and waits until the manager's browser has had them all. They go in batches of 32,
    // each once the one before has arrived, so that a busy test never finds its socket's buffer
    // full.
    void announceMany(const char *kind, const std::string &usn, const std::string &location, int first, int count,
                      int maxAge = 1800)
    {
        const std::string key = std::string("ssdp:") + kind;
        for (int batch = first; batch < first + count; batch += 32) {
            const int size = std::min(32, first + count - batch);
            const int before = m_seen[key];
            ChildProgram announcer;
            ASSERT_TRUE(announcer.start({DiscoveryTestSupport::sourcePath("testing/ssdp-announce"), kind, "--usn", usn,
                                         "--nt", c_urn, "--location", location, "--max-age", std::to_string(maxAge),
                                         "--first", std::to_string(batch), "--count", std::to_string(size)}));
            EXPECT_EQ(announcer.closeInputAndWait(), 0) << announcer.said();
            ASSERT_TRUE(runUntil([&] { return m_seen[key] >= before + size; }))
                << m_seen[key] - before << " of " << size << " from " << batch;
        }
    }

    // Adds or removes a broker record; the broker's event reaches this session before its answer.
    void broker(const char *procedure, const json &argument)
    {
        bool answered = false;
        std::error_code outcome;
        m_session->callFunction(std::string("com.sonavera.upnpDevices.MediaRenderer.") + procedure, argument,
                                [&](std::error_code error, const json &) {
                                    answered = true;
                                    outcome = error;
                                });
        EXPECT_TRUE(runUntil([&] { return answered; }));
        EXPECT_FALSE(outcome) << procedure << " " << argument;
    }

    static UpnpDeviceInfo record(const std::string &udn, const std::string &location)
    {
        UpnpDeviceInfo info;
        info.location = location;
        info.type = MediaRenderer;
        info.udn = udn;
        info.description = "test renderer";
        info.name = "renderer";
        return info;
    }

    std::vector<std::string> takeReports() { return std::exchange(m_reports, {}); }

    LogLinesCapture log;
    Morvex::Messaging::DefaultSession *m_session = nullptr;
    GSSDPClient *m_client = nullptr;
    gulong m_observer = 0;
    std::map<std::string, int> m_seen;
    std::unique_ptr<ResourceManager> m_manager;
    std::vector<Morvex::Tools::Connection> m_connections;
    std::vector<std::string> m_reports;
};

TEST_F(ResourceManagerTest, BothRoadsMergePerUsn)
{
    enum Road { SsdpAlive, SsdpByebye, BrokerAdd, BrokerRemove };
    struct Step {
        Road road;
        const char *location; // ignored for a bye-bye
        std::vector<std::string> expected;
    };
    const char *const a = "http://10.0.0.5/a.xml";
    const char *const b = "http://10.0.0.6/b.xml";
    const struct {
        const char *what;
        std::vector<Step> steps;
    } scenarios[] = {
        {"SSDP at A, then the broker at A, which withdraws first",
         {{SsdpAlive, a, {"appeared A"}},
          {BrokerAdd, a, {}},
          {BrokerRemove, a, {"disappeared A"}},
          {SsdpByebye, nullptr, {}}}},
        {"SSDP at A, then the broker at A; SSDP withdraws first",
         {{SsdpAlive, a, {"appeared A"}},
          {BrokerAdd, a, {}},
          {SsdpByebye, nullptr, {}},
          {BrokerRemove, a, {"disappeared A"}}}},
        {"the broker at A, SSDP at B; the broker withdraws A",
         {{BrokerAdd, a, {"appeared A"}},
          {SsdpAlive, b, {}},
          {BrokerRemove, a, {"disappeared A", "appeared B"}},
          {SsdpByebye, nullptr, {"disappeared B"}}}},
        {"losing the second location is silent",
         {{BrokerAdd, a, {"appeared A"}},
          {SsdpAlive, b, {}},
          {SsdpByebye, nullptr, {}},
          {BrokerRemove, a, {"disappeared A"}}}},
        {"the only location is empty", {{BrokerAdd, "", {"appeared "}}, {BrokerRemove, "", {}}}},
        {"SSDP alone", {{SsdpAlive, a, {"appeared A"}}, {SsdpByebye, nullptr, {"disappeared A"}}}},
        {"an announcement without location",
         {{SsdpAlive, nullptr, {}},
          {BrokerAdd, a, {"appeared A"}},
          {SsdpByebye, nullptr, {}},
          {BrokerRemove, a, {"disappeared A"}}}},
    };
    createManager(MediaRenderer);
    int number = 0;
    for (const auto &scenario : scenarios) {
        SCOPED_TRACE(scenario.what);
        const std::string udn = "uuid:case-" + std::to_string(++number);
        const std::string usn = udn + "::" + c_urn;
        for (const Step &step : scenario.steps) {
            const std::string location = step.location ? step.location : "";
            switch (step.road) {
            case SsdpAlive:
                announce("alive", usn, step.location);
                break;
            case SsdpByebye:
                announce("byebye", usn, nullptr);
                break;
            case BrokerAdd:
                broker("add", record(udn, location));
                break;
            case BrokerRemove:
                broker("remove", json{{"id", location}});
                break;
            }
            std::vector<std::string> expected;
            for (std::string report : step.expected) {
                const std::string::size_type blank = report.find(' ');
                const std::string which = report.substr(blank + 1);
                expected.push_back(report.substr(0, blank) + " " + usn + " " +
                                   (which == "A"   ? a
                                    : which == "B" ? b
                                                   : ""));
            }
            EXPECT_EQ(takeReports(), expected) << "after step " << int(step.road) << " " << location;
        }
    }
}

// A device on the network announces more USNs than are kept: the bound holds with one warning,
// the broker's devices still appear, and the USNs kept are renewed and withdrawn as before.
TEST_F(ResourceManagerTest, SsdpAddsAtMostTheBoundOfUsnsAndKeepsRenewingThoseItHas)
{
    static_assert(ResourceManager::c_maxSsdpResources == 256, "the bound this case fills");
    createManager(MediaRenderer);
    const std::string flood = "uuid:flood-{n}::" + std::string(c_urn);
    auto floodUsn = [](int n) { return "uuid:flood-" + std::to_string(n) + "::" + c_urn; };
    const std::string renewed = floodUsn(1);
    const std::string expiring = floodUsn(2);
    auto reported = [this](const std::string &what) {
        return std::count(m_reports.begin(), m_reports.end(), what) > 0;
    };

    // Enough to fill the table, then 44 more.
    announceMany("alive", flood, "http://10.1.0.1/{n}.xml", 1, 256);
    EXPECT_EQ(m_reports.size(), 256u);
    EXPECT_TRUE(log.linesStartingWith("warning UpnpDiscovery:").empty());
    announceMany("alive", flood, "http://10.1.0.1/{n}.xml", 257, 44);
    EXPECT_EQ(takeReports().size(), 256u);
    const std::vector<std::string> warnings = log.linesStartingWith("warning UpnpDiscovery:");
    ASSERT_EQ(warnings.size(), 1u) << ::testing::PrintToString(log.lines());
    EXPECT_EQ(warnings[0], "warning UpnpDiscovery: ignoring " + floodUsn(257) +
                               " and further USNs announced over SSDP - 256 are known already");

    // The brokers' devices are not crowded out.
    broker("add", record("uuid:household", "http://10.0.0.20/household.xml"));
    EXPECT_EQ(takeReports(), std::vector<std::string>{"appeared uuid:household::" + std::string(c_urn) +
                                                      " http://10.0.0.20/household.xml"});

    // Known USNs announced again while the table is full are renewed quietly.
    announceMany("alive", flood, "http://10.1.0.1/{n}.xml", 1, 32);
    EXPECT_TRUE(takeReports().empty());
    EXPECT_EQ(log.linesStartingWith("warning UpnpDiscovery:").size(), 1u);

    // Two known ones renewed with a short life, then the first once more for long: it outlives
    // the second (the life given is generous, so that a slow machine still renews in time).
    announceMany("alive", flood, "http://10.1.0.1/{n}.xml", 1, 2, 5);
    announceMany("alive", flood, "http://10.1.0.1/{n}.xml", 1, 1);
    EXPECT_TRUE(runUntil([&] { return reported("disappeared " + expiring + " http://10.1.0.1/2.xml"); }, 30000));
    EXPECT_FALSE(reported("disappeared " + renewed + " http://10.1.0.1/1.xml"));
    takeReports();

    // A bye-bye of a known USN is reported; the room it and the expired one leave takes two new
    // ones, and the bound holds again without another warning.
    announce("byebye", floodUsn(3), nullptr);
    EXPECT_EQ(takeReports(), std::vector<std::string>{"disappeared " + floodUsn(3) + " http://10.1.0.1/3.xml"});
    announceMany("alive", flood, "http://10.1.0.1/{n}.xml", 301, 3);
    EXPECT_EQ(takeReports(), (std::vector<std::string>{"appeared " + floodUsn(301) + " http://10.1.0.1/301.xml",
                                                       "appeared " + floodUsn(302) + " http://10.1.0.1/302.xml"}));
    EXPECT_EQ(log.linesStartingWith("warning UpnpDiscovery:").size(), 1u);
    broker("remove", json{{"id", "http://10.0.0.20/household.xml"}});
}

TEST_F(ResourceManagerTest, TheBrokerRoadAloneListsItsDevices)
{
    createManager(MediaRenderer);
    broker("add", record("uuid:listed", "http://10.0.0.7/listed.xml"));
    announce("alive", std::string("uuid:ssdp-only::") + c_urn, "http://10.0.0.8/ssdp.xml");
    const std::vector<UpnpDeviceInfo> all = m_manager->getAllResources();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0], record("uuid:listed", "http://10.0.0.7/listed.xml"));
    EXPECT_EQ(takeReports().size(), 2u);

    // Reports without any location are ignored, not read at their first element.
    GList empty{nullptr, nullptr, nullptr};
    m_manager->onResourceAppearedViaSsdp("uuid:x::urn", nullptr);
    m_manager->onResourceAppearedViaSsdp("uuid:x::urn", &empty);
    m_manager->onResourceAppearedViaSsdp(nullptr, nullptr);
    m_manager->onResourceDisappearedViaSsdp(nullptr);
    EXPECT_TRUE(takeReports().empty());
    broker("remove", json{{"id", "http://10.0.0.7/listed.xml"}});
}

TEST_F(ResourceManagerTest, SearchesForItsTypeAreSeenOnTheNetwork)
{
    const struct {
        DeviceType type;
        const char *target;
    } cases[] = {{MediaRenderer, c_urn}, {AnyRootDevice, "upnp:rootdevice"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.target);
        ChildProgram listener;
        ASSERT_TRUE(listener.start(
            {DiscoveryTestSupport::sourcePath("testing/ssdp-listen"), "--target", "ssdp:all", "--seconds", "60"}));
        ASSERT_GE(listener.waitForErrorLine("listening"), 0) << listener.said();
        m_connections.clear();
        if (m_observer) {
            g_signal_handler_disconnect(m_client, m_observer);
            m_observer = 0;
        }
        createManager(c.type);
        EXPECT_GE(listener.waitForLine(std::string("search ") + c.target + " - -"), 0);
        listener.stop();
    }
}

TEST_F(ResourceManagerTest, WithoutAClientItMakesItsOwn)
{
    ResourceManager manager(MediaRenderer, nullptr);
    std::vector<std::string> reports;
    Morvex::Tools::Connection appeared = manager.resourceAppeared.connect(
        [&](const String &usn, const String &location) { reports.push_back(usn + " " + location); });
    broker("add", record("uuid:own", "http://10.0.0.9/own.xml"));
    EXPECT_EQ(reports, std::vector<std::string>{std::string("uuid:own::") + c_urn + " http://10.0.0.9/own.xml"});
    broker("remove", json{{"id", "http://10.0.0.9/own.xml"}});
}

} // namespace
