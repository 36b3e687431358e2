// ctest: net
// A hosted root device and its services: announced and withdrawn over SSDP (heard by
// testing/ssdp-listen) and through the brokers of this process's router, its description fetched
// with curl, SOAP control requests sent with curl reaching the registered handlers.

#include <sonaveraupnp/GUPnPDevice.h>
#include <sonaveraupnp/GUPnPService.h>

#include "DescriptorLimitSupport.h"
#include "LogCatcher.h"
#include "LogLinesCapture.h"
#include "SoupRequestsSupport.h"
#include "UpnpHostingTestSupport.h"

#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

using DiscoveryTestSupport::ChildProgram;
using LogLinesTesting::LogLinesCapture;
using MainLoopTestSupport::runFor;
using MainLoopTestSupport::runUntil;
using Morvex::Tools::String;
using SoupRequestsSupport::RequestWatch;
using UpnpHostingTestSupport::run;
using json = nlohmann::json;

namespace
{

// Ours, not GUPnP's types of the same names.
using Morvex::Upnp::GUPnPDevice;
using Morvex::Upnp::GUPnPService;

// The renderer URN appears in the description's deviceType, in the broker record's type and in
// every USN the listener is checked for.
const char *const c_rendererUrn = "urn:schemas-upnp-org:device:MediaRenderer:1";
// The one service type; it names the service in the description, in SOAP envelopes and in
// SOAPACTION headers.
const char *const c_rendering = "urn:schemas-upnp-org:service:RenderingControl:1";

// Builds a root description with one RenderingControl service whose SCPD, control and event URLs
// are paths on the device's own server. The UDN is the placeholder uuid:template; the description
// fetched in the first case shows the device's own UDN instead.
std::string deviceDescription(const std::string &deviceType, const std::string &identity)
{
    return "<?xml version=\"1.0\"?>\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\"><specVersion><major>1</major>"
           "<minor>0</minor></specVersion><device><deviceType>" +
           deviceType + "</deviceType>" + identity + "<UDN>uuid:template</UDN><serviceList><service><serviceType>" +
           c_rendering +
           "</serviceType><serviceId>urn:upnp-org:serviceId:RenderingControl</serviceId>"
           "<SCPDURL>/RenderingControl.xml</SCPDURL><controlURL>/RenderingControl/control</controlURL>"
           "<eventSubURL>/RenderingControl/event</eventSubURL></service></serviceList></device></root>\n";
}

// One SCPD argument element bound to its related state variable.
std::string argument(const char *name, const char *direction, const char *variable)
{
    return std::string("<argument><name>") + name + "</name><direction>" + direction +
           "</direction><relatedStateVariable>" + variable + "</relatedStateVariable></argument>";
}

// GetVolume has two in arguments and one out argument. Unhandled and Other take no arguments.
// LastChange is the only evented variable.
const std::string c_scpd =
    "<?xml version=\"1.0\"?>\n<scpd xmlns=\"urn:schemas-upnp-org:service-1-0\"><specVersion><major>1</major>"
    "<minor>0</minor></specVersion><actionList><action><name>GetVolume</name><argumentList>" +
    argument("InstanceID", "in", "A_ARG_TYPE_InstanceID") + argument("Channel", "in", "A_ARG_TYPE_Channel") +
    argument("CurrentVolume", "out", "Volume") +
    "</argumentList></action><action><name>Unhandled</name></action><action><name>Other</name></action>"
    "</actionList><serviceStateTable><stateVariable sendEvents=\"no\"><name>A_ARG_TYPE_InstanceID</name>"
    "<dataType>ui4</dataType></stateVariable><stateVariable sendEvents=\"no\"><name>A_ARG_TYPE_Channel</name>"
    "<dataType>string</dataType></stateVariable><stateVariable sendEvents=\"no\"><name>Volume</name>"
    "<dataType>ui4</dataType></stateVariable><stateVariable sendEvents=\"yes\"><name>LastChange</name>"
    "<dataType>string</dataType></stateVariable></serviceStateTable></scpd>\n";

// ASSERT_TRUE in a void helper only returns from the helper; the calling case goes on, so the
// failure shows up in later checks as well.
void writeFile(const std::string &path, const std::string &text)
{
    ASSERT_TRUE(g_file_set_contents(path.c_str(), text.data(), static_cast<gssize>(text.size()), nullptr)) << path;
}

class HostedDeviceTest : public ::testing::Test
{
protected:
    // Connects to this process's router and builds a loopback context. It watches the context's
    // soup session, writes the SCPD and a Kitchen renderer description into a new temp directory,
    // and records MediaRenderer broker events as "added <json>" or "removed <json>" in arrival
    // order.
    void SetUp() override
    {
        m_session = &UpnpHostingTestSupport::connectToProcessRouter();
        m_context = UpnpHostingTestSupport::loopbackContext();
        ASSERT_NE(m_context, nullptr);
        m_requests = std::make_unique<RequestWatch>(gupnp_context_get_session(m_context));
        // g_dir_make_tmp returns a newly allocated path; it is copied into m_dir and freed.
        gchar *dir = g_dir_make_tmp("hosted-device-XXXXXX", nullptr);
        ASSERT_NE(dir, nullptr);
        m_dir = dir;
        g_free(dir);
        writeFile(m_dir + "/RenderingControl.xml", c_scpd);
        describe(c_rendererUrn, "<friendlyName>Kitchen</friendlyName><modelDescription>Test player</modelDescription>"
                                "<modelName>Box</modelName>");
        m_added = m_session->subscribe("com.sonavera.upnpDevices.MediaRenderer.added",
                                       [this](const json &value) { m_events.push_back("added " + value.dump()); });
        m_removed = m_session->subscribe("com.sonavera.upnpDevices.MediaRenderer.removed",
                                         [this](const json &value) { m_events.push_back("removed " + value.dump()); });
    }

