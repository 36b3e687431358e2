#pragma once

// Configuration types that tie DbusServiceWatcher to the generated bindings of the system's
// services.

#include <sonaveracpp/DbusProxyAsync.h>
#include <sonaveracpp/dbus/chassisd/SonaveraChassisdDbus.h>
#include <sonaveracpp/dbus/chassisd/SonaveraConsumerDbus.h>
#include <sonaveracpp/dbus/sonaveradsp/SonaveraDspChainDbus.h>

namespace Morvex
{
namespace Tools
{

SONAVERACPP_DBUS_PROXY_CONFIG(SonaveraChassisdDbusProxyConfig, sonavera_chassisd_dbus);
SONAVERACPP_DBUS_PROXY_CONFIG(SonaveraConsumerDbusProxyConfig, sonavera_consumer_dbus);
SONAVERACPP_DBUS_PROXY_CONFIG(SonaveraDspChainProxyConfig, sonavera_dsp_chain_dbus);

} // namespace Tools
} // namespace Morvex
