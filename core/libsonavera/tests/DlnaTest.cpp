// ctest: net
// UPnP device descriptions, hosted root devices (read with curl and xmllint), remote device proxies
// and service proxies, against devices hosted in this process on the sandbox's private loopback.
#include "dlna/dlna_device_description.h"
#include "dlna/dlna_device_proxy.h"
#include "dlna/dlna_root_device.h"
#include "dlna/dlna_service_proxy.h"
#include "systems/sonavera_platform.h"

#include "SoupRequestsSupport.h"
#include "UpnpTestHelpers.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace TraceTesting;
using namespace UpnpTesting;
using SoupRequestsSupport::RequestWatch;

namespace
{

// Device type that every hosted template declares and the control point searches for, so only
// devices hosted by these tests are found.
const char c_deviceType[] = "urn:schemas-sonavera-com:device:TestDevice:1";
// Service type listed by templates built with a service; hostAndFind looks the service up by it
// and hostService wraps it in a DlnaServiceProxy.
const char c_serviceType[] = "urn:schemas-sonavera-com:service:Test:1";

// A device description template; extra goes into the device element.
std::string deviceTemplate(const std::string &udn, const std::string &extra, bool withService = false)
{
    // The extra markup goes after deviceType and before UDN. For example, udn "uuid:a" with extra
    // "<friendlyName>F</friendlyName>" gives a device element of deviceType, friendlyName, then
    // UDN "uuid:a".
    std::string text = "<?xml version=\"1.0\"?>\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
                       "<specVersion><major>1</major><minor>0</minor></specVersion><device><deviceType>" +
                       std::string(c_deviceType) + "</deviceType>" + extra + "<UDN>" + udn + "</UDN>";
    // The SCPD path /Test.xml is served from the same scratch folder as the description, which
    // SetUp fills with c_scpd before any device is hosted.
    if (withService)
        text += std::string("<serviceList><service><serviceType>") + c_serviceType +
                "</serviceType><serviceId>urn:sonavera-com:serviceId:Test</serviceId><SCPDURL>/Test.xml</SCPDURL>"
                "<controlURL>/Test/control</controlURL><eventSubURL>/Test/event</eventSubURL></service>"
                "</serviceList>";
    // The closing tags are added last so the optional serviceList stays inside the device element.
    return text + "</device></root>\n";
}

// Declares three actions: Echo takes In and returns Out as strings, while Fail and Hold take no
// arguments. hostAndFind connects a handler to each of them by name.
const char c_scpd[] =
    "<?xml version=\"1.0\"?>\n<scpd xmlns=\"urn:schemas-upnp-org:service-1-0\"><specVersion><major>1</major>"
    "<minor>0</minor></specVersion><actionList>"
    "<action><name>Echo</name><argumentList><argument><name>In</name><direction>in</direction>"
    "<relatedStateVariable>A_ARG_TYPE_Text</relatedStateVariable></argument><argument><name>Out</name>"
    "<direction>out</direction><relatedStateVariable>A_ARG_TYPE_Text</relatedStateVariable></argument>"
    "</argumentList></action>"
    "<action><name>Fail</name></action><action><name>Hold</name></action></actionList>"
    "<serviceStateTable><stateVariable sendEvents=\"no\"><name>A_ARG_TYPE_Text</name><dataType>string</dataType>"
    "</stateVariable></serviceStateTable></scpd>\n";

// Maps a UDN to the proxy the control point announced for it. The map takes no reference of its
// own, and a later proxy with the same UDN replaces the earlier one.
typedef std::map<std::string, GUPnPDeviceProxy *> FoundDevices;

// Devices hosted by this process on their own context, found by a plain GUPnP control point on
// another context.
class DlnaTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        REQUIRE_PRIVATE_NETWORK();
        m_dir = scratchDir();
        writeFile(m_dir + "/Test.xml", c_scpd);
        // Host and client get separate contexts, so the devices and the control point talk over
        // HTTP and SSDP as separate parties, and each side's requests can be watched on its own
        // session.
        m_hostContext = loopbackContext();
        m_clientContext = loopbackContext();
        ASSERT_TRUE(m_hostContext && m_clientContext);
        // Watches each session's HTTP requests so that hostAndFind and TearDown can wait until
        // they have all ended.
        m_hostRequests = std::make_unique<RequestWatch>(gupnp_context_get_session(m_hostContext));
        m_clientRequests = std::make_unique<RequestWatch>(gupnp_context_get_session(m_clientContext));
        // Searching before the devices come: their announcements are seen at once.
        m_controlPoint = gupnp_control_point_new(m_clientContext, c_deviceType);
        // Each announced proxy is recorded under its UDN; tests then wait on m_found to learn that
        // a device was seen.
        g_signal_connect(m_controlPoint, "device-proxy-available",
                         G_CALLBACK(+[](GUPnPControlPoint *, GUPnPDeviceProxy *proxy, gpointer data) {
                             auto *found = static_cast<FoundDevices *>(data);
                             (*found)[gupnp_device_info_get_udn(GUPNP_DEVICE_INFO(proxy))] = proxy;
                         }),
                         &m_found);
        // An MX of 1 lets devices wait at most one second before they answer a search, which keeps
        // discovery within the timeouts of waitFor.
        gssdp_resource_browser_set_mx(GSSDP_RESOURCE_BROWSER(m_controlPoint), 1);
        // Starts the search; devices hosted later are also caught through their own announcements.
        gssdp_resource_browser_set_active(GSSDP_RESOURCE_BROWSER(m_controlPoint), TRUE);
    }

    void TearDown() override
    {
        // The DlnaDeviceProxy made by hostService is released first, so anything it still sends is
        // already under way when the waits below begin.
        if (m_device)
            g_object_unref(m_device);
        // What GUPnP still sends (an UNSUBSCRIBE, a cancelled call's end) ends before the devices go.
        if (m_clientRequests) {
            EXPECT_TRUE(m_clientRequests->waitUntilEnded());
        }
        if (m_hostRequests) {
            EXPECT_TRUE(m_hostRequests->waitUntilEnded());
        }
        // Root devices and services are released only after both waits, so no request still in
        // flight meets a device that has already gone.
        for (auto *root : m_roots)
            g_object_unref(root);
        for (auto *service : m_services)
            g_object_unref(service);
        if (m_controlPoint)
            g_object_unref(m_controlPoint);
        if (m_hostContext)
            g_object_unref(m_hostContext);
        if (m_clientContext)
            g_object_unref(m_clientContext);
        // Removes the SCPD, the device descriptions and any dumps a test wrote.
        removeTree(m_dir);
    }

    // Hosts a device from its template and answers the proxy the control point made for it.
    GUPnPDeviceProxy *hostAndFind(const std::string &udn, const std::string &extra, bool withService = false)
    {
        // The file name is the UDN without its first five characters, so "uuid:hex" is hosted from
        // hex.xml; every UDN passed here is expected to begin with "uuid:".
        const std::string file = udn.substr(5) + ".xml";
        writeFile(m_dir + "/" + file, deviceTemplate(udn, extra, withService));
        GError *error = nullptr;
        // The description path is relative to m_dir, which is also the folder the root device
        // serves files from, /Test.xml included.
        GUPnPRootDevice *root = gupnp_root_device_new(m_hostContext, file.c_str(), m_dir.c_str(), &error);
        EXPECT_NE(root, nullptr) << (error ? error->message : "");
        g_clear_error(&error);
        if (!root)
            return nullptr;
        // Sets the delay between the group's SSDP messages to 10 ms, so announcements reach the
        // control point quickly.
        g_object_set(gupnp_root_device_get_ssdp_resource_group(root), "message-delay", 10, nullptr);
        if (withService) {
            // The service comes from the root device's own description; the reference returned is
            // kept in m_services and released in TearDown.
            auto *service = GUPNP_SERVICE(gupnp_device_info_get_service(GUPNP_DEVICE_INFO(root), c_serviceType));
            // Echo answers "echo " followed by In; a missing In gives just "echo ".
            g_signal_connect(service, "action-invoked::Echo",
                             G_CALLBACK(+[](GUPnPService *, GUPnPServiceAction *action, gpointer) {
                                 gchar *in = nullptr;
                                 gupnp_service_action_get(action, "In", G_TYPE_STRING, &in, nullptr);
                                 const std::string out = std::string("echo ") + (in ? in : "");
                                 g_free(in);
                                 gupnp_service_action_set(action, "Out", G_TYPE_STRING, out.c_str(), nullptr);
                                 gupnp_service_action_return_success(action);
                             }),
                             nullptr);
            // Fail always answers with UPnP error 501 and the text "Nope", which
            // ServiceActionsAndTheirFailures expects to find in the log.
            g_signal_connect(service, "action-invoked::Fail",
                             G_CALLBACK(+[](GUPnPService *, GUPnPServiceAction *action, gpointer) {
                                 gupnp_service_action_return_error(action, 501, "Nope");
                             }),
                             nullptr);
            // Hold is left unanswered: the action waits in m_held until releaseHeld, which lets a
            // test keep an action pending for as long as it needs.
            g_signal_connect(service, "action-invoked::Hold",
                             G_CALLBACK(+[](GUPnPService *, GUPnPServiceAction *action, gpointer data) {
                                 static_cast<DlnaTest *>(data)->m_held.push_back(action);
                             }),
                             this);
            m_services.push_back(service);
            // GUPnP's service fetches its own description from the device at once; a case may take
            // the device away soon after.
            EXPECT_TRUE(m_hostRequests->waitUntilEnded());
            // An empty list means the service's SCPD fetch succeeded.
            EXPECT_EQ(m_hostRequests->unsuccessful(), std::vector<std::string>());
        }
        // The device is announced only once its handlers are connected and the SCPD fetch has
        // ended, so an action cannot arrive before its handler is in place.
        gupnp_root_device_set_available(root, TRUE);
        m_roots.push_back(root);
        // Waits until the control point has built a proxy for this UDN.
        EXPECT_TRUE(waitFor([&] { return m_found.count(udn) > 0; })) << udn;
        // Checks count first, because operator[] would otherwise insert a null entry for a device
        // that was never found.
        return m_found.count(udn) ? m_found[udn] : nullptr;
    }

    // Hosts a device with the test service and answers a service proxy for it; the fixture keeps the
    // device proxy (device()) until the end.
    DlnaServiceProxy *hostService(const std::string &udn, const std::string &extra = "")
    {
        GUPnPDeviceProxy *found = hostAndFind(udn, extra, true);
        if (!found)
            return nullptr;
        // Only one device proxy is kept; a second hostService in the same test would overwrite it
        // without releasing the first.
        m_device = dlna_device_proxy_new(found);
        // The caller owns the returned service proxy and must release it before the test ends.
        return dlna_service_proxy_new(m_device, c_serviceType);
    }
    DlnaDeviceProxy *device() const { return m_device; }

    // Answers the actions the service holds.
    void releaseHeld()
    {
        // Hold declares no out arguments, so each held action is answered with a plain success.
        for (auto *action : m_held)
            gupnp_service_action_return_success(action);
        m_held.clear();
    }

    // Scratch folder holding the SCPD and device descriptions; it is the serving root for the
    // hosted devices.
    std::string m_dir;
    GUPnPContext *m_hostContext = nullptr;
    GUPnPContext *m_clientContext = nullptr;
    GUPnPControlPoint *m_controlPoint = nullptr;
    FoundDevices m_found;
    // One reference per hosted root device; a test that releases them early must clear this list
    // so TearDown does not release them again.
    std::vector<GUPnPRootDevice *> m_roots;
    std::vector<GUPnPService *> m_services;
    // Hold actions received by the service but not yet answered.
    std::vector<GUPnPServiceAction *> m_held;
    // Device proxy made by hostService; the service proxies made from it in the tests depend on
    // it, and it is released at the start of TearDown.
    DlnaDeviceProxy *m_device = nullptr;
    std::unique_ptr<RequestWatch> m_hostRequests;
    std::unique_ptr<RequestWatch> m_clientRequests;
};