    // The subscriptions go first so no event is pushed during teardown. The SSDP marker is removed
    // because it lives outside the temp directory. GUPnP's requests must end before their watch
    // and the context are released.
    void TearDown() override
    {
        m_added.disconnect();
        m_removed.disconnect();
        g_remove(GUPnPDevice::c_ssdpDisabledMarker);
        waitForGUPnPsRequests();
        m_requests.reset();
        if (m_context) {
            g_object_unref(m_context);
        }
        run({"rm", "-rf", m_dir});
        UpnpHostingTestSupport::dropProcessSession();
    }

    void describe(const std::string &deviceType, const std::string &identity)
    {
        writeFile(m_dir + "/Device.xml", deviceDescription(deviceType, identity));
    }

    // Every device here serves the temp directory and Device.xml from the shared loopback context;
    // availableAtStart chooses whether announcing starts by itself.
    std::unique_ptr<GUPnPDevice> device(const char *udn, bool availableAtStart)
    {
        return std::make_unique<GUPnPDevice>(udn, m_dir + "/Device.xml", m_dir, availableAtStart, false, m_context);
    }

    // GUPnP fetches the description of every service it makes from the device's own server; a
    // case waits for those fetches before its device goes, or the fetch fails and GUPnP warns.
    void waitForGUPnPsRequests()
    {
        // m_requests is null when SetUp stopped before creating it.
        if (m_requests) {
            EXPECT_TRUE(m_requests->waitUntilEnded()) << "GUPnP's requests did not end";
            EXPECT_EQ(m_requests->unsuccessful(), std::vector<std::string>());
        }
    }

    // What the MediaRenderer broker keeps now.
    json brokerRecords()
    {
        // Calls the broker's get function and spins the main loop until the answer comes; the
        // error code is ignored, and records stays null if no answer arrives.
        json records;
        bool answered = false;
        m_session->callFunction("com.sonavera.upnpDevices.MediaRenderer.get", json(),
                                [&](std::error_code, const json &result) {
                                    records = result;
                                    answered = true;
                                });
        EXPECT_TRUE(runUntil([&] { return answered; }));
        return records;
    }

    // Waits until the broker has published as many events as expected.
    void waitForEvents(size_t count)
    {
        // Waits up to 30 s for the count, then 200 ms more, so a surplus event would still fail
        // the equality check.
        EXPECT_TRUE(runUntil([&] { return m_events.size() >= count; }, 30000));
        runFor(200);
        EXPECT_EQ(m_events.size(), count);
    }

    // ssdp-listen beside the test, listening once this returns.
    void listen(ChildProgram &listener, const char *seconds)
    {
        // Waits for the listener's "listening" line so no announcement made after this call is
        // missed.
        ASSERT_TRUE(listener.start({DiscoveryTestSupport::sourcePath("testing/ssdp-listen"), "--seconds", seconds}));
        ASSERT_GE(listener.waitForErrorLine("listening"), 0);
    }

    // Whether the listener heard such a message, from its line at index from on.
    static bool heard(ChildProgram &listener, const std::string &kind, const std::string &usn, size_t from = 0)
    {
        // The line must start with "<kind> <renderer URN> <usn> "; the trailing space keeps a
        // longer USN from matching. Lines before index from are skipped.
        return listener.waitForLineWhere(
                   [&](const std::string &line) {
                       return line.rfind(kind + " " + c_rendererUrn + " " + usn + " ", 0) == 0;
                   },
                   from, 30000) >= 0;
    }

