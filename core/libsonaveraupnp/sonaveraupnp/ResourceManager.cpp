/*
 * Merges the SSDP browser's reports and the broker subscriber's reports into one table from USN to
 * locations, each location tagged with the road flags that report it. The four road entry points
 * all lead into onResourceAppeared() and onResourceDisappeared(). These update the table and the
 * count of SSDP-reported USNs before they send a signal, so slots already see the new state.
 */
#include <sonaveraupnp/ResourceManager.h>

#include <sonaveracpp/Tracer.h>

namespace Morvex
{
namespace Upnp
{

using Tools::String;
using Tools::trace;
using Tools::Tracer;

namespace
{

// Whether an entry concerns a reported location; an empty one (an SSDP withdrawal names none)
// concerns every location SSDP reported and every empty one.
bool matches(const Location &entry, const String &location)
{
    if (!location.empty()) {
        return entry.location == location;
    }
    return (entry.discoveryTypes & Ssdp) != 0 || entry.location.empty();
}

// The SSDP bound counts USNs, not locations, so callers check this before and after a change to
// see whether the USN enters or leaves that count.
bool reportedBySsdp(const std::vector<Location> &locations)
{
    for (const Location &entry : locations) {
        if ((entry.discoveryTypes & Ssdp) != 0) {
            return true;
        }
    }
    return false;
}

} // namespace

ResourceManager::ResourceManager(DeviceType type, GSSDPClient *client) : m_subscriber(type)
{
    const String &target = getStringForDeviceType(type);
    // A client is made here only when the caller gives none. If that fails, client stays null, no
    // browser is made, and only the subscriber road runs.
    if (!client) {
        GError *error = nullptr;
        m_ownClient =
            Tools::CPointer<GSSDPClient>(gssdp_client_new_full(nullptr, nullptr, 0, GSSDP_UDA_VERSION_1_0, &error));
        if (!m_ownClient) {
            trace(Tracer::Warning, "UpnpDiscovery: no SSDP client for", target, "-",
                  error ? error->message : "unknown error", "- following the discovery broker alone");
            g_clear_error(&error);
        }
        client = m_ownClient.get();
    }
    if (client) {
        m_browser = Tools::CPointer<GSSDPResourceBrowser>(gssdp_resource_browser_new(client, target.c_str()));
    }
    m_deviceAppearedConnection = m_subscriber.connectDeviceAppeared(
        [this](const UpnpDeviceInfo &info) { onResourceAppearedViaSonaveraDiscovery(info); });
    m_deviceDisappearedConnection = m_subscriber.connectDeviceDisappeared(
        [this](const UpnpDeviceInfo &info) { onResourceDisappearedViaSonaveraDiscovery(info); });
    // Both GObject signals are connected before the browser is activated.
    if (m_browser) {
        m_resourceAvailableConnection.connect(m_browser, "resource-available",
                                              [this](const char *usn, void *locations) {
                                                  onResourceAppearedViaSsdp(usn, static_cast<const GList *>(locations));
                                              });
        m_resourceUnavailableConnection.connect(m_browser, "resource-unavailable",
                                                [this](const char *usn) { onResourceDisappearedViaSsdp(usn); });
        gssdp_resource_browser_set_active(m_browser.get(), TRUE);
    }
}

ResourceManager::~ResourceManager() = default;

std::vector<UpnpDeviceInfo> ResourceManager::getAllResources() const
{
    return m_subscriber.getAllUpnpDevices();
}

void ResourceManager::onResourceAppearedViaSsdp(const char *usn, const GList *locations)
{
    // An announcement may come without a location: there is nothing to report then.
    if (!usn || !locations || !locations->data) {
        trace(Tracer::Info, "UpnpDiscovery: ignoring an SSDP report without location for", usn ? usn : "(no USN)");
        return;
    }
    // Only the first location SSDP lists is taken; the rest of the list is ignored.
    onResourceAppeared(usn, static_cast<const char *>(locations->data), Ssdp);
}

void ResourceManager::onResourceDisappearedViaSsdp(const char *usn)
{
    if (!usn) {
        return;
    }
    // The empty location makes matches() select every SSDP-reported location of the USN, plus any
    // empty one.
    onResourceDisappeared(usn, String(), Ssdp);
}

void ResourceManager::onResourceAppearedViaSonaveraDiscovery(const UpnpDeviceInfo &info)
{
    onResourceAppeared(info.getUsn(), info.location, SonaveraDiscovery);
}

void ResourceManager::onResourceDisappearedViaSonaveraDiscovery(const UpnpDeviceInfo &info)
{
    onResourceDisappeared(info.getUsn(), info.location, SonaveraDiscovery);
}

void ResourceManager::onResourceAppeared(const String &usn, const String &location, DiscoveryType kind)
{
    auto it = m_resources.find(usn);
    if (it == m_resources.end()) {
        // The bound only stops SSDP from adding a new USN. A USN already in the table, from either
        // road, is still renewed by SSDP at the bound.
        if (kind == Ssdp && m_ssdpResources >= c_maxSsdpResources) {
            if (!m_warnedOfSsdpBound) {
                m_warnedOfSsdpBound = true;
                trace(Tracer::Warning, "UpnpDiscovery: ignoring", usn, "and further USNs announced over SSDP -",
                      c_maxSsdpResources, "are known already");
            }
            return;
        }
        it = m_resources.emplace(usn, std::vector<Location>()).first;
    }
    std::vector<Location> &locations = it->second;
    // A USN raises the count once, when it gains its first SSDP flag. Later SSDP reports of the
    // same USN leave the count alone.
    if (kind == Ssdp && !reportedBySsdp(locations)) {
        ++m_ssdpResources;
    }
    for (Location &entry : locations) {
        if (matches(entry, location)) {
            entry.discoveryTypes |= kind;
            return;
        }
    }
    locations.push_back(Location{location, kind});
    // Only a USN's first location is announced. Further ones wait silently as fallbacks behind the
    // current one.
    if (locations.size() == 1) {
        resourceAppeared.send(usn, location);
    }
}

void ResourceManager::onResourceDisappeared(const String &usn, const String &location, DiscoveryType kind)
{
    auto it = m_resources.find(usn);
    if (it == m_resources.end()) {
        return;
    }
    std::vector<Location> &locations = it->second;
    // Copied before the filtering below, because the front entry may move or vanish.
    const String oldLocation = locations.front().location;
    const bool wasReportedBySsdp = reportedBySsdp(locations);
    std::vector<Location> kept;
    for (Location &entry : locations) {
        if (matches(entry, location)) {
            entry.discoveryTypes &= ~kind;
            // A broker withdrawal drops the matching entry even if SSDP still reports it. SSDP
            // drops an entry only when no flag is left. For example, SSDP withdrawing {a, 3} keeps
            // {a, 2}: the current location is unchanged, so no signal is sent.
            if (kind == SonaveraDiscovery || entry.discoveryTypes == 0) {
                continue;
            }
        }
        kept.push_back(std::move(entry));
    }
    locations.swap(kept);
    // Short-circuit: the count is decremented only when the USN lost its last SSDP flag. Reaching
    // zero re-arms the bound warning.
    if (wasReportedBySsdp && !reportedBySsdp(locations) && --m_ssdpResources == 0) {
        m_warnedOfSsdpBound = false;
    }
    const String newLocation = locations.empty() ? String() : locations.front().location;
    // newLocation is read before the erase, because erasing invalidates the locations reference.
    if (locations.empty()) {
        m_resources.erase(it);
    }
    // Example: with [a, b] and a withdrawn, slots see a disappear and then b appear. If b is
    // withdrawn instead, a stays current and nothing is sent.
    if (oldLocation != newLocation) {
        resourceDisappeared.send(usn, oldLocation);
        if (!newLocation.empty()) {
            resourceAppeared.send(usn, newLocation);
        }
    }
}

} // namespace Upnp
} // namespace Morvex
