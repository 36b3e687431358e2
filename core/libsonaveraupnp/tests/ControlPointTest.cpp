// ctest: net
// The control point, the service proxy action and the station buttons against the stand-in AV
// devices of testing/av-devices, found over SSDP on the loopback interface of the test's own
// network namespace.

#include <sonaveraupnp/ControlPoint.h>
#include <sonaveraupnp/ServiceProxyAction.h>
#include <sonaveraupnp/StationButtonAssigner.h>
#include <sonaveraupnp/StationButtonResolver.h>

#include "LogLinesCapture.h"
#include "UpnpHostingTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace Morvex::Upnp;
using LogLinesTesting::LogLinesCapture;
using MainLoopTestSupport::runFor;
using MainLoopTestSupport::runUntil;
using Morvex::Tools::ButtonEvent;
using Morvex::Tools::CPointer;
using Morvex::Tools::SharedPointer;
using Morvex::Tools::String;
using UpnpHostingTestSupport::StandIn;

namespace
{

// The default friendly name of the media-server StandIn, which the name lookups and log checks
// below expect.
const char *const c_server = "Media server stand-in";

std::string udnOf(const ControlPoint::DevicePointer &device)
{
    // A null device reads as (none), so a lookup that found nothing still gives a comparable text.
    return device ? dlna_device_proxy_get_udn(device.get()) : "(none)";
}

std::string locationOf(const ControlPoint::DevicePointer &device)
{
    // Unlike udnOf it has no null case, so callers pass a device that exists.
    return gupnp_device_info_get_location(GUPNP_DEVICE_INFO(dlna_device_proxy_get_device(device.get())));
}

class ControlPointTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each case connects to the process router first and runs its control points on a loopback
        // GUPnP context. TearDown drops that session last.
        UpnpHostingTestSupport::connectToProcessRouter();
        m_context = CPointer<GUPnPContext>(UpnpHostingTestSupport::loopbackContext());
    }

    void TearDown() override
    {
        // Connections go first, so no slot writes into m_reports while the control points are
        // destroyed. The session is dropped only after both are gone.
        m_connections.clear();
        m_controlPoints.clear();
        UpnpHostingTestSupport::dropProcessSession();
    }

    // A control point whose reports are recorded as "new UDN LOCATION" / "gone UDN LOCATION".
    ControlPoint &controlPoint(DeviceType type)
    {
        // Control points are held by unique_ptr, so the returned reference stays valid when later
        // ones are added to the vector.
        m_controlPoints.push_back(std::make_unique<ControlPoint>(type, m_context));
        ControlPoint &point = *m_controlPoints.back();
        m_connections.push_back(point.deviceAvailable.connect([this](ControlPoint::DevicePointer device) {
            m_reports.push_back("new " + udnOf(device) + " " + locationOf(device));
        }));
        m_connections.push_back(point.deviceUnavailable.connect([this](ControlPoint::DevicePointer device) {
            m_reports.push_back("gone " + udnOf(device) + " " + locationOf(device));
        }));
        return point;
    }

    ControlPoint::DevicePointer waitForDevice(ControlPoint &point, const std::string &udn)
    {
        // Waits up to 30000 ms. On timeout it records a failure and returns findDevice's null
        // result, which callers check with ASSERT_TRUE.
        EXPECT_TRUE(runUntil([&] { return bool(point.findDevice(udn)); }, 30000)) << udn;
        return point.findDevice(udn);
    }

    // The service of a device, for actions.
    static CPointer<DlnaServiceProxy> serviceOf(const ControlPoint::DevicePointer &device, const char *type)
    {
        return CPointer<DlnaServiceProxy>(dlna_service_proxy_new(device.get(), type));
    }

    // Sends the action and waits for its completion; answers the outcome.
    static bool call(const SharedPointer<ServiceProxyAction> &action)
    {
        int completions = 0;
        bool success = false;
        action->send([&](ServiceProxyAction *completed) {
            ++completions;
            success = completed->wasSuccessful();
        });
        // The action name goes into the failure message, so a timeout names the stuck request.
        EXPECT_TRUE(runUntil([&] { return completions > 0; }, 30000)) << action->getActionName();
        // Another 50 ms of main loop lets a duplicate completion arrive, which the count check
        // then rejects.
        runFor(50);
        EXPECT_EQ(completions, 1);
        EXPECT_FALSE(action->isPending());
        return success;
    }

    static SharedPointer<ServiceProxyAction> action(const CPointer<DlnaServiceProxy> &service, const char *name)
    {
        // Built the same way as Detail::newAction, which this file does not include.
        return SharedPointer<ServiceProxyAction>::fromBorrowed(new ServiceProxyAction(service, name));
    }

    CPointer<GUPnPContext> m_context;
    std::vector<std::unique_ptr<ControlPoint>> m_controlPoints;
    std::vector<Morvex::Tools::Connection> m_connections;
    std::vector<std::string> m_reports;
};