    // Not owned here; dropProcessSession releases it in TearDown.
    Morvex::Messaging::DefaultSession *m_session = nullptr;
    GUPnPContext *m_context = nullptr;
    std::unique_ptr<RequestWatch> m_requests;
    std::string m_dir;
    Morvex::Tools::Connection m_added;
    Morvex::Tools::Connection m_removed;
    // Filled only by the two broker subscriptions, in arrival order.
    std::vector<std::string> m_events;
};

// A device created with availableAtStart is not yet available when the constructor returns; it
// announces over SSDP and through the broker once the main loop runs.
TEST_F(HostedDeviceTest, AnnouncedOnBothRoadsFromTheFirstIdleCycle)
{
    const std::string usn = std::string("uuid:hosted-1::") + c_rendererUrn;
    ChildProgram listener;
    listen(listener, "20");
    auto hosted = device("uuid:hosted-1", true);
    ASSERT_NE(hosted->getRootDevice(), nullptr);
    EXPECT_FALSE(hosted->isAvailable());
    EXPECT_EQ(hosted->udn(), "uuid:hosted-1");
    EXPECT_EQ(hosted->getContext(), m_context);
    // On the loopback context the interface is "lo" and the host address 127.0.0.1.
    EXPECT_EQ(hosted->getInterface(), "lo");
    EXPECT_EQ(hosted->getHostIp(), "127.0.0.1");
    EXPECT_NE(hosted->getRootDeviceDescription(), nullptr);
    const std::string location = hosted->getLocation();
    EXPECT_EQ(location.rfind("http://127.0.0.1:", 0), 0u) << location;

    EXPECT_TRUE(heard(listener, "alive", usn)) << listener.said();
    EXPECT_TRUE(hosted->isAvailable());
    waitForEvents(1);
    // The broker record names the device "friendlyName (modelName)" and takes its description from
    // modelDescription; both id and location hold the description URL.
    const json record = {{"id", location},       {"udn", "uuid:hosted-1"},       {"type", 1},
                         {"location", location}, {"description", "Test player"}, {"name", "Kitchen (Box)"}};
    EXPECT_EQ(brokerRecords(), json::array({record}));

    // The served description carries the device's own UDN, not the template's placeholder.
    const auto fetched = run({"curl", "-s", "--max-time", "20", location});
    EXPECT_EQ(fetched.status, 0);
    EXPECT_NE(fetched.output.find("<UDN>uuid:hosted-1</UDN>"), std::string::npos) << fetched.output;

    // Once per change: a second announcement adds nothing.
    hosted->setAvailability(true);
    runFor(300);
    EXPECT_EQ(m_events.size(), 1u);

    // GSSDP's announcements begin with a bye-bye; the device's going sends another.
    listener.poll();
    // Lines heard so far are skipped, so the bye-bye that opened the announcement cannot count as
    // the one sent when the device goes.
    const size_t heardBefore = listener.lines().size();
    // Destroying the device withdraws it over SSDP and from the broker.
    hosted.reset();
    EXPECT_TRUE(heard(listener, "byebye", usn, heardBefore)) << listener.said();
    waitForEvents(2);
    EXPECT_EQ(m_events.back(), "removed " + record.dump());
    EXPECT_EQ(brokerRecords(), json::array());
    listener.stop();
}

TEST_F(HostedDeviceTest, TheMarkerFileKeepsSsdpSilentWhileTheBrokerFollows)
{
    // The sandbox's /etc is the test's own.
    g_mkdir_with_parents("/etc/sonavera", 0755);
    // Only the file's existence matters; it is empty, and TearDown removes it.
    writeFile(GUPnPDevice::c_ssdpDisabledMarker, "");
    ChildProgram listener;
    // Four seconds: long enough to cover the whole announce and withdraw cycle, after which the
    // listener ends by itself.
    listen(listener, "4");
    auto hosted = device("uuid:hosted-2", false);
    EXPECT_FALSE(hosted->isAvailable());
    // With SSDP off, availability changes at once and the broker follows it.
    hosted->setAvailability(true);
    EXPECT_TRUE(hosted->isAvailable());
    waitForEvents(1);
    EXPECT_EQ(brokerRecords().size(), 1u);
    hosted->setAvailability(false);
    EXPECT_FALSE(hosted->isAvailable());
    waitForEvents(2);
    EXPECT_EQ(brokerRecords(), json::array());

    // Not a word over SSDP, not even an answer to the listener's own search (it ends by itself).
    EXPECT_EQ(listener.closeInputAndWait(), 0);
    for (const std::string &line : listener.lines()) {
        EXPECT_EQ(line.find("uuid:hosted-2"), std::string::npos) << line;
    }
}

// The model description "Virtual Media Player" yields the bare friendly name; "Player" yields the
// friendly name with the model name in parentheses.
TEST_F(HostedDeviceTest, TheRecordsNameAndWhatThePublisherAnswers)
{
    const struct {
        const char *identity;
        const char *name;
    } cases[] = {
        {"<friendlyName>Kitchen</friendlyName><modelDescription>Virtual Media Player</modelDescription>"
         "<modelName>Box</modelName>",
         "Kitchen"},
        {"<friendlyName>Hall</friendlyName><modelDescription>Player</modelDescription><modelName>Box</modelName>",
         "Hall (Box)"},
    };
    // Running total across cases, since m_events keeps growing: each case adds one added and one
    // removed event.
    size_t events = 0;
    for (const auto &c : cases) {
        describe(c_rendererUrn, c.identity);
        // The same UDN can be used again because the previous case's device was destroyed and
        // withdrawn first.
        auto hosted = device("uuid:hosted-3", false);
        hosted->setAvailability(true);
        waitForEvents(++events);
        const json records = brokerRecords();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].value("name", ""), c.name);
        hosted.reset();
        waitForEvents(++events);
    }

    // The publisher refuses a record of type 0: the device is not available through the brokers,
    // and with SSDP off not at all.
    g_mkdir_with_parents("/etc/sonavera", 0755);
    writeFile(GUPnPDevice::c_ssdpDisabledMarker, "");
    // upnp:rootdevice maps to AnyRootDevice, the one type the publisher refuses.
    describe("upnp:rootdevice", "<friendlyName>Odd</friendlyName>");
    LogLinesCapture log;
    auto odd = device("uuid:hosted-4", false);
    odd->setAvailability(true);
    EXPECT_TRUE(log.containsText("UpnpDiscovery: addDevice() called with unsupported type upnp:rootdevice"));
    EXPECT_FALSE(odd->isAvailable());
}

