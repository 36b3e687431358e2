#pragma once

// Hosts one UPnP root device on this player: the root device is built from a device description
// file through the platform library's description and root-device classes (which also serve the
// device icons), the device owns the services hosted on it, and its availability is switched on
// two roads at once: SSDP, through GUPnP's root-device availability, and the household's brokers,
// through a Upnp::Publisher of the device's type (made at the first announcement, kept for the
// device's life). While the marker file /etc/sonavera/ssdp_disabled exists (any kind of entry)
// the SSDP side is left as it is and only the broker side follows.
//
// A device whose network context or root device could not be made has no root device: every
// operation is then a no-op and every accessor gives its neutral value.
//
// Main-loop thread only. The start-up announcement runs from the main loop's next idle cycle
// after construction; destroying the device before it ran cancels it.

#include <sonaveracpp/CPointer.h>
#include <sonaveracpp/MainThreadJob.h>
#include <sonaveracpp/String.h>

#include <sonavera/dlna/dlna_device_description.h>
#include <sonavera/dlna/dlna_root_device.h>

#include <libgupnp/gupnp.h>

#include <list>
#include <memory>

namespace Morvex
{
namespace Upnp
{

class GUPnPService;
class Publisher;

class GUPnPDevice : private Tools::Uncopyable
{
public:
    // The marker that keeps the device off SSDP.
    static constexpr const char *c_ssdpDisabledMarker = "/etc/sonavera/ssdp_disabled";

    // descriptionDir holds the service description files. Without a context the device makes
    // its own (any interface, any port); a given one is referenced by the root device.
    GUPnPDevice(const Tools::String &udn, const Tools::String &descriptionPath, const Tools::String &descriptionDir,
                bool availableAtStart, bool serialFromSystemId, GUPnPContext *context = nullptr);
    // Withdraws the device from the brokers, then releases the publisher, the services (in the
    // order they were added) and the root device, whose going says bye-bye over SSDP.
    virtual ~GUPnPDevice();

    // Switches SSDP (unless the marker exists) and the broker side. The broker side is told only
    // of changes; a device type outside the table throws std::invalid_argument (logged) after the
    // SSDP side was switched, and nothing is announced.
    void setAvailability(bool available);
    // False without a root device; true while the brokers hold the device's record; otherwise
    // GUPnP's availability.
    bool isAvailable() const;

    // Takes ownership of a service built on this device.
    void addService(GUPnPService *service);

    DlnaRootDevice *getRootDevice() const { return m_rootDevice.get(); }
    DlnaDeviceDescription *getRootDeviceDescription() const;
    GUPnPContext *getContext() const;
    // The host address and interface name of the context's SSDP client.
    Tools::String getHostIp() const;
    Tools::String getInterface() const;
    // The URL of the device description.
    Tools::String getLocation() const;
    Tools::String udn() const;

private:
    // The broker side of setAvailability.
    void announceToBrokers(bool available);

    Tools::CPointer<DlnaRootDevice> m_rootDevice;
    std::list<std::shared_ptr<GUPnPService>> m_services;
    std::unique_ptr<Publisher> m_publisher;
    Tools::MainThreadJob m_startJob{G_PRIORITY_DEFAULT};
    // Whether the brokers hold the device's record: the last announcement they accepted.
    bool m_announced = false;
};

} // namespace Upnp
} // namespace Morvex