TEST_F(ControlPointTest, FindsDevicesByUdnAndName)
{
    // The servers are started out of UDN order, and a renderer is added that a MediaServer control
    // point must ignore.
    StandIn b("media-server", {"--udn", "uuid:b-server"});
    StandIn a("media-server", {"--udn", "uuid:a-server"});
    // An empty friendly name makes the UDN stand for the name in findDeviceByName.
    StandIn unnamed("media-server", {"--udn", "uuid:c-unnamed", "--friendly-name", ""});
    StandIn renderer("media-renderer", {"--udn", "uuid:renderer"});
    ControlPoint &point = controlPoint(MediaServer);
    EXPECT_EQ(point.getType(), MediaServer);
    EXPECT_TRUE(point.getGUPnPControlPoint());
    for (const char *udn : {"uuid:a-server", "uuid:b-server", "uuid:c-unnamed"}) {
        waitForDevice(point, udn);
    }

    std::vector<std::string> udns;
    for (const auto &device : point.getDevices()) {
        udns.push_back(udnOf(device));
    }
    // getDevices lists the servers ordered by UDN, not by start order.
    EXPECT_EQ(udns, (std::vector<std::string>{"uuid:a-server", "uuid:b-server", "uuid:c-unnamed"}));
    // The type filter takes a device type URN: all three servers match, and the renderer URN
    // matches nothing.
    EXPECT_EQ(point.getDevices("urn:schemas-upnp-org:device:MediaServer:1").size(), 3u);
    EXPECT_TRUE(point.getDevices("urn:schemas-upnp-org:device:MediaRenderer:1").empty());
    EXPECT_FALSE(point.findDevice("uuid:renderer"));

    // Equal names: the smaller UDN. No name: the UDN stands for it.
    EXPECT_EQ(udnOf(point.findDeviceByName(c_server)), "uuid:a-server");
    EXPECT_EQ(udnOf(point.findDeviceByName("uuid:c-unnamed")), "uuid:c-unnamed");
    EXPECT_FALSE(point.findDeviceByName("Nobody"));

    // Known: the callback runs before invoke returns, once.
    CallbackInvokerForDeviceByName unnamedInvoker(point, "uuid:c-unnamed");
    std::vector<std::string> invoked;
    // The invoker for a known name runs its callback before invoke returns.
    unnamedInvoker.invoke([&](ControlPoint::DevicePointer device) { invoked.push_back(udnOf(device)); });
    EXPECT_EQ(invoked, std::vector<std::string>{"uuid:c-unnamed"});

    // Unknown: it waits through other devices coming and going, then runs once.
    LogLinesCapture log;
    CallbackInvokerForDeviceByName lateInvoker(point, "Late server");
    lateInvoker.invoke([&](ControlPoint::DevicePointer device) { invoked.push_back(udnOf(device)); });
    EXPECT_TRUE(
        log.containsText("CallbackInvokerForDeviceByName: device Late server not found - waiting for it to appear"));
    // b leaving and e-other arriving must not fire the waiting invoker; only a device named Late
    // server does.
    b.quit();
    EXPECT_TRUE(runUntil([&] { return !point.findDevice("uuid:b-server"); }, 30000));
    StandIn other("media-server", {"--udn", "uuid:e-other", "--friendly-name", "Other server"});
    waitForDevice(point, "uuid:e-other");
    EXPECT_EQ(invoked.size(), 1u);
    StandIn late("media-server", {"--udn", "uuid:d-late", "--friendly-name", "Late server"});
    EXPECT_TRUE(runUntil([&] { return invoked.size() == 2; }, 30000));
    EXPECT_EQ(invoked.back(), "uuid:d-late");
    EXPECT_TRUE(
        log.containsText("CallbackInvokerForDeviceByName: device Late server appeared - finishing invoke call"));
    // Once the invoker has fired, another device with the same name does not run its callback
    // again.
    late.quit();
    StandIn again("media-server", {"--udn", "uuid:d-late2", "--friendly-name", "Late server"});
    waitForDevice(point, "uuid:d-late2");
    EXPECT_EQ(invoked.size(), 2u);
}