// The unknown type is only met when the device tries to announce. The start-up job logs the
// failure, whereas an explicit setAvailability(true) lets the strict lookup's invalid_argument
// through.
TEST_F(HostedDeviceTest, AnUnsupportedDeviceTypeIsLoggedNotThrownFromTheStartUpJob)
{
    describe("urn:example-com:device:Toaster:1", "<friendlyName>Toaster</friendlyName>");
    LogLinesCapture log;
    auto toaster = device("uuid:hosted-5", true);
    // The start-up job runs from the main loop, so the log line only appears once the loop turns.
    EXPECT_TRUE(runUntil([&] { return log.containsText("GUPnPDevice: device uuid:hosted-5 not announced -"); }));
    EXPECT_TRUE(log.containsText(
        "error getDeviceTypeForString(): unsupported device-type urn:example-com:device:Toaster:1 given!"));
    EXPECT_THROW(toaster->setAvailability(true), std::invalid_argument);
    // Never announced: withdrawing stops before the lookup.
    EXPECT_NO_THROW(toaster->setAvailability(false));
    EXPECT_TRUE(m_events.empty());
}

// With no description file there is no root device: every getter gives null or empty,
// setAvailability has no effect even after the loop runs, and a service on the device is inert.
TEST_F(HostedDeviceTest, WithoutRootDeviceEverythingIsNeutral)
{
    LogLinesCapture log;
    GUPnPDevice missing("uuid:none", m_dir + "/Missing.xml", m_dir, true, false, m_context);
    EXPECT_EQ(missing.getRootDevice(), nullptr);
    EXPECT_EQ(missing.getRootDeviceDescription(), nullptr);
    EXPECT_EQ(missing.getContext(), nullptr);
    EXPECT_EQ(missing.getHostIp(), "");
    EXPECT_EQ(missing.getInterface(), "");
    EXPECT_EQ(missing.getLocation(), "");
    EXPECT_EQ(missing.udn(), "");
    EXPECT_FALSE(missing.isAvailable());
    missing.setAvailability(true);
    runFor(200);
    EXPECT_FALSE(missing.isAvailable());

    // A service on a device without a root device has no GUPnP service; registering a handler and
    // freezing or thawing eventing still return normally.
    GUPnPService service(missing, c_rendering);
    EXPECT_EQ(service.getService(), nullptr);
    service.registerActionInvokedHandler("GetVolume", [](GUPnPServiceAction *) {});
    service.freezeEventing();
    service.thawEventing();
    EXPECT_TRUE(m_events.empty());
}