// Copies the dumped description into a string and frees the buffer with xmlFree, since the dump
// allocates it through libxml.
std::string dumpOf(DlnaDeviceDescription *desc)
{
    xmlChar *memory = nullptr;
    int size = 0;
    dlna_device_description_dump(desc, &memory, &size);
    std::string text(reinterpret_cast<char *>(memory), size);
    xmlFree(memory);
    return text;
}

} // namespace

TEST_F(DlnaTest, DescriptionsGetTheDevicesIdentityAndVendorElements)
{
    const std::string path = m_dir + "/Device.xml";
    writeFile(path, deviceTemplate("uuid:template", "<friendlyName>Speaker</friendlyName>"
                                                    "<serialNumber>from-template</serialNumber>"));
    GError *error = nullptr;
    // The template's UDN "uuid:template" is replaced by the UDN passed in here.
    DlnaDeviceDescription *desc = dlna_device_description_new(path.c_str(), "uuid:hosted-1", FALSE, &error);
    ASSERT_NE(desc, nullptr);
    EXPECT_STREQ(dlna_device_description_get_path(desc), path.c_str());
    EXPECT_STREQ(dlna_device_description_get_udn(desc), "uuid:hosted-1");
    writeFile(m_dir + "/dump.xml", dumpOf(desc));
    const std::string device = "/*[local-name()='root']/*[local-name()='device']";
    // XPath matches by local-name() because the description uses a default namespace, so
    // unprefixed names would match nothing.
    EXPECT_EQ(xpathOf(m_dir + "/dump.xml", "string(" + device + "/*[local-name()='UDN'])"), "uuid:hosted-1");
    EXPECT_EQ(xpathOf(m_dir + "/dump.xml", "string(" + device + "/*[local-name()='manufacturer'])"), "Morvex");
    // Selects the vendor elements by their namespace, whatever prefix the dump gives them.
    const std::string vendor = device + "/*[namespace-uri()='urn:schemas-sonavera-com:device']";
    EXPECT_EQ(xpathOf(m_dir + "/dump.xml", "string(" + vendor + "[local-name()='protocolVersion'])"), "16351");
    EXPECT_EQ(xpathOf(m_dir + "/dump.xml", "string(" + vendor + "[local-name()='hardwareType'])"),
              std::to_string(sonavera_get_hardware_type()));
    // The vendor namespace is declared with the prefix sonavera in the dumped text.
    EXPECT_NE(dumpOf(desc).find("xmlns:sonavera=\"urn:schemas-sonavera-com:device\""), std::string::npos);
    g_object_unref(desc);

    // A template that already has a vendor element ends with two of them.
    writeFile(path, "<?xml version=\"1.0\"?>\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\" "
                    "xmlns:sonavera=\"urn:schemas-sonavera-com:device\"><device><UDN>x</UDN>"
                    "<sonavera:protocolVersion>1</sonavera:protocolVersion></device></root>");
    desc = dlna_device_description_new(path.c_str(), "uuid:hosted-2", TRUE, &error);
    ASSERT_NE(desc, nullptr);
    writeFile(m_dir + "/dump.xml", dumpOf(desc));
    EXPECT_EQ(xpathOf(m_dir + "/dump.xml", "count(" + device + "/*[local-name()='protocolVersion'])"), "2");
    g_object_unref(desc);

    // No device element: the identity stays as it was, each vendor element warns.
    writeFile(path, "<?xml version=\"1.0\"?>\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\"/>");
    {
        LogCatcher log("Sonavera:DLNA");
        desc = dlna_device_description_new(path.c_str(), "uuid:hosted-3", FALSE, &error);
        ASSERT_NE(desc, nullptr);
        // Two warnings are expected, one for each vendor element that could not be added.
        EXPECT_EQ(log.count("device element missing from XML device-description ??"), 2);
        // The UDN passed in appears nowhere in the dump, because there is no device element to
        // hold it.
        EXPECT_EQ(dumpOf(desc).find("hosted-3"), std::string::npos);
        g_object_unref(desc);
    }

    // A truncated document cannot be parsed, so no description is made.
    writeFile(path, "<root><device>");
    EXPECT_EQ(dlna_device_description_new(path.c_str(), "uuid:x", FALSE, &error), nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(g_error_matches(error, GUPNP_XML_ERROR, GUPNP_XML_ERROR_PARSE));
    // The message names the file and ends with a newline.
    EXPECT_EQ(std::string(error->message), "Failed to parse " + path + "\n");
    g_clear_error(&error);
}

TEST_F(DlnaTest, ARootDeviceServesItsDescriptionAsItStandsNow)
{
    const std::string path = m_dir + "/Hosted.xml";
    writeFile(path, deviceTemplate("uuid:template", "<friendlyName>Before</friendlyName>"));
    // The icons are hosted from the device's icon folder (the sandbox's own /usr/share).
    g_mkdir_with_parents(DLNA_ROOT_DEVICE_ICON_DIR, 0755);
    // The icon's content is a short marker, so the fetch of it later can be compared byte for
    // byte.
    writeFile(DLNA_ROOT_DEVICE_ICON_DIR "/morvex-32.png", "icon-32");
    DlnaDeviceDescription *desc = dlna_device_description_new(path.c_str(), "uuid:root-1", FALSE, nullptr);
    ASSERT_NE(desc, nullptr);
    DlnaRootDevice *root = dlna_root_device_new(m_hostContext, desc, m_dir.c_str());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(dlna_root_device_get_description(root), desc);
    gpointer document = dlna_device_description_get_xml_doc(desc);
    // The weak pointer is cleared when the parsed document is finalized; this shows below whether
    // it lives exactly as long as the root device.
    g_object_add_weak_pointer(G_OBJECT(document), &document);
    g_object_unref(desc); // the device keeps what it needs

    // "A&B" checks escaping: the raw response must carry &amp;, while xmllint reads the text back
    // as A&B.
    dlna_device_description_set_friendly_name(dlna_root_device_get_description(root), "A&B");
    const std::string location = gupnp_device_info_get_location(GUPNP_DEVICE_INFO(root));
    const Command fetched = run({"curl", "-s", "-i", location});
    EXPECT_EQ(fetched.status, 0);
    EXPECT_NE(fetched.output.find("HTTP/1.1 200"), std::string::npos) << fetched.output;
    EXPECT_NE(fetched.output.find("Content-Type: text/xml; charset=\"utf-8\""), std::string::npos) << fetched.output;
    EXPECT_NE(fetched.output.find("<friendlyName>A&amp;B</friendlyName>"), std::string::npos) << fetched.output;
    ASSERT_EQ(run({"curl", "-s", "-o", m_dir + "/served.xml", location}).status, 0);
    EXPECT_EQ(xpathOf(m_dir + "/served.xml", "string(//*[local-name()='friendlyName'])"), "A&B");
    // Two vendor elements are expected in the served description, protocolVersion and
    // hardwareType, the same ones the description test reads.
    EXPECT_EQ(xpathOf(m_dir + "/served.xml",
                      "count(//*[local-name()='device']/*[namespace-uri()='urn:schemas-sonavera-com:device'])"),
              "2");

    // Renamed while hosted: the next request sees it.
    g_object_set(dlna_root_device_get_description(root), "name", "Kitchen <2>", nullptr);
    ASSERT_EQ(run({"curl", "-s", "-o", m_dir + "/served.xml", location}).status, 0);
    EXPECT_EQ(xpathOf(m_dir + "/served.xml", "string(//*[local-name()='friendlyName'])"), "Kitchen <2>");

    const std::string base = location.substr(0, location.find('/', strlen("http://")));
    EXPECT_EQ(run({"curl", "-s", base + "/icons/morvex-32.png"}).output, "icon-32");

    g_object_unref(root);
    EXPECT_EQ(document, nullptr) << "the parsed description outlived its device";
    if (document)
        g_object_remove_weak_pointer(G_OBJECT(document), &document);
    // Once the root device is gone, the host context still answers requests but no longer has the
    // description path.
    EXPECT_EQ(run({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", location}).output, "404");
    EXPECT_EQ(run({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", base + "/icons/morvex-32.png"}).output,
              "404");
}

TEST_F(DlnaTest, RemoteDevicesTellTheirTypeAndFeatures)
{
    // Model 16 is used only to build matching modelName and modelNumber elements; the case
    // "uuid:by-model" expects it back as the hardware type.
    const int model = 16;
    const std::string modelElements = std::string("<modelName>") + sonavera_hardware_name_from_type(model) +
                                      "</modelName><modelNumber>" + sonavera_hardware_model_number_from_type(model) +
                                      "</modelNumber>";
    // Each vendor element declares the v prefix itself, because the template's root element does
    // not declare it.
    const std::string vendor = " xmlns:v=\"urn:schemas-sonavera-com:device\"";
    const struct {
        const char *udn;
        std::string extra;
        int hardwareType;
        gint64 protocolVersion;
    } cases[] = {
        {"uuid:hex",
         "<v:hardwareType" + vendor + ">0x1a</v:hardwareType><v:protocolVersion" + vendor +
             ">16351</v:protocolVersion>",
         26, 16351},
        {"uuid:octal", "<v:hardwareType" + vendor + ">012</v:hardwareType>", 10, 0},
        {"uuid:too-big", "<v:hardwareType" + vendor + ">99</v:hardwareType>", 0, 0},
        {"uuid:negative", "<v:hardwareType" + vendor + ">-1</v:hardwareType>", 0, 0},
        {"uuid:huge", "<v:hardwareType" + vendor + ">18446744073709551617</v:hardwareType>", 0, 0},
        {"uuid:by-model", modelElements, model, 0},
        {"uuid:unknown-model", "<modelName>Gramophone</modelName>", 0, 0},
    };
    for (const auto &c : cases) {
        // Every case is hosted on the same contexts, and m_found keeps each proxy for the checks
        // that follow the loop.
        GUPnPDeviceProxy *found = hostAndFind(c.udn, "<friendlyName>F</friendlyName>" + c.extra);
        ASSERT_NE(found, nullptr) << c.udn;
        DlnaDeviceProxy *device = dlna_device_proxy_new(found);
        EXPECT_EQ(dlna_device_proxy_get_hardware_type(device), c.hardwareType) << c.udn;
        EXPECT_EQ(dlna_device_proxy_get_protocol_version(device), c.protocolVersion) << c.udn;
        gint64 property = -1;
        // The "hardware-type" property is read as a gint64 and must agree with the getter.
        g_object_get(device, "hardware-type", &property, nullptr);
        EXPECT_EQ(property, c.hardwareType) << c.udn;
        g_object_unref(device);
    }

    DlnaDeviceProxy *device = dlna_device_proxy_new(m_found["uuid:hex"]);
    const struct {
        guint32 mask;
        bool supported;
    } features[] = {{0, true}, {1, true}, {0x3FDF, true}, {32, false}, {0x4000, false}};
    for (const auto &f : features)
        EXPECT_EQ(bool(dlna_device_proxy_supports_feature(device, f.mask)), f.supported) << f.mask;
    EXPECT_STREQ(dlna_device_proxy_get_name(device), "F");
    EXPECT_STREQ(dlna_device_proxy_get_udn(device), "uuid:hex");
    // "uuid:hex" has no modelName, so it has no model.
    EXPECT_EQ(dlna_device_proxy_get_model(device), nullptr);
    g_object_unref(device);
    device = dlna_device_proxy_new(m_found["uuid:octal"]);
    // "uuid:octal" has protocol version 0, so only the empty mask is supported.
    EXPECT_FALSE(dlna_device_proxy_supports_feature(device, 1));
    EXPECT_TRUE(dlna_device_proxy_supports_feature(device, 0));
    g_object_unref(device);
    device = dlna_device_proxy_new(m_found["uuid:by-model"]);
    EXPECT_STREQ(dlna_device_proxy_get_model(device), sonavera_hardware_name_from_type(model));
    EXPECT_STREQ(dlna_device_proxy_get_model_number(device), sonavera_hardware_model_number_from_type(model));
    g_object_unref(device);

    // Without a friendly name the UDN is the name and sorts the device.
    GUPnPDeviceProxy *nameless = hostAndFind("uuid:nameless", "<manufacturer>Maker</manufacturer>");
    ASSERT_NE(nameless, nullptr);
    device = dlna_device_proxy_new(nameless);
    EXPECT_STREQ(dlna_device_proxy_get_name(device), "uuid:nameless");
    // The sort key is the GLib UTF-8 collation key of the name, which here is the UDN.
    gchar *key = g_utf8_collate_key("uuid:nameless", -1);
    EXPECT_STREQ(dlna_device_proxy_get_sortkey(device), key);
    g_free(key);
    EXPECT_STREQ(dlna_device_proxy_get_manufacturer(device), "Maker");
    // The sort key is a writable property, and a value set on it replaces the derived key.
    g_object_set(device, "sortkey", "zzz", nullptr);
    EXPECT_STREQ(dlna_device_proxy_get_sortkey(device), "zzz");
    g_object_unref(device);
}

TEST_F(DlnaTest, ServiceActionsAndTheirFailures)
{
    DlnaServiceProxy *service = hostService("uuid:service-1", "<friendlyName>S</friendlyName>");
    ASSERT_NE(service, nullptr);
    ASSERT_NE(dlna_service_proxy_get_service(service), nullptr);
    EXPECT_STREQ(dlna_service_proxy_get_service_type(service), c_serviceType);
    EXPECT_STREQ(dlna_service_proxy_get_service_id(service), "urn:sonavera-com:serviceId:Test");
    EXPECT_STREQ(dlna_service_proxy_get_udn(service), "uuid:service-1");
    EXPECT_STREQ(dlna_service_proxy_get_device_name(service), "S");
    // The service proxy reports instance 0.
    EXPECT_EQ(dlna_service_proxy_get_instance_id(service), 0u);
    int connectionErrors = 0;
    // Counts "connection-error" emissions, so the test can check that a UPnP fault raises none and
    // that a lost device raises exactly one.
    g_signal_connect(service, "connection-error",
                     G_CALLBACK(+[](DlnaServiceProxy *, GError *, gpointer data) { ++*static_cast<int *>(data); }),
                     &connectionErrors);

    // An action with a result.
    struct Answer {
        bool done = false;
        bool ok = false;
        std::string out;
        DlnaServiceProxy *service = nullptr;
    } answer;
    answer.service = service;
    auto onEcho = [](GUPnPServiceProxy *, GUPnPServiceProxyAction *action, gpointer data) {
        auto *a = static_cast<Answer *>(data);
        gchar *out = nullptr;
        GError *error = nullptr;
        // Collects Out from the finished action; ok is false when the action failed, and then out
        // stays empty.
        a->ok = dlna_service_proxy_end_action(a->service, action, &error, "Out", G_TYPE_STRING, &out, nullptr);
        a->out = out ? out : "";
        g_free(out);
        g_clear_error(&error);
        a->done = true;
    };
    // The text "x & y" goes through SOAP both ways, so the ampersand must survive escaping in the
    // request and in the reply.
    EXPECT_NE(dlna_service_proxy_begin_action(service, "Echo", onEcho, &answer, "In", G_TYPE_STRING, "x & y", nullptr),
              nullptr);
    ASSERT_TRUE(waitFor([&] { return answer.done; }));
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.out, "echo x & y");

    // A UPnP fault is logged and is no connection error.
    {
        LogCatcher log("Sonavera:DLNA");
        // A fire-and-forget call; its failure can only be seen in the log.
        dlna_service_proxy_action(service, "Fail", nullptr);
        ASSERT_TRUE(waitFor([&] { return log.saw("Action failed: Nope"); }));
        EXPECT_EQ(connectionErrors, 0);
        // Reports an error directly for a named action; the logged line then carries that action's
        // name and the error's message.
        GError *error = g_error_new_literal(GUPNP_CONTROL_ERROR, 501, "named");
        dlna_service_proxy_action_error(service, "SomeAction", error);
        g_error_free(error);
        EXPECT_TRUE(log.saw("Action 'SomeAction' failed: named"));
    }

    // A cancelled action never calls back, even when its answer comes.
    Answer cancelled;
    cancelled.service = service;
    // Waits until the service holds the action, so the cancel below meets a request that is truly
    // in flight.
    GUPnPServiceProxyAction *action = dlna_service_proxy_begin_action(service, "Hold", onEcho, &cancelled, nullptr);
    ASSERT_TRUE(waitFor([&] { return m_held.size() == 1; }));
    dlna_service_proxy_cancel_action(service, action);
    // The held action is answered after the cancel, so a reply does arrive; the wait below gives
    // it time to reach the client.
    releaseHeld();
    spin(200);
    EXPECT_FALSE(cancelled.done);

    // The device goes away: the next action fails as a connection error, once.
    for (auto *root : m_roots)
        g_object_unref(root);
    m_roots.clear();
    for (auto *s : m_services)
        g_object_unref(s);
    m_services.clear();
    g_clear_object(&m_hostContext);
    {
        LogCatcher log("Sonavera:DLNA");
        // This call goes to a device that no longer exists, so it can only fail at the connection.
        dlna_service_proxy_action(service, "Echo", "In", G_TYPE_STRING, "gone", nullptr);
        ASSERT_TRUE(waitFor([&] { return connectionErrors > 0; }));
        // The extra wait leaves room for a second emission, which the next check must not find.
        spin(100);
        EXPECT_EQ(connectionErrors, 1);
        EXPECT_TRUE(log.saw("Action failed: ")) << (log.messages().empty() ? "" : log.messages()[0]);
    }
    g_object_unref(service);
}

TEST_F(DlnaTest, ADisposedServiceProxyCallsNothingBack)
{
    DlnaServiceProxy *service = hostService("uuid:service-2");
    ASSERT_NE(service, nullptr);
    int calls = 0;
    auto count = [](GUPnPServiceProxy *, GUPnPServiceProxyAction *, gpointer data) { ++*static_cast<int *>(data); };
    // Three requests are started before any is answered: Hold stays pending, while Echo and the
    // introspection may finish first.
    dlna_service_proxy_begin_action(service, "Hold", count, &calls, nullptr);
    dlna_service_proxy_begin_action(service, "Echo", count, &calls, "In", G_TYPE_STRING, "late", nullptr);
    dlna_service_proxy_get_introspection_async(
        service,
        [](DlnaServiceProxy *, GUPnPServiceIntrospection *, const GError *, gpointer data) {
            ++*static_cast<int *>(data);
        },
        &calls);
    ASSERT_TRUE(waitFor([&] { return m_held.size() == 1; }));
    // The echo and the introspection may have been answered while the hold was on its way; the
    // held action is surely still pending.
    const int answeredBefore = calls;
    // The proxy is released while Hold is still pending; answering Hold afterwards must not reach
    // count.
    g_object_unref(service);
    releaseHeld();
    spin(300);
    EXPECT_EQ(calls, answeredBefore);
}

TEST_F(DlnaTest, IntrospectionIsFetchedOnceForEveryCaller)
{
    DlnaServiceProxy *service = hostService("uuid:service-3");
    ASSERT_NE(service, nullptr);
    struct Call {
        std::string name;
        GUPnPServiceIntrospection *introspection;
    };
    std::vector<Call> calls;
    // Records which caller was answered and with which introspection, so the order of calls and
    // the sharing of the result can both be checked.
    auto record = [](DlnaServiceProxy *, GUPnPServiceIntrospection *introspection, const GError *, gpointer data) {
        auto *c = static_cast<std::pair<std::vector<Call> *, const char *> *>(data);
        c->first->push_back({c->second, introspection});
    };
    std::pair<std::vector<Call> *, const char *> first(&calls, "first"), second(&calls, "second"),
        dropped(&calls, "dropped");
    dlna_service_proxy_get_introspection_async(service, record, &first);
    // "dropped" is queued twice, and the single cancel below removes both, since neither ever
    // shows up in calls.
    dlna_service_proxy_get_introspection_async(service, record, &dropped);
    dlna_service_proxy_get_introspection_async(service, record, &second);
    dlna_service_proxy_get_introspection_async(service, record, &dropped);
    dlna_service_proxy_cancel_introspection_async(service, record, &dropped);
    // No answer comes from within the requests themselves, only later from the main loop.
    EXPECT_TRUE(calls.empty());
    ASSERT_TRUE(waitFor([&] { return calls.size() == 2; }));
    spin(50);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].name, "first");
    EXPECT_EQ(calls[1].name, "second");
    ASSERT_NE(calls[0].introspection, nullptr);
    // Both callers get the same introspection object, because it was fetched once.
    EXPECT_EQ(calls[0].introspection, calls[1].introspection);
    EXPECT_NE(gupnp_service_introspection_get_action(calls[0].introspection, "Echo"), nullptr);

    // Asked for synchronously, a fresh proxy fetches it then and there.
    DlnaServiceProxy *direct = dlna_service_proxy_new(device(), c_serviceType);
    GError *fetchError = nullptr;
    // The synchronous call on a new proxy fetches the SCPD itself and waits for it.
    GUPnPServiceIntrospection *fetched = dlna_service_proxy_get_introspection(direct, &fetchError);
    ASSERT_NE(fetched, nullptr) << (fetchError ? fetchError->message : "");
    EXPECT_NE(gupnp_service_introspection_get_action(fetched, "Hold"), nullptr);
    // A second call returns the same object, and it accepts a null error pointer.
    EXPECT_EQ(dlna_service_proxy_get_introspection(direct, nullptr), fetched);
    g_object_unref(direct);

    // Later requests are answered from what is held: never from within the call, and without the
    // device (it is gone now).
    for (auto *root : m_roots)
        g_object_unref(root);
    m_roots.clear();
    calls.clear();
    // With the devices gone, this can only be answered from the introspection the proxy already
    // holds, and still only later from the main loop.
    dlna_service_proxy_get_introspection_async(service, record, &first);
    EXPECT_TRUE(calls.empty());
    ASSERT_TRUE(waitFor([&] { return calls.size() == 1; }));
    EXPECT_NE(calls[0].introspection, nullptr);
    GError *error = nullptr;
    EXPECT_EQ(dlna_service_proxy_get_introspection(service, &error), calls[0].introspection);
    EXPECT_EQ(error, nullptr);
    g_object_unref(service);

    // A device without the service: a message, and the answer "Service not available".
    LogCatcher log("Sonavera:DLNA");
    // The device proxy from hostService has no service of this type.
    DlnaServiceProxy *missing = dlna_service_proxy_new(device(), "urn:schemas-sonavera-com:service:Missing:1");
    EXPECT_TRUE(log.saw("no 'urn:schemas-sonavera-com:service:Missing:1' service on device 'uuid:service-3'"));
    EXPECT_EQ(dlna_service_proxy_get_service(missing), nullptr);
    EXPECT_EQ(dlna_service_proxy_get_service_type(missing), nullptr);
    struct Failure {
        bool done = false;
        GQuark domain = 0;
        int code = -1;
        std::string message;
    } failure;
    dlna_service_proxy_get_introspection_async(
        missing,
        [](DlnaServiceProxy *, GUPnPServiceIntrospection *, const GError *error, gpointer data) {
            auto *f = static_cast<Failure *>(data);
            f->done = true;
            if (error) {
                f->domain = error->domain;
                f->code = error->code;
                f->message = error->message;
            }
        },
        &failure);
    ASSERT_TRUE(waitFor([&] { return failure.done; }));
    // The failure comes through the callback as a GUPnP server error, NOT_FOUND.
    EXPECT_EQ(failure.domain, GUPNP_SERVER_ERROR);
    EXPECT_EQ(failure.code, GUPNP_SERVER_ERROR_NOT_FOUND);
    EXPECT_EQ(failure.message, "Service not available");
    g_object_unref(missing);
}

TEST_F(DlnaTest, ALostSubscriptionIsForwardedOnce)
{
    DlnaServiceProxy *service = hostService("uuid:service-4");
    ASSERT_NE(service, nullptr);
    int lost = 0;
    g_signal_connect(service, "subscription-lost",
                     G_CALLBACK(+[](DlnaServiceProxy *, GError *, gpointer data) { ++*static_cast<int *>(data); }),
                     &lost);
    // Subscribing twice must still forward a lost subscription only once.
    dlna_service_proxy_subscribe(service);
    dlna_service_proxy_subscribe(service);
    EXPECT_TRUE(gupnp_service_proxy_get_subscribed(dlna_service_proxy_get_service(service)));
    GError *error = g_error_new_literal(GUPNP_EVENTING_ERROR, GUPNP_EVENTING_ERROR_SUBSCRIPTION_LOST, "lost");
    // The loss is emitted by the test on the GUPnP proxy itself rather than coming from the
    // network.
    g_signal_emit_by_name(dlna_service_proxy_get_service(service), "subscription-lost", error);
    g_error_free(error);
    EXPECT_EQ(lost, 1);
    g_object_unref(service);
}

TEST(DlnaEnums, NamesAndNicks)
{
    // g_type_class_ref makes the enum class, with its value table, available for the lookups
    // below.
    GEnumClass *modes = static_cast<GEnumClass *>(g_type_class_ref(DLNA_TYPE_PLAY_MODE));
    EXPECT_STREQ(g_enum_get_value(modes, DLNA_PLAY_MODE_REPEAT_ONE)->value_nick, "repeat-one");
    // The play mode enum has seven values.
    EXPECT_EQ(modes->n_values, 7u);
    g_type_class_unref(modes);
    GEnumClass *states = static_cast<GEnumClass *>(g_type_class_ref(DLNA_TYPE_TRANSPORT_STATE));
    EXPECT_STREQ(g_enum_get_value(states, DLNA_TRANSPORT_STATE_NO_MEDIA_PRESENT)->value_name,
                 "DLNA_TRANSPORT_STATE_NO_MEDIA_PRESENT");
    g_type_class_unref(states);
    GEnumClass *sources = static_cast<GEnumClass *>(g_type_class_ref(DLNA_TYPE_CONTENT_SOURCE_TYPE));
    EXPECT_STREQ(g_enum_get_value(sources, DLNA_CONTENT_SOURCE_MUSIC_BEAM)->value_nick, "music-beam");
    g_type_class_unref(sources);
}
