/*
 * Follows the device's GUPnP network contexts and picks one configuration-service discovery for
 * the whole process. The context manager reports contexts appearing and disappearing. Each useful
 * context, meaning neither loopback nor the access-point interface, is wrapped in an UpnpContext
 * that starts its own discovery. Only the first context listed while the list is empty is marked
 * active, and its discovery is sent through m_discoveryChanged. When the active context goes away,
 * listeners first get null, and then the first remaining context that has a discovery is promoted
 * and announced.
 */
#include <sonaveracpp/ConfigServiceDiscoveryProvider.h>

#include <sonaveracpp/String.h>
#include <sonaveracpp/Tracer.h>

#include <gio/gio.h>

#include <algorithm>

namespace Morvex
{
namespace Tools
{

namespace
{

// The device's own access point: no configuration service is ever looked for there.
const char c_accessPointInterface[] = "wlan0:3";

// A GUPnPContext is a GSSDPClient subclass, so the cast gives the host IP and interface name of
// the context.
GSSDPClient *clientOf(GUPnPContext *context)
{
    return GSSDP_CLIENT(context);
}

} // namespace

// Builds the discovery for this context and activates it as a control point, so searching starts
// as soon as the entry is listed. If creation gave null, the entry stays listed without a
// discovery.
ConfigServiceDiscoveryProvider::UpnpContext::UpnpContext(GUPnPContext *context)
    : m_context(context), m_discovery(tools_config_service_discovery_new(context))
{
    if (m_discovery) {
        tools_control_point_activate(TOOLS_CONTROL_POINT(m_discovery.get()));
    }
}

ConfigServiceDiscoveryProvider &ConfigServiceDiscoveryProvider::get()
{
    // A function-local static, built on the first call; C++ makes its initialisation happen once.
    static ConfigServiceDiscoveryProvider s_provider;
    return s_provider;
}

ConfigServiceDiscoveryProvider::ConfigServiceDiscoveryProvider() : m_contextManager(gupnp_context_manager_create(0))
{
    // Both handlers capture this. The singleton stays alive until the process exits.
    m_contextAvailable.connect(m_contextManager, "context-available",
                               [this](GUPnPContext *context) { onContextAvailable(context); });
    m_contextUnavailable.connect(m_contextManager, "context-unavailable",
                                 [this](GUPnPContext *context) { onContextUnavailable(context); });
}

ConfigServiceDiscoveryProvider::~ConfigServiceDiscoveryProvider() = default;

// Returns the discovery of the first listed context that has one, without looking at m_active.
// Gives null when no entry has a discovery.
CPointer<ToolsConfigServiceDiscovery> ConfigServiceDiscoveryProvider::getDiscovery() const
{
    for (const UpnpContext &entry : m_contexts) {
        if (CPointer<ToolsConfigServiceDiscovery> discovery = entry.getDiscovery()) {
            return discovery;
        }
    }
    return nullptr;
}

bool ConfigServiceDiscoveryProvider::isConfigServiceAvailable() const
{
    CPointer<ToolsConfigServiceDiscovery> discovery = getDiscovery();
    // Only true when there is a discovery and that discovery has already produced a proxy.
    return discovery && tools_config_service_discovery_get_proxy(discovery.get()) != nullptr;
}

Connection ConfigServiceDiscoveryProvider::onConfigServiceDiscoveryChanged(DiscoveryCallback callback)
{
    // With no context listed, nothing is called now. An empty callback is never called, but it is
    // still connected.
    if (!m_contexts.empty() && callback) {
        callback(getDiscovery());
    }
    return m_discoveryChanged.connect(std::move(callback));
}

bool ConfigServiceDiscoveryProvider::isUsefulContext(GUPnPContext *context) const
{
    GSSDPClient *client = clientOf(context);
    const char *hostIp = gssdp_client_get_host_ip(client);
    CPointer<GInetAddress> address(hostIp ? g_inet_address_new_from_string(hostIp) : nullptr);
    const bool loopback = address && g_inet_address_get_is_loopback(address.get());
    return !loopback && String(gssdp_client_get_interface(client)) != c_accessPointInterface;
}

void ConfigServiceDiscoveryProvider::onContextAvailable(GUPnPContext *context)
{
    // Filtered contexts are never listed, so their later unavailability is ignored in
    // onContextUnavailable.
    if (!isUsefulContext(context)) {
        return;
    }
    // Constructing the entry starts its discovery. std::list keeps existing entries where they
    // are, so front() and the entries from earlier lookups stay valid.
    m_contexts.emplace_back(context);
    // Only a context that arrives into an empty list becomes active at once. Later arrivals wait
    // as possible successors, and their arrival sends nothing.
    if (m_contexts.size() == 1) {
        m_contexts.front().m_active = true;
        updateDiscovery(m_contexts.front());
    }
}

void ConfigServiceDiscoveryProvider::onContextUnavailable(GUPnPContext *context)
{
    auto entry = std::find_if(m_contexts.begin(), m_contexts.end(),
                              [context](const UpnpContext &candidate) { return candidate.getContext() == context; });
    if (entry == m_contexts.end()) {
        return;
    }
    const bool wasActive = entry->m_active;
    entry->m_active = false;
    // Losing an inactive context changes nothing that listeners were told, so it is dropped
    // without a signal.
    if (!wasActive) {
        m_contexts.erase(entry);
        return;
    }
    // With m_active now false, this sends null while the entry still holds its discovery, before
    // the erase releases it.
    updateDiscovery(*entry);
    m_contexts.erase(entry);
    // The successor is the first remaining entry with a non-null discovery. If there is none, no
    // context is active and listeners stay at null.
    auto successor = std::find_if(m_contexts.begin(), m_contexts.end(),
                                  [](const UpnpContext &candidate) { return bool(candidate.getDiscovery()); });
    if (successor != m_contexts.end()) {
        successor->m_active = true;
        updateDiscovery(*successor);
    }
}

// The address and interface are read only for the log line. m_active alone chooses between sending
// the entry's discovery and sending null.
void ConfigServiceDiscoveryProvider::updateDiscovery(const UpnpContext &entry)
{
    GSSDPClient *client = clientOf(entry.getContext());
    const String address = gssdp_client_get_host_ip(client);
    const String interface = gssdp_client_get_interface(client);
    if (entry.m_active) {
        trace(Tracer::Notice, "ConfigServiceDiscoveryProvider: activating discovery from context:", address,
              "iface:", interface);
        m_discoveryChanged.send(entry.getDiscovery());
    } else {
        trace(Tracer::Notice, "ConfigServiceDiscoveryProvider: deactivating discovery from context:", address,
              "iface:", interface);
        m_discoveryChanged.send(nullptr);
    }
}

} // namespace Tools
} // namespace Morvex