// Adds an unannounced device with one RenderingControl service and the service's control URL.
class HostedServiceTest : public HostedDeviceTest
{
protected:
    void SetUp() override
    {
        HostedDeviceTest::SetUp();
        m_device = device("uuid:hosted-service", false);
        ASSERT_NE(m_device->getRootDevice(), nullptr);
        // The third argument is the event namespace; with it getChangeLog returns a change log,
        // while the last case shows none without it.
        m_service = new GUPnPService(*m_device, c_rendering, "urn:schemas-upnp-org:metadata-1-0/RCS/");
        m_device->addService(m_service);
        const std::string location = m_device->getLocation();
        m_controlUrl = location.substr(0, location.find('/', 7)) + "/RenderingControl/control";
    }

    void TearDown() override
    {
        // The device goes before the base TearDown releases the context it was built on.
        waitForGUPnPsRequests();
        m_device.reset();
        HostedDeviceTest::TearDown();
    }

    // The SOAP envelope of one call of the rendering service.
    static std::string envelope(const std::string &action, const std::string &arguments)
    {
        return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
               "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" +
               action + " xmlns:u=\"" + c_rendering + "\">" + arguments + "</u:" + action + "></s:Body></s:Envelope>";
    }

    // POSTs one SOAP request; the reply with its headers.
    std::string post(const std::string &action, const std::string &arguments,
                     const std::vector<std::string> &headers = {})
    {
        // -i puts the status line and headers into the output; the envelope is sent on curl's
        // standard input through --data-binary @-.
        std::vector<std::string> command{"curl",
                                         "-s",
                                         "-i",
                                         "--max-time",
                                         "20",
                                         "-X",
                                         "POST",
                                         "-H",
                                         "Content-Type: text/xml; charset=\"utf-8\"",
                                         "-H",
                                         "SOAPACTION: \"" + std::string(c_rendering) + "#" + action + "\""};
        for (const std::string &header : headers) {
            command.insert(command.end(), {"-H", header});
        }
        command.insert(command.end(), {"--data-binary", "@-", m_controlUrl});
        // run's second argument becomes curl's standard input.
        const auto outcome = run(command, envelope(action, arguments));
        EXPECT_EQ(outcome.status, 0) << "curl did not get an answer";
        return outcome.output;
    }

    std::unique_ptr<GUPnPDevice> m_device;
    GUPnPService *m_service = nullptr;
    std::string m_controlUrl;
};

const char *const c_getVolume = "<InstanceID>0</InstanceID><Channel>Master</Channel>";

// Inside the handler, getAcceptedLanguages gives the primary tags of the request's Accept-Language
// list: "de-DE,en-GB" gives {de, en}, and no header gives an empty list.
TEST_F(HostedServiceTest, ActionsReachTheirHandlersWithTheRequestsLanguages)
{
    ASSERT_NE(m_service->getService(), nullptr);
    EXPECT_NE(static_cast<DlnaChangeLog *>(m_service->getChangeLog()), nullptr);
    int calls = 0;
    std::vector<std::list<String>> languages;
    m_service->registerActionInvokedHandler("GetVolume", [&](GUPnPServiceAction *action) {
        ++calls;
        languages.push_back(GUPnPService::getAcceptedLanguages());
        gchar *channel = nullptr;
        gupnp_service_action_get(action, "Channel", G_TYPE_STRING, &channel, nullptr);
        // 33 only when the Channel argument is Master, which proves the in argument was read.
        gupnp_service_action_set(action, "CurrentVolume", G_TYPE_UINT, g_str_equal(channel, "Master") ? 33u : 0u,
                                 nullptr);
        g_free(channel);
        gupnp_service_action_return_success(action);
    });
    std::string reply = post("GetVolume", c_getVolume, {"Accept-Language: de-DE,en-GB"});
    EXPECT_NE(reply.find("HTTP/1.1 200"), std::string::npos) << reply;
    EXPECT_NE(reply.find("<CurrentVolume>33</CurrentVolume>"), std::string::npos) << reply;
    post("GetVolume", c_getVolume, {"Accept-Language: fr"});
    post("GetVolume", c_getVolume);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(languages, (std::vector<std::list<String>>{{"de", "en"}, {"fr"}, {}}));

    // A second registration replaces the handler; one request, one run.
    int replaced = 0;
    m_service->registerActionInvokedHandler("GetVolume", [&](GUPnPServiceAction *action) {
        ++replaced;
        gupnp_service_action_set(action, "CurrentVolume", G_TYPE_UINT, 5u, nullptr);
        gupnp_service_action_return_success(action);
    });
    reply = post("GetVolume", c_getVolume);
    EXPECT_NE(reply.find("<CurrentVolume>5</CurrentVolume>"), std::string::npos) << reply;
    // The first handler ran no more, so registering again replaced it rather than adding a second
    // one.
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(replaced, 1);

    // Eventing on a service with an event namespace.
    m_service->freezeEventing();
    m_service->thawEventing();
}

