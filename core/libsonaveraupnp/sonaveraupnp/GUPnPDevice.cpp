/*
 * Builds a hosted UPnP root device from its description file and switches its availability both on
 * SSDP and with the household's brokers. The constructor borrows or creates a context, reads the
 * description, creates the root device and, when asked, schedules a start-up job that calls
 * setAvailability(true). setAvailability flips GUPnP's availability unless the marker file exists,
 * then passes on to announceToBrokers, which builds an UpnpDeviceInfo record from the description
 * and hands it to a Publisher made on first use; m_announced remembers whether the brokers hold
 * the record. The destructor withdraws from the brokers before the members go.
 */
#include <sonaveraupnp/GUPnPDevice.h>

#include <sonaveraupnp/DeviceType.h>
#include <sonaveraupnp/GUPnPService.h>
#include <sonaveraupnp/Publisher.h>
#include <sonaveraupnp/UpnpDeviceInfo.h>

#include <sonaveracpp/Tracer.h>

#include <sonavera/tools/tools_upnp_context.h>

#include <glib/gstdio.h>

#include <stdexcept>

namespace Morvex
{
namespace Upnp
{

using Tools::String;
using Tools::trace;
using Tools::Tracer;

namespace
{

// Copies a GLib string the caller owns and frees it, so getters that return new strings leak
// nothing.
String take(char *text)
{
    String result(text);
    g_free(text);
    return result;
}

::GUPnPDeviceInfo *infoOf(DlnaRootDevice *device)
{
    return GUPNP_DEVICE_INFO(device);
}

} // namespace

GUPnPDevice::GUPnPDevice(const String &udn, const String &descriptionPath, const String &descriptionDir,
                         bool availableAtStart, bool serialFromSystemId, GUPnPContext *context)
{
    Tools::CPointer<GUPnPContext> ownContext;
    if (context) {
        ownContext = Tools::CPointer<GUPnPContext>::fromBorrowed(context);
    } else {
        GError *error = nullptr;
        ownContext = Tools::CPointer<GUPnPContext>(tools_upnp_context_new(nullptr, &error));
        if (!ownContext) {
            Tracer::handleError("GUPnPDevice:", error);
            // Returning early leaves m_rootDevice empty, the state every other method checks
            // first.
            return;
        }
    }
    DlnaDeviceDescription *description =
        dlna_device_description_new(descriptionPath.c_str(), udn.c_str(), serialFromSystemId, nullptr);
    if (!description) {
        trace(Tracer::Warning, "GUPnPDevice: cannot read the device description", descriptionPath);
        return;
    }
    m_rootDevice =
        Tools::CPointer<DlnaRootDevice>(dlna_root_device_new(ownContext.get(), description, descriptionDir.c_str()));
    // The local reference to the description is released whether or not the root device was made.
    g_object_unref(description);
    if (availableAtStart && m_rootDevice) {
        // The job runs later from the main loop, so services can be added and handlers registered
        // before the first announcement.
        m_startJob = [this] {
            // Nobody above the idle callback could handle a device type outside the table.
            try {
                setAvailability(true);
            } catch (const std::invalid_argument &error) {
                trace(Tracer::Error, "GUPnPDevice: device", this->udn(), "not announced -", error.what());
            }
        };
    }
}

GUPnPDevice::~GUPnPDevice()
{
    // The destructor must not throw, and an unknown device type in the description throws from
    // getDeviceTypeForString.
    try {
        announceToBrokers(false);
    } catch (const std::exception &error) {
        trace(Tracer::Error, "GUPnPDevice: withdrawing", udn(), "failed -", error.what());
    }
    // The start-up job, the publisher (which withdraws what is left), the services and the root
    // device go with the members, in this order. SSDP is left available: GSSDP sends a bye-bye for
    // each resource at once when the root device's resource group goes while available, whereas
    // switching it off first only queues the bye-byes for the main loop, and the group drops them
    // as it goes.
}

void GUPnPDevice::setAvailability(bool available)
{
    if (!m_rootDevice) {
        return;
    }
    ::GUPnPRootDevice *root = GUPNP_ROOT_DEVICE(m_rootDevice.get());
    // Only a real change touches GUPnP; the marker check uses lstat, so a dangling symbolic link
    // also counts as present.
    if (bool(gupnp_root_device_get_available(root)) != available) {
        GStatBuf buffer;
        if (g_lstat(c_ssdpDisabledMarker, &buffer) != 0) {
            gupnp_root_device_set_available(root, available);
        }
    }
    // Called even when SSDP did not change, because the broker side keeps its own state in
    // m_announced.
    announceToBrokers(available);
}

void GUPnPDevice::announceToBrokers(bool available)
{
    // Unchanged state sends nothing, so a withdrawal when nothing was announced is skipped too.
    if (!m_rootDevice || available == m_announced) {
        return;
    }
    ::GUPnPDeviceInfo *info = infoOf(m_rootDevice.get());
    // Throws std::invalid_argument before anything is sent, leaving m_announced as it was.
    const DeviceType type = getDeviceTypeForString(gupnp_device_info_get_device_type(info), false);
    if (!m_publisher) {
        m_publisher = std::make_unique<Publisher>(type);
    }
    UpnpDeviceInfo record;
    record.udn = gupnp_device_info_get_udn(info);
    record.type = type;
    record.location = gupnp_device_info_get_location(info);
    record.description = take(gupnp_device_info_get_model_description(info));
    const String friendlyName = take(gupnp_device_info_get_friendly_name(info));
    const String modelName = take(gupnp_device_info_get_model_name(info));
    record.name = friendlyName;
    // Example: friendly name "Kitchen" with model name "M1" gives "Kitchen (M1)"; a device
    // described as "Virtual Media Player", or one without a model name, keeps the bare friendly
    // name.
    if (record.description != "Virtual Media Player" && !modelName.empty()) {
        record.name += " (" + modelName + ")";
    }
    const bool accepted = available ? m_publisher->addDevice(record) : m_publisher->removeDevice(record);
    // A record the publisher refused is not held by the brokers.
    m_announced = available && accepted;
}

bool GUPnPDevice::isAvailable() const
{
    if (!m_rootDevice) {
        return false;
    }
    // Either side counts: a device kept off SSDP by the marker still reads as available while
    // announced.
    return m_announced || gupnp_root_device_get_available(GUPNP_ROOT_DEVICE(m_rootDevice.get()));
}

void GUPnPDevice::addService(GUPnPService *service)
{
    // The shared_ptr takes ownership of the raw pointer; the list keeps services in the order they
    // were added.
    m_services.push_back(std::shared_ptr<GUPnPService>(service));
}

DlnaDeviceDescription *GUPnPDevice::getRootDeviceDescription() const
{
    return m_rootDevice ? dlna_root_device_get_description(m_rootDevice.get()) : nullptr;
}

GUPnPContext *GUPnPDevice::getContext() const
{
    return m_rootDevice ? gupnp_device_info_get_context(infoOf(m_rootDevice.get())) : nullptr;
}

String GUPnPDevice::getHostIp() const
{
    GUPnPContext *context = getContext();
    return context ? String(gssdp_client_get_host_ip(GSSDP_CLIENT(context))) : String();
}

String GUPnPDevice::getInterface() const
{
    GUPnPContext *context = getContext();
    return context ? String(gssdp_client_get_interface(GSSDP_CLIENT(context))) : String();
}

String GUPnPDevice::getLocation() const
{
    return m_rootDevice ? String(gupnp_device_info_get_location(infoOf(m_rootDevice.get()))) : String();
}

String GUPnPDevice::udn() const
{
    return m_rootDevice ? String(gupnp_device_info_get_udn(infoOf(m_rootDevice.get()))) : String();
}

} // namespace Upnp
} // namespace Morvex
