#pragma once

// The household's brokers of UPnP devices: one discovery broker per device type of 1..4, each on
// its type's endpoint base, for records of the kind "upnp-device" (valid when from_json reads
// them), with the validity of 60 s.
//
// Loading this library registers an extension with the router (from a static initialiser): every
// start of the process's router (Messaging::startRouter()) logs "registering UPnP-broker with
// WAMP-router", and the first one creates the process-wide Upnp::Broker, which lives until the
// process exits. A program that starts the router and uses nothing else of this library must
// still load it (link it with --no-as-needed). Main-loop thread only.

#include <sonaveradiscovery/Broker.h>

#include <sonaveramessaging/Router.h>

namespace Morvex
{
namespace Upnp
{

class Broker
{
public:
    explicit Broker(Messaging::Router &router);
    Broker(const Broker &) = delete;
    Broker &operator=(const Broker &) = delete;

private:
    Discovery::Broker m_mediaRenderer;
    Discovery::Broker m_mediaServer;
    Discovery::Broker m_configDevice;
    Discovery::Broker m_sonaveraDevice;
};

// The result of the registration made when the library was loaded.
extern const bool s_upnpBrokerRegistered;

} // namespace Upnp
} // namespace Morvex
