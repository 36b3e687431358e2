#pragma once

// Finds the UPnP root devices of one type on two roads at once and merges what they report per
// USN: SSDP, through a GSSDP resource browser on the type's URN, and the household's discovery
// brokers, through a Upnp::Subscriber of the same type. Users learn through two signals when a USN
// gains a current location (resourceAppeared) and when it loses it (resourceDisappeared).
//
// Each USN keeps its locations in the order they were first reported, each with the roads that
// report it; the first is the current location. A road's report of a location already known adds
// the road silently. A withdrawal by the broker drops the broker's location at once (even while
// SSDP still reports it); an SSDP withdrawal, which names no location, takes SSDP off every
// location of the USN and drops those no road reports any more. When the current location goes
// and another remains, users see the old one disappear and the next one appear, in this order;
// losing a location that is not the current one is silent.
//
// What SSDP may add is bounded, as any device on the network may announce: at most
// c_maxSsdpResources USNs that SSDP reports are kept, and SSDP's report of a further USN is
// ignored (one warning, again only after SSDP's USNs have all gone). USNs already known, from
// either road, are renewed and withdrawn as before. The broker road has its own bound in the
// subscriber (Discovery::c_maxDiscoverables per type), so a flood of announcements never hides
// the household's own devices.
//
// With AnyRootDevice the browser looks for "upnp:rootdevice", so SSDP reports USNs ending in
// "::upnp:rootdevice" while broker records carry the USN of their own type: a device seen on both
// roads is then reported under two USNs.
//
// Main-loop thread only: the browser reports on the main context its client was made on (the
// default one), the subscriber on the main loop. Slots run synchronously inside the entry points,
// after the table has been brought up to date; a slot may read the manager but must not destroy
// it. Destroying the manager reports nothing.

#include <sonaveraupnp/DeviceType.h>
#include <sonaveraupnp/Subscriber.h>
#include <sonaveraupnp/UpnpDeviceInfo.h>

#include <sonaveracpp/CPointer.h>
#include <sonaveracpp/Connection.h>
#include <sonaveracpp/GObjectSignalConnection.h>
#include <sonaveracpp/Signal.h>
#include <sonaveracpp/String.h>

#include <libgssdp/gssdp.h>

#include <cstddef>
#include <map>
#include <vector>

namespace Morvex
{
namespace Upnp
{

// The roads, as bit flags.
enum DiscoveryType : int {
    Ssdp = 1,
    SonaveraDiscovery = 2,
};

// One place where a USN is reachable.
struct Location {
    // URL of the device description; may be empty.
    Tools::String location;
    // The roads that currently report it; never 0 while the entry exists.
    int discoveryTypes = 0;
};

class ResourceManager
{
public:
    Tools::Signal<void(const Tools::String &usn, const Tools::String &location)> resourceAppeared;
    Tools::Signal<void(const Tools::String &usn, const Tools::String &location)> resourceDisappeared;

    // The most USNs reported by SSDP that are kept at once.
    static constexpr std::size_t c_maxSsdpResources = 256;

    // Starts both roads. Without a client the manager makes its own (default main context, any
    // interface); when that fails it logs a warning and follows the brokers alone. A type outside
    // 0..4 throws std::out_of_range.
    ResourceManager(DeviceType type, GSSDPClient *client);
    ResourceManager(const ResourceManager &) = delete;
    ResourceManager &operator=(const ResourceManager &) = delete;
    ~ResourceManager();

    // The devices the brokers report now (those seen only over SSDP are not included), in the
    // subscriber's order.
    std::vector<UpnpDeviceInfo> getAllResources() const;

    // The roads' entry points. An SSDP report without any location is ignored.
    void onResourceAppearedViaSsdp(const char *usn, const GList *locations);
    void onResourceDisappearedViaSsdp(const char *usn);
    void onResourceAppearedViaSonaveraDiscovery(const UpnpDeviceInfo &info);
    void onResourceDisappearedViaSonaveraDiscovery(const UpnpDeviceInfo &info);

private:
    void onResourceAppeared(const Tools::String &usn, const Tools::String &location, DiscoveryType kind);
    void onResourceDisappeared(const Tools::String &usn, const Tools::String &location, DiscoveryType kind);

    // Only set when the manager made the client itself; it outlives the browser.
    Tools::CPointer<GSSDPClient> m_ownClient;
    Tools::CPointer<GSSDPResourceBrowser> m_browser;
    Subscriber m_subscriber;
    Tools::Connection m_deviceAppearedConnection;
    Tools::Connection m_deviceDisappearedConnection;
    Tools::GObjectSignalConnection<void(const char *, void *)> m_resourceAvailableConnection;
    Tools::GObjectSignalConnection<void(const char *)> m_resourceUnavailableConnection;
    std::map<Tools::String, std::vector<Location>> m_resources;
    // How many USNs of the table have a location that SSDP reports.
    std::size_t m_ssdpResources = 0;
    bool m_warnedOfSsdpBound = false;
};

} // namespace Upnp
} // namespace Morvex