// handleServiceError takes a printf-style format. Text from the request, passed as an argument,
// comes back verbatim, "%s%n%x" included, as UPnP error 500 over HTTP 500, with a warning logged.
TEST_F(HostedServiceTest, FailuresAreUpnpErrors)
{
    LogLinesCapture log;
    // Text from the request stays text, even where it looks like a format.
    m_service->registerActionInvokedHandler("GetVolume", [](GUPnPServiceAction *action) {
        gchar *channel = nullptr;
        gupnp_service_action_get(action, "Channel", G_TYPE_STRING, &channel, nullptr);
        GUPnPService::handleServiceError(action, "no channel %s", channel);
        g_free(channel);
    });
    std::string reply = post("GetVolume", "<InstanceID>0</InstanceID><Channel>%s%n%x</Channel>");
    EXPECT_NE(reply.find("HTTP/1.1 500"), std::string::npos) << reply;
    EXPECT_NE(reply.find("<errorCode>500</errorCode>"), std::string::npos) << reply;
    EXPECT_NE(reply.find("<errorDescription>no channel %s%n%x</errorDescription>"), std::string::npos) << reply;
    EXPECT_TRUE(log.containsText("warning GUPnPService: ServiceError: no channel %s%n%x"));

    // Registered without handler: answered at once, not held open.
    m_service->registerActionInvokedHandler("Unhandled", GUPnPService::ActionHandler());
    reply = post("Unhandled", "");
    EXPECT_NE(reply.find("<errorCode>401</errorCode>"), std::string::npos) << reply;
    EXPECT_TRUE(log.containsText("warning GUPnPService: No handler registered for upnp method Unhandled"));

    // Never registered: GUPnP itself refuses it.
    reply = post("Other", "");
    EXPECT_NE(reply.find("<errorCode>401</errorCode>"), std::string::npos) << reply;
}

// A query handler sees the languages of the last action request ("it"), never those of the
// QueryStateVariable request itself ("pt").
TEST_F(HostedServiceTest, QueriesReachTheirHandlersAndSeeTheLastActionsLanguages)
{
    m_service->registerActionInvokedHandler("GetVolume", [](GUPnPServiceAction *action) {
        gupnp_service_action_set(action, "CurrentVolume", G_TYPE_UINT, 1u, nullptr);
        gupnp_service_action_return_success(action);
    });
    std::list<String> seen;
    m_service->registerQueryValueHandler("Volume", [&](GValue *value) {
        seen = GUPnPService::getAcceptedLanguages();
        g_value_init(value, G_TYPE_UINT);
        g_value_set_uint(value, 61u);
    });
    post("GetVolume", c_getVolume, {"Accept-Language: it"});
    // Posts a standard QueryStateVariable envelope for the variable, always sending
    // Accept-Language: pt.
    const auto query = [&](const char *variable) {
        const auto outcome = run({"curl", "-s", "-i", "--max-time", "20", "-X", "POST", "-H",
                                  "Content-Type: text/xml; charset=\"utf-8\"", "-H",
                                  "SOAPACTION: \"urn:schemas-upnp-org:control-1-0#QueryStateVariable\"", "-H",
                                  "Accept-Language: pt", "--data-binary", "@-", m_controlUrl},
                                 std::string("<?xml version=\"1.0\"?><s:Envelope "
                                             "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
                                             "<u:QueryStateVariable xmlns:u=\"urn:schemas-upnp-org:control-1-0\">"
                                             "<u:varName>") +
                                     variable + "</u:varName></u:QueryStateVariable></s:Body></s:Envelope>");
        return outcome.output;
    };
    const std::string reply = query("Volume");
    EXPECT_NE(reply.find(">61</"), std::string::npos) << reply;
    // The query's own header does not count.
    EXPECT_EQ(seen, std::list<String>{"it"});

    // Registered without handler: the value stays as GUPnP passed it.
    m_service->registerQueryValueHandler("LastChange", GUPnPService::QueryHandler());
    LogLinesCapture log;
    query("LastChange");
    EXPECT_TRUE(log.containsText("warning GUPnPService: Unregistered query variable LastChange"));
}

