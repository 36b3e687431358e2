// Helpers of the AV control-point tests: a stand-in AV device of testing/av-devices found on lo and
// wrapped in a device proxy, and a recorder of property notifications.
#ifndef SONAVERA_TESTS_AV_TEST_HELPERS_H
#define SONAVERA_TESTS_AV_TEST_HELPERS_H

#include "SoupRequestsSupport.h"
#include "UpnpTestHelpers.h"
#include "dlna/dlna_device_proxy.h"
#include "dlna/dlna_service_proxy.h"

#include <map>
#include <memory>
#include <string>

namespace AvTesting
{

using namespace UpnpTesting;
using SoupRequestsSupport::RequestWatch;

// Counts the notifications of each property of an object while alive.
class Notifications
{
public:
    explicit Notifications(gpointer object) : m_object(G_OBJECT(object))
    {
        m_handler = g_signal_connect(m_object, "notify", G_CALLBACK(&Notifications::onNotify), this);
    }
    ~Notifications() { g_signal_handler_disconnect(m_object, m_handler); }
    Notifications(const Notifications &) = delete;
    Notifications &operator=(const Notifications &) = delete;
    int operator[](const std::string &property) const
    {
        const auto found = m_counts.find(property);
        return found == m_counts.end() ? 0 : found->second;
    }
    int total() const
    {
        int sum = 0;
        for (const auto &count : m_counts)
            sum += count.second;
        return sum;
    }
    const std::map<std::string, int> &counts() const { return m_counts; }
    void clear() { m_counts.clear(); }

private:
    static void onNotify(GObject *, GParamSpec *pspec, gpointer data)
    {
        ++static_cast<Notifications *>(data)->m_counts[pspec->name];
    }
    GObject *m_object;
    gulong m_handler;
    std::map<std::string, int> m_counts;
};

inline std::string stringProperty(gpointer object, const char *name)
{
    gchar *value = nullptr;
    g_object_get(object, name, &value, nullptr);
    return take(value);
}

inline guint uintProperty(gpointer object, const char *name)
{
    guint value = 0;
    g_object_get(object, name, &value, nullptr);
    return value;
}

// Counts the events of one variable that reach a service proxy (the first one comes with the
// subscription).
class EventCounter
{
public:
    EventCounter(DlnaServiceProxy *service, const char *variable, GType type)
        : m_proxy(dlna_service_proxy_get_service(service)), m_variable(variable)
    {
        if (m_proxy)
            gupnp_service_proxy_add_notify(m_proxy, variable, type, &EventCounter::onEvent, this);
    }
    ~EventCounter()
    {
        if (m_proxy)
            gupnp_service_proxy_remove_notify(m_proxy, m_variable.c_str(), &EventCounter::onEvent, this);
    }
    EventCounter(const EventCounter &) = delete;
    EventCounter &operator=(const EventCounter &) = delete;
    int count() const { return m_count; }

private:
    static void onEvent(GUPnPServiceProxy *, const char *, GValue *, gpointer data)
    {
        ++static_cast<EventCounter *>(data)->m_count;
    }
    GUPnPServiceProxy *m_proxy;
    std::string m_variable;
    int m_count = 0;
};

// Waits for the first event of a service proxy's subscription. GUPnP can lose it: when the event
// overtakes the answer to the subscription, the control point does not know the subscription yet
// and refuses the event, and the device then drops the subscription. Subscribing anew helps.
inline bool waitForFirstEvent(DlnaServiceProxy *service, const char *variable, GType type)
{
    EventCounter events(service, variable, type);
    GUPnPServiceProxy *proxy = dlna_service_proxy_get_service(service);
    for (int attempt = 0; proxy && attempt < 4; ++attempt) {
        if (waitFor([&] { return events.count() > 0; }, attempt == 0 ? 5000 : 2500))
            return true;
        gupnp_service_proxy_set_subscribed(proxy, FALSE);
        gupnp_service_proxy_set_subscribed(proxy, TRUE);
    }
    return false;
}

// A stand-in AV device (media-renderer or media-server) hosted on lo and found by a GUPnP control
// point on this process's own context; device() is its proxy.
class AvDeviceTest : public ::testing::Test
{
protected:
    void startDevice(const std::string &program, const char *deviceType, const std::vector<std::string> &arguments = {})
    {
        m_context = loopbackContext();
        ASSERT_NE(m_context, nullptr);
        m_requests = std::make_unique<RequestWatch>(gupnp_context_get_session(m_context));
        m_controlPoint = gupnp_control_point_new(m_context, deviceType);
        g_signal_connect(m_controlPoint, "device-proxy-available",
                         G_CALLBACK(+[](GUPnPControlPoint *, GUPnPDeviceProxy *proxy, gpointer data) {
                             auto *self = static_cast<AvDeviceTest *>(data);
                             if (!self->m_found)
                                 self->m_found = GUPNP_DEVICE_PROXY(g_object_ref(proxy));
                         }),
                         this);
        gssdp_resource_browser_set_mx(GSSDP_RESOURCE_BROWSER(m_controlPoint), 1);
        gssdp_resource_browser_set_active(GSSDP_RESOURCE_BROWSER(m_controlPoint), TRUE);
        m_standIn = std::make_unique<ConfigServiceStandIn>(
            std::vector<std::string>{buildPath("testing/av-devices/" + program)}, arguments);
        ASSERT_TRUE(waitFor([&] { return m_found != nullptr; })) << program << " was not found";
        m_device = dlna_device_proxy_new(m_found);
    }

    // A derived TearDown releases its service proxies first.
    void TearDown() override
    {
        g_clear_object(&m_device);
        g_clear_object(&m_found);
        // What the proxies still send as they go (UNSUBSCRIBE, a cancelled call) ends before the
        // stand-in does, even one that is gone already.
        if (m_requests) {
            EXPECT_TRUE(m_requests->waitUntilEnded());
        }
        m_standIn.reset();
        g_clear_object(&m_controlPoint);
        g_clear_object(&m_context);
    }

    DlnaDeviceProxy *device() const { return m_device; }
    ConfigServiceStandIn &standIn() { return *m_standIn; }

    // The action lines the stand-in printed for this action, from line index from on.
    std::vector<std::string> actions(const std::string &name, size_t from = 0) const
    {
        std::vector<std::string> found;
        const auto &lines = m_standIn->lines();
        for (size_t i = from; i < lines.size(); ++i) {
            if (lines[i] == "action " + name || lines[i].rfind("action " + name + " ", 0) == 0)
                found.push_back(lines[i]);
        }
        return found;
    }

    GUPnPContext *m_context = nullptr;
    GUPnPControlPoint *m_controlPoint = nullptr;
    GUPnPDeviceProxy *m_found = nullptr;
    DlnaDeviceProxy *m_device = nullptr;
    std::unique_ptr<ConfigServiceStandIn> m_standIn;
    std::unique_ptr<RequestWatch> m_requests;
};

} // namespace AvTesting

#endif