TEST_F(ControlPointTest, ANewLocationOfAKnownDeviceIsReportedGoneThenNew)
{
    StandIn first("media-server", {"--udn", "uuid:moving"});
    ControlPoint &point = controlPoint(MediaServer);
    LogLinesCapture log;
    waitForDevice(point, "uuid:moving");
    // The first report carries the first process's location, which is compared again after the
    // move.
    EXPECT_EQ(m_reports, std::vector<std::string>{"new uuid:moving " + first.location()});
    EXPECT_TRUE(log.containsText("ControlPoint: got new device uuid:moving urn:schemas-upnp-org:device:MediaServer:1 " +
                                 std::string(c_server)));

    // The same device at another place, after the first one vanished without a word: the new
    // one's announcements start with a bye-bye, then the new location comes.
    first.kill();
    StandIn second("media-server", {"--udn", "uuid:moving"});
    // The second process must get a different location, otherwise the gone and new reports could
    // not be told apart.
    ASSERT_NE(second.location(), first.location());
    // Three reports are expected: new at the first location, gone at the first, then new at the
    // second.
    EXPECT_TRUE(runUntil([&] { return m_reports.size() >= 3; }, 30000));
    EXPECT_EQ(m_reports,
              (std::vector<std::string>{"new uuid:moving " + first.location(), "gone uuid:moving " + first.location(),
                                        "new uuid:moving " + second.location()}));
    EXPECT_EQ(locationOf(point.findDevice("uuid:moving")), second.location());
    EXPECT_TRUE(log.containsText("ControlPoint: device lost uuid:moving"));
}