// The control server takes bodies up to 65536 bytes and answers larger ones with 413, whether sent
// with Content-Length or chunked; a NOTIFY to any path is refused the same way.
TEST_F(HostedServiceTest, ControlBodiesPastTheLimitAreRefusedBeforeTheyAreRead)
{
    int calls = 0;
    m_service->registerActionInvokedHandler("GetVolume", [&](GUPnPServiceAction *action) {
        ++calls;
        gupnp_service_action_set(action, "CurrentVolume", G_TYPE_UINT, 7u, nullptr);
        gupnp_service_action_return_success(action);
    });
    const std::string path = m_controlUrl.substr(m_controlUrl.find('/', 7));
    const std::string port = m_controlUrl.substr(17, m_controlUrl.find('/', 7) - 17);
    // 128 << 20 is 134217728 bytes, 128 MiB.
    const std::string huge = std::to_string(128 << 20);
    // Rows of testing/support/body_limit_peer.py: method, path, framing, size, answer. A refusal is
    // also checked for the closed connection and this process's resident size; "taken" is any
    // other answer once the whole body went out (GUPnP's to a body that is no SOAP request).
    const auto outcome =
        run({"/usr/bin/python3", DiscoveryTestSupport::sourcePath("testing/support/body_limit_peer.py"),
             std::to_string(getpid()), port, "POST " + path + " length 65536 taken",
             "POST " + path + " chunked 65536 taken", "POST " + path + " length 65537 413",
             "POST " + path + " length " + huge + " 413", "POST " + path + " chunked " + huge + " 413",
             "NOTIFY /any length " + huge + " 413"});
    // The peer script exits with 0 and prints "all checks passed" only when every row answered as
    // stated.
    EXPECT_EQ(outcome.status, 0) << outcome.output;
    EXPECT_NE(outcome.output.find("all checks passed"), std::string::npos) << outcome.output;
    // Actions go on as before.
    const std::string reply = post("GetVolume", c_getVolume);
    EXPECT_NE(reply.find("<CurrentVolume>7</CurrentVolume>"), std::string::npos) << reply;
    // Only this post reached the handler; the accepted rows were answered by GUPnP without running
    // it.
    EXPECT_EQ(calls, 1);
}

// Counts the requests an event subscriber's callback server gets, by subscription id.
class EventListener
{
public:
    EventListener() : m_server(soup_server_new(nullptr, nullptr))
    {
        soup_server_add_handler(m_server, nullptr, &EventListener::onRequest, this, nullptr);
        EXPECT_TRUE(soup_server_listen_local(m_server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr));
        GSList *uris = soup_server_get_uris(m_server);
        // The port comes from the first URI the server reports, or is 0 when there is none.
        m_port = uris ? g_uri_get_port(static_cast<GUri *>(uris->data)) : 0;
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    }
    ~EventListener()
    {
        soup_server_disconnect(m_server);
        g_object_unref(m_server);
    }
    EventListener(const EventListener &) = delete;
    EventListener &operator=(const EventListener &) = delete;

    std::string uri() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }
    // A UPnP CALLBACK header value: the URL in angle brackets.
    std::string callback() const { return "<" + uri() + "event>"; }
    const std::set<std::string> &subscriptions() const { return m_subscriptions; }

private:
    static void onRequest(SoupServer *, SoupServerMessage *message, const char *, GHashTable *, gpointer self)
    {
        const char *sid = soup_message_headers_get_one(soup_server_message_get_request_headers(message), "SID");
        // A request with no SID is recorded as an empty string; a set keeps one entry per
        // subscription however many events arrive.
        static_cast<EventListener *>(self)->m_subscriptions.insert(sid ? sid : "");
        soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
    }

    SoupServer *m_server;
    int m_port = 0;
    std::set<std::string> m_subscriptions;
};

