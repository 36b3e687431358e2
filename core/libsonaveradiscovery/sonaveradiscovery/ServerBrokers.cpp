/*
 * Registers two router extensions while the library loads; each builds one function-local static
 * Broker for its kind on its first run.
 */
#include <sonaveradiscovery/ServerBrokers.h>

#include <sonaveradiscovery/BasePath.h>
#include <sonaveradiscovery/Broker.h>
#include <sonaveradiscovery/TimeServerInfo.h>
#include <sonaveradiscovery/UpdatesServerInfo.h>

#include <sonaveracpp/Tracer.h>

namespace Morvex
{
namespace Discovery
{

using Tools::trace;
using Tools::Tracer;

void registerTimeServerBroker(Messaging::Router &router)
{
    trace(Tracer::Notice, "registering time-server-broker with WAMP-router");
    // The static is constructed on the first call only. Later calls just log, so a later router
    // start gets no new broker.
    static Broker s_broker(Tools::Reify<TimeServerInfo>(), router, BasePath::TimeServer);
}

void registerUpdatesServerBroker(Messaging::Router &router)
{
    trace(Tracer::Notice, "registering updates-server-broker with WAMP-router");
    static Broker s_broker(Tools::Reify<UpdatesServerInfo>(), router, BasePath::UpdatesServer);
}

// These namespace-scope initialisers run when the library is loaded, and each keeps what
// registerExtension returned.
const bool s_timeServerRegistered = Messaging::Router::registerExtension(&registerTimeServerBroker);
const bool s_updatesServerRegistered = Messaging::Router::registerExtension(&registerUpdatesServerBroker);

} // namespace Discovery
} // namespace Morvex