TEST_F(ControlPointTest, ActionArgumentsGoByNameAndTypeAndComeBackTyped)
{
    StandIn renderer("media-renderer", {"--udn", "uuid:renderer"});
    ControlPoint &point = controlPoint(MediaRenderer);
    const ControlPoint::DevicePointer device = waitForDevice(point, "uuid:renderer");
    ASSERT_TRUE(device);
    const auto rendering = serviceOf(device, "urn:schemas-upnp-org:service:RenderingControl:1");
    const auto transport = serviceOf(device, "urn:schemas-upnp-org:service:AVTransport:1");
    const auto connections = serviceOf(device, "urn:schemas-upnp-org:service:ConnectionManager:1");

    // In any order, in the declared order on the wire; names it does not declare stay home; the
    // later of two values of one name counts.
    auto volume = action(rendering, "SetVolume");
    // DesiredVolume is set twice, so 42 replaces 7, and Undeclared never reaches the wire, as the
    // renderer's logged line shows.
    volume->addParameter("DesiredVolume", 7u);
    volume->addParameter("Undeclared", "x");
    volume->addParameter("Channel", String("Master"));
    volume->addParameter("InstanceID", 0u);
    volume->addParameter("DesiredVolume", 42u);
    EXPECT_TRUE(call(volume));
    EXPECT_EQ(renderer.linesStartingWith("action SetVolume"),
              std::vector<std::string>{"action SetVolume InstanceID=0 Channel=Master DesiredVolume=42"});
    EXPECT_EQ(volume->getDeviceName(), "Renderer stand-in");
    EXPECT_EQ(volume->getActionName(), "SetVolume");
    EXPECT_EQ(volume->getError(), nullptr);

    // Names are the action's own copies: the caller's text may go before the call.
    auto mute = action(rendering, "SetMute");
    {
        std::string name = "InstanceID";
        mute->addParameter(name.c_str(), 0u);
        name = "Channel";
        mute->addParameter(name.c_str(), "Master");
        // After resize(11) the text is DesiredMute. A parameter that kept an earlier c_str pointer
        // would read changed or freed text, and true arrives as 1.
        name = "DesiredMute and then some more text than fits in place";
        name.resize(11);
        mute->addParameter(name.c_str(), true);
    }
    EXPECT_TRUE(call(mute));
    EXPECT_EQ(renderer.linesStartingWith("action SetMute"),
              std::vector<std::string>{"action SetMute InstanceID=0 Channel=Master DesiredMute=1"});

    // Outputs by name and type.
    renderer.command("position 0:01:02 0:03:00");
    auto position = action(transport, "GetPositionInfo");
    position->addParameter("InstanceID", 0u);
    EXPECT_TRUE(call(position));
    EXPECT_EQ(position->getUInt("Track"), 1u);
    EXPECT_EQ(position->getString("RelTime"), "0:01:02");
    EXPECT_EQ(position->getString("TrackDuration"), "0:03:00");
    EXPECT_EQ(position->getInt("RelCount"), 0);
    // Typed getters: an undeclared name gives null or an empty text. Track, an unsigned output,
    // reads as empty through getString.
    EXPECT_NE(position->getValue("AbsCount"), nullptr);
    EXPECT_EQ(position->getValue("Undeclared"), nullptr);
    EXPECT_EQ(position->getString("Undeclared"), "");
    EXPECT_EQ(position->getString("Track"), "");

    // No inputs at all.
    auto protocols = action(connections, "GetProtocolInfo");
    EXPECT_TRUE(call(protocols));
    EXPECT_EQ(protocols->getString("Sink"), "http-get:*:audio/mpeg:*");

    // Sent again: the new callback alone runs.
    renderer.command("position 0:02:00 0:03:00");
    int firstCallbacks = 0;
    // The first send's callback runs for its own completion. call then resends with a new
    // callback, so firstCallbacks stays at 1.
    position->send([&](ServiceProxyAction *) { ++firstCallbacks; });
    EXPECT_TRUE(runUntil([&] { return !position->isPending(); }, 30000));
    EXPECT_TRUE(call(position));
    EXPECT_EQ(firstCallbacks, 1);
    EXPECT_EQ(position->getString("RelTime"), "0:02:00");
}

TEST_F(ControlPointTest, ActionsThatCannotBeCalledFailWithoutSending)
{
    StandIn renderer("media-renderer", {"--udn", "uuid:renderer"});
    ControlPoint &point = controlPoint(MediaRenderer);
    const ControlPoint::DevicePointer device = waitForDevice(point, "uuid:renderer");
    ASSERT_TRUE(device);
    const auto rendering = serviceOf(device, "urn:schemas-upnp-org:service:RenderingControl:1");
    LogLinesCapture log;

    // DesiredVolume is missing, so the action fails before sending and logs an error naming the
    // argument.
    auto missing = action(rendering, "SetVolume");
    missing->addParameter("InstanceID", 0u);
    missing->addParameter("Channel", "Master");
    EXPECT_FALSE(call(missing));
    EXPECT_TRUE(log.containsText("error ServiceProxyAction: no value for argument DesiredVolume supplied"));
    EXPECT_TRUE(missing->getString("DesiredVolume").empty());

    // A name the service does not declare cannot be called at all, which is logged as a warning
    // with the device name.
    auto misspelt = action(rendering, "SetVolumes");
    misspelt->addParameter("InstanceID", 0u);
    EXPECT_FALSE(call(misspelt));
    EXPECT_TRUE(
        log.containsText("warning ServiceProxyAction: action SetVolumes could not be called on Renderer stand-in"));
    // Neither failure reached the renderer: its log has no action line yet.
    EXPECT_TRUE(renderer.linesStartingWith("action ").empty());

    // Refused by the device: the UPnP error stays with the action.
    renderer.command("fail SetMute 718");
    // fail SetMute 718 makes the renderer answer SetMute with error 718, which the action keeps
    // for getError.
    auto refused = action(rendering, "SetMute");
    refused->addParameter("InstanceID", 0u);
    refused->addParameter("Channel", "Master");
    refused->addParameter("DesiredMute", false);
    EXPECT_FALSE(call(refused));
    ASSERT_NE(refused->getError(), nullptr);
    EXPECT_EQ(refused->getError()->code, 718);
    EXPECT_TRUE(log.containsText("warning ServiceProxyAction: error calling SetMute on Renderer stand-in :"));
    // wasSuccessful with a text logs the notice "<text> failed" and answers false for the refused
    // action.
    EXPECT_FALSE(refused->wasSuccessful("muting"));
    EXPECT_TRUE(log.containsText("notice ServiceProxyAction: muting failed"));
    EXPECT_EQ(renderer.linesStartingWith("action "),
              std::vector<std::string>{"action SetMute InstanceID=0 Channel=Master DesiredMute=0"});

    // A service the device does not have.
    auto absent = action(
        CPointer<DlnaServiceProxy>(dlna_service_proxy_new(device.get(), "urn:schemas-upnp-org:service:Absent:1")),
        "Anything");
    EXPECT_FALSE(call(absent));
}