// A Python peer drives each guard scenario against the device server; afterwards, actions and
// subscriptions must still work and the guard's warnings must be as counted.
TEST_F(HostedServiceTest, TheDeviceServerStandsOrdinaryAndHostileClients)
{
    // The server guard of a GUPnP context warns through GLib.
    LogLinesTesting::LogCatcher warnings("Sonavera:Server", G_LOG_LEVEL_WARNING);
    const std::string location = m_device->getLocation();
    const std::string port = location.substr(17, location.find('/', 7) - 17);
    const std::string description = location.substr(location.find('/', 7));
    const std::string control = m_controlUrl.substr(m_controlUrl.find('/', 7));
    const std::string limit = "65536";
    // The body timeout in whole seconds, truncated by integer division of the millisecond value.
    const std::string bodyLimit = std::to_string(SONAVERA_SERVER_GUARD_BODY_TIMEOUT_MS / 1000);
    // An action and a subscription, each in one write: on a connection the guard refuses, neither
    // may reach the service.
    int actions = 0;
    m_service->registerActionInvokedHandler("GetVolume", [&](GUPnPServiceAction *action) {
        ++actions;
        gupnp_service_action_set(action, "CurrentVolume", G_TYPE_UINT, 7u, nullptr);
        gupnp_service_action_return_success(action);
    });
    EventListener events;
    // The events the device sends go through a session of the service's own.
    RequestWatch notifications(events.uri());
    // Complete raw requests written to files, so the address scenario can send each one in a
    // single write on a connection the guard refuses.
    const std::string host = "Host: 127.0.0.1:" + port + "\r\n";
    const std::string subscribe = "SUBSCRIBE /RenderingControl/event HTTP/1.1\r\n" + host +
                                  "CALLBACK: " + events.callback() +
                                  "\r\nNT: upnp:event\r\nTIMEOUT: Second-300\r\n\r\n";
    const std::string body = envelope("GetVolume", c_getVolume);
    const std::string action = "POST " + control + " HTTP/1.1\r\n" + host +
                               "Content-Type: text/xml; charset=\"utf-8\"\r\nSOAPACTION: \"" + c_rendering +
                               "#GetVolume\"\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    writeFile(m_dir + "/subscribe.http", subscribe);
    writeFile(m_dir + "/action.http", action);
    // Rows of testing/support/guard_peer.py: its scenario and arguments.
    const std::vector<std::vector<std::string>> rows = {
        {"keepalive", "1000", description, "200"},
        {"framing", control},
        {"pieces", control, limit},
        {"trickle", control, bodyLimit, std::to_string(SONAVERA_SERVER_GUARD_SLOWEST_BODY_RATE), limit},
        {"address", description, m_dir + "/subscribe.http", m_dir + "/action.http"},
        // Clients that go away right after sending: GUPnP asks libsoup for their addresses.
        {"reset", "200", description},
        {"reset", "200", control, m_dir + "/action.http"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.front());
        // One address's share is counted from a small descriptor limit (its sessions with the
        // router of this process from 127.0.0.1 count too).
        std::unique_ptr<DescriptorLimitSupport::LoweredDescriptorLimit> lowered;
        if (row.front() == "address") {
            // Only the address row runs under the lowered limit; for every other row lowered stays
            // null.
            lowered = std::make_unique<DescriptorLimitSupport::LoweredDescriptorLimit>(40);
        }
        std::vector<std::string> argv{"/usr/bin/python3",
                                      DiscoveryTestSupport::sourcePath("testing/support/guard_peer.py"),
                                      std::to_string(getpid()), port};
        argv.insert(argv.end(), row.begin(), row.end());
        // Up to 240 s per row, with empty standard input.
        const auto outcome = run(argv, std::string(), 240000);
        EXPECT_EQ(outcome.status, 0) << outcome.output;
        EXPECT_NE(outcome.output.find("all checks passed"), std::string::npos) << outcome.output;
        if (row.front() == "address") {
            // The address row sends action.http on a refused connection, so the counter must still
            // be 0 after it.
            EXPECT_EQ(actions, 0) << "an action on a refused connection ran";
        }
    }
    EXPECT_TRUE(warnings.saw("UPnP device server: refused request with ambiguous length for /RenderingControl/control"))
        << warnings.text();
    // One warning for the address, however many it tried.
    EXPECT_EQ(warnings.count("UPnP device server: refused a connection from 127.0.0.3"), 1) << warnings.text();
    // Actions and subscriptions go on as before, and the refused subscription made none: the only
    // events are those of the subscription made now.
    const int resetActions = actions;
    EXPECT_NE(post("GetVolume", c_getVolume).find("<CurrentVolume>7</CurrentVolume>"), std::string::npos);
    EXPECT_EQ(actions, resetActions + 1);
    // -w prints only the HTTP status code, and -o discards the body.
    const auto subscribed = run({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "20", "-X",
                                 "SUBSCRIBE", "-H", "CALLBACK: " + events.callback(), "-H", "NT: upnp:event",
                                 location.substr(0, location.find('/', 7)) + "/RenderingControl/event"});
    EXPECT_EQ(subscribed.output, "200");
    EXPECT_TRUE(runUntil([&] { return !events.subscriptions().empty(); }));
    // Waits until every notification request has ended, so a notification for a second
    // subscription would have arrived before the count is checked.
    EXPECT_TRUE(notifications.waitUntilEnded());
    EXPECT_EQ(events.subscriptions().size(), 1u);
}

// Without an event namespace the service still exists but has no change log, and freezing and
// thawing eventing still return. A service type absent from the description gives no GUPnP service
// at all.
TEST_F(HostedServiceTest, AServiceWithoutEventNamespaceHasNoChangeLog)
{
    GUPnPService plain(*m_device, c_rendering);
    EXPECT_NE(plain.getService(), nullptr);
    EXPECT_EQ(static_cast<DlnaChangeLog *>(plain.getChangeLog()), nullptr);
    plain.freezeEventing();
    plain.thawEventing();
    GUPnPService absent(*m_device, "urn:schemas-upnp-org:service:Absent:1");
    EXPECT_EQ(absent.getService(), nullptr);
}

} // namespace