TEST_F(ControlPointTest, AnActionDroppedInFlightNeverCallsBack)
{
    StandIn renderer("media-renderer", {"--udn", "uuid:renderer"});
    ControlPoint &point = controlPoint(MediaRenderer);
    const ControlPoint::DevicePointer device = waitForDevice(point, "uuid:renderer");
    ASSERT_TRUE(device);
    const auto transport = serviceOf(device, "urn:schemas-upnp-org:service:AVTransport:1");
    // hold Stop keeps the renderer from answering Stop until release, so the action is still
    // pending when its block ends.
    renderer.command("hold Stop");
    int callbacks = 0;
    {
        auto stop = action(transport, "Stop");
        stop->addParameter("InstanceID", 0u);
        stop->send([&](ServiceProxyAction *) { ++callbacks; });
        EXPECT_TRUE(stop->isPending());
        // held Stop shows the request reached the renderer before the action's last reference is
        // dropped.
        EXPECT_GE(renderer.waitFor("held Stop"), 0);
    }
    // The action lives on until the answer, which completes it without a callback.
    const size_t before = renderer.lineCount();
    renderer.command("release Stop");
    EXPECT_GE(renderer.waitFor("done release", before), 0);
    // Half a second of main loop gives the late answer time to arrive and complete the dropped
    // action silently.
    runFor(500);
    EXPECT_EQ(callbacks, 0);

    // Dropped while its introspection is still on its way: likewise.
    const auto fresh = serviceOf(device, "urn:schemas-upnp-org:service:ConnectionManager:1");
    {
        auto protocols = action(fresh, "GetProtocolInfo");
        protocols->send([&](ServiceProxyAction *) { ++callbacks; });
    }
    runFor(500);
    EXPECT_EQ(callbacks, 0);
}

// Completed, refused, dropped in flight and dropped before the call, round after round on the
// same service: the action holds exactly the GUPnP references it takes. A reference released
// once too often shows as GLib's refcount critical (the library log guard fails the case) and,
// in an optimised build, as heap corruption; valgrind names the read of a freed block.
TEST_F(ControlPointTest, ActionsCompleteFailAndAreDroppedRoundAfterRound)
{
    StandIn renderer("media-renderer", {"--udn", "uuid:renderer"});
    ControlPoint &point = controlPoint(MediaRenderer);
    const ControlPoint::DevicePointer device = waitForDevice(point, "uuid:renderer");
    ASSERT_TRUE(device);
    const auto transport = serviceOf(device, "urn:schemas-upnp-org:service:AVTransport:1");
    const auto rendering = serviceOf(device, "urn:schemas-upnp-org:service:RenderingControl:1");
    int droppedCallbacks = 0;
    // Twelve rounds on the same service proxies let an unbalanced reference count build up into a
    // failure within this case.
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        // Completed twice on one object.
        auto position = action(transport, "GetPositionInfo");
        position->addParameter("InstanceID", 0u);
        EXPECT_TRUE(call(position));
        EXPECT_TRUE(call(position));

        // Refused by the device.
        renderer.command("fail SetMute 718");
        auto refused = action(rendering, "SetMute");
        refused->addParameter("InstanceID", 0u);
        refused->addParameter("Channel", "Master");
        refused->addParameter("DesiredMute", true);
        EXPECT_FALSE(call(refused));
        renderer.command("pass SetMute");

        // Dropped while GUPnP's call is in flight.
        renderer.command("hold Stop");
        {
            const size_t before = renderer.lineCount();
            auto stop = action(transport, "Stop");
            stop->addParameter("InstanceID", 0u);
            stop->send([&](ServiceProxyAction *) { ++droppedCallbacks; });
            EXPECT_GE(renderer.waitFor("held Stop", before), 0);
        }
        // The release lets the held Stop answer arrive for the action dropped just before.
        renderer.command("release Stop");

        // Dropped while its introspection is on its way.
        {
            auto protocols =
                action(serviceOf(device, "urn:schemas-upnp-org:service:ConnectionManager:1"), "GetProtocolInfo");
            protocols->send([&](ServiceProxyAction *) { ++droppedCallbacks; });
        }
    }
    // The dropped ones complete into nothing.
    runFor(500);
    EXPECT_EQ(droppedCallbacks, 0);
}

class StationButtonTest : public ControlPointTest
{
protected:
    void SetUp() override
    {
        ControlPointTest::SetUp();
        // The media server is started per case with UDN uuid:5, which the expected play URIs carry
        // as uuid%3A5.
        m_server = std::make_unique<StandIn>("media-server", std::vector<std::string>{"--udn", "uuid:5"});
        m_device = waitForDevice(controlPoint(MediaServer), "uuid:5");
        ASSERT_TRUE(m_device);
    }

    void TearDown() override
    {
        // The device pointer is released before its process goes. The base then clears
        // connections, control points and the session in that order.
        m_device = ControlPoint::DevicePointer();
        m_server.reset();
        ControlPointTest::TearDown();
    }

    SharedPointer<StationButtonResolver> resolver(TransportButtons button)
    {
        // Every resolver asks for renderer-1 with a short press. assign uses a long press, yet
        // only the button number goes to the server.
        return SharedPointer<StationButtonResolver>::fromBorrowed(
            new StationButtonResolver(m_device, "renderer-1", ButtonEvent(button, TRANSPORT_BUTTON_EVENT_SHORTPRESS)));
    }

    // Assigns and answers whether the assigner reported success (the failure message otherwise).
    std::string assign(TransportButtons button, const std::string &objectId, const std::string &metadata)
    {
        auto assigner = SharedPointer<StationButtonAssigner>::fromBorrowed(new StationButtonAssigner(
            m_device, "renderer-1", ButtonEvent(button, TRANSPORT_BUTTON_EVENT_LONGPRESS), objectId, metadata));
        std::string outcome;
        // outcome stays empty until one of the two callbacks runs, so the wait ends with "stored"
        // or the failure message.
        assigner->go([&] { outcome = "stored"; }, [&](const String &message) { outcome = message; });
        EXPECT_TRUE(runUntil([&] { return !outcome.empty(); }, 30000));
        return outcome;
    }

    // The resolver's answer as "URI|METADATA".
    std::string resolve(TransportButtons button)
    {
        auto buttonResolver = resolver(button);
        std::vector<std::string> answers;
        buttonResolver->go([&](const String &uri, const String &metadata) { answers.push_back(uri + "|" + metadata); });
        EXPECT_TRUE(runUntil([&] { return !answers.empty(); }, 30000));
        // The extra 50 ms lets a second callback arrive, which the size check then rejects.
        runFor(50);
        EXPECT_EQ(answers.size(), 1u);
        return answers.empty() ? std::string() : answers.front();
    }

    std::unique_ptr<StandIn> m_server;
    ControlPoint::DevicePointer m_device;
};

std::string didl(const std::string &objects)
{
    return "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
           "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\">" +
           objects + "</DIDL-Lite>";
}

std::string item(const std::string &resources)
{
    return "<item id=\"i\" parentID=\"0\" restricted=\"1\"><dc:title>T</dc:title>"
           "<upnp:class>object.item.audioItem.musicTrack</upnp:class>" +
           resources + "</item>";
}

std::string container(const std::string &resources)
{
    return "<container id=\"c\" parentID=\"0\" restricted=\"1\"><dc:title>C</dc:title>"
           "<upnp:class>object.container</upnp:class>" +
           resources + "</container>";
}

std::string res(const std::string &uri)
{
    // With an empty uri the element has no text, which firstResourceUri skips.
    return "<res protocolInfo=\"http-get:*:audio/mpeg:*\">" + uri + "</res>";
}

TEST_F(StationButtonTest, PlayUrisFromTheObjectsMetadata)
{
    // These prefixes are built from UDN uuid:5 and service id
    // urn:upnp-org:serviceId:ContentDirectory, both escaped as URI components.
    const std::string single = "dlna-playsingle://uuid%3A5?sid=urn%3Aupnp-org%3AserviceId%3AContentDirectory&iid=";
    const std::string whole = "dlna-playcontainer://uuid%3A5?sid=urn%3Aupnp-org%3AserviceId%3AContentDirectory&cid=";
    // Each case feeds getUri an object id and a document. The ids show escaping, and an objectless
    // or empty document gives an empty URI.
    const struct {
        const char *what;
        std::string objectId;
        std::string document;
        std::string uri;
    } cases[] = {
        {"an item without resource", "0/a b", didl(item("")), single + "0%2Fa%20b"},
        {"a container without resource", "7", didl(container("")), whole + "7&fii=0&md=0"},
        {"a spotify preset item", "3", didl(item(res("spotify-preset://station/1"))), "spotify-preset://station/1"},
        {"a preset prefix with a capital", "3", didl(item(res("spotify-Preset://station/1"))), single + "3"},
        {"an item streamed over http", "3", didl(item(res("http://10.0.0.1/a.mp3"))), single + "3"},
        {"the first non-empty resource", "3", didl(item(res("") + res("spotify-preset://x"))), "spotify-preset://x"},
        {"a container over http", "7", didl(container(res("http://10.0.0.1/list.m3u"))), "http://10.0.0.1/list.m3u"},
        {"a container over https", "7", didl(container(res("https://10.0.0.1/l"))), "https://10.0.0.1/l"},
        {"a container with a file: resource", "7", didl(container(res("file:///music/list.m3u"))),
         whole + "7&fii=0&md=0"},
        {"a container with a plain path", "7", didl(container(res("/music/list.m3u"))), whole + "7&fii=0&md=0"},
        {"the last object counts", "7", didl(item("") + container(res("http://h/c"))), "http://h/c"},
        {"no object", "7", didl(""), ""},
        {"an empty document", "7", "", ""},
    };
    // getUri sends nothing; it only reads the proxy's UDN and service id, so one resolver serves
    // every case.
    const auto buttonResolver = resolver(TRANSPORT_BUTTONS_STATION_1);
    for (const auto &c : cases) {
        EXPECT_EQ(buttonResolver->getUri(c.objectId, c.document), c.uri) << c.what;
    }
    LogLinesCapture log;
    // Text that is not XML fails the parse: the URI is empty and exactly one warning is logged.
    EXPECT_EQ(buttonResolver->getUri("7", "no DIDL-Lite here"), "");
    EXPECT_EQ(log.linesStartingWith("warning StationButtonResolver:").size(), 1u);
}

TEST_F(StationButtonTest, AnAssignmentIsStoredAndResolved)
{
    // Button 2 with object 1/3: the server's log line lists the parameters in the action's order,
    // the metadata starting with <DIDL-Lite.
    EXPECT_EQ(assign(TRANSPORT_BUTTONS_STATION_2, "1/3", didl(item(""))), "stored");
    const auto assigned = m_server->linesStartingWith("action AssignStationButton");
    ASSERT_EQ(assigned.size(), 1u);
    // rfind with position 0 matches only at the start, so this is a starts-with check.
    EXPECT_EQ(assigned.front().rfind("action AssignStationButton Renderer=renderer-1 Button=2 ObjectID=1/3 "
                                     "OptionalMetadata=<DIDL-Lite",
                                     0),
              0u)
        << assigned.front();

    const std::string answer = resolve(TRANSPORT_BUTTONS_STATION_2);
    const std::string uri = answer.substr(0, answer.find('|'));
    // 1/3 is escaped to 1%2F3. The object is an item without a spotify-preset resource, hence
    // dlna-playsingle.
    EXPECT_EQ(uri, "dlna-playsingle://uuid%3A5?sid=urn%3Aupnp-org%3AserviceId%3AContentDirectory&iid=1%2F3");
    EXPECT_NE(answer.find("|<DIDL-Lite"), std::string::npos) << answer;
    // Track 3 is not in the metadata assigned above, so its presence shows that the Browse answer
    // is what reaches the callback.
    EXPECT_NE(answer.find("Track 3"), std::string::npos) << answer;
    EXPECT_EQ(m_server->linesStartingWith("action GetStationButtonAssignment"),
              std::vector<std::string>{"action GetStationButtonAssignment Renderer=renderer-1 Button=2"});
    EXPECT_EQ(m_server->linesStartingWith("action Browse"),
              std::vector<std::string>{"action Browse ObjectID=1/3 BrowseFlag=BrowseMetadata Filter=* "
                                       "StartingIndex=0 RequestedCount=0 SortCriteria="});

    // A container whose own resource is on the network plays from there.
    const std::string playlist = didl(container(res("http://10.0.0.1/list.m3u")));
    // The metadata command sets what the server returns when browsing 9/x, so the resolved
    // document equals playlist.
    m_server->command("metadata 9%2Fx " + playlist);
    EXPECT_EQ(assign(TRANSPORT_BUTTONS_STATION_3, "9/x", ""), "stored");
    EXPECT_EQ(resolve(TRANSPORT_BUTTONS_STATION_3), "http://10.0.0.1/list.m3u|" + playlist);
}

TEST_F(StationButtonTest, WhatCannotBeResolvedGivesTwoEmptyTexts)
{
    // Nothing assigned: no Browse.
    EXPECT_EQ(resolve(TRANSPORT_BUTTONS_STATION_4), "|");
    EXPECT_EQ(m_server->linesStartingWith("action GetStationButtonAssignment").size(), 1u);
    EXPECT_TRUE(m_server->linesStartingWith("action Browse").empty());

    // A Browse that fails.
    EXPECT_EQ(assign(TRANSPORT_BUTTONS_STATION_1, "1/1", ""), "stored");
    // fail Browse 701 makes the second request fail after the lookup succeeded.
    m_server->command("fail Browse 701");
    EXPECT_EQ(resolve(TRANSPORT_BUTTONS_STATION_1), "|");

    // An assignment the server refuses.
    m_server->command("fail AssignStationButton 501");
    LogLinesCapture log;
    // The assigner passes its fixed message to onFailure, whatever error code the server gave.
    EXPECT_EQ(assign(TRANSPORT_BUTTONS_STATION_1, "1/2", ""), StationButtonAssigner::c_failureMessage);
    EXPECT_TRUE(log.containsText("notice ServiceProxyAction: assigning station button failed"));

    // A resolver dropped on its way calls nobody.
    int answers = 0;
    {
        // The resolver's last reference goes at the block's end while GetStationButtonAssignment
        // is in flight, so no step calls back.
        auto dropped = resolver(TRANSPORT_BUTTONS_STATION_2);
        dropped->go([&](const String &, const String &) { ++answers; });
    }
    // A full second of main loop gives the answer time to arrive and be dropped.
    runFor(1000);
    EXPECT_EQ(answers, 0);
}

} // namespace
