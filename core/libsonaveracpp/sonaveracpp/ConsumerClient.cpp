/*
 * Shows the hardware daemon one consumer's bus service. DbusServiceWatcher follows the consumer's
 * bus name. Proxy creation and destruction are reported through the appeared and vanished
 * callbacks. Each change of the "resource-request-state" property is forwarded to the request
 * callback. The ResourceConsumer decisions are sent as asynchronous bus calls whose success is
 * ignored and whose failure is only logged.
 */
#include <sonaveracpp/ConsumerClient.h>

#include <sonaveracpp/Tracer.h>

#include <utility>

namespace Morvex
{
namespace HW
{

using Tools::NoSpace;
using Tools::String;
using Tools::trace;
using Tools::Tracer;

namespace
{

// Builds the error handler used by every bus call below. It captures the pointer to text, so text
// must outlive the call; here it is always a string literal.
std::function<void(const GError &)> warnOnError(const char *text)
{
    return [text](const GError &e) { trace(Tracer::Warning, text, e.message ? e.message : ""); };
}

} // namespace

ConsumerClient::ConsumerClient(Resource::Consumer consumer, ConsumerCallback appeared, ConsumerCallback vanished,
                               RequestCallback requestChanged)
    : DbusServiceWatcher(getConsumerBusName(consumer), getConsumerObjectPath(consumer)), m_consumer(consumer),
      m_appeared(std::move(appeared)), m_vanished(std::move(vanished)), m_requestChanged(std::move(requestChanged))
{
    // The connection is kept in m_propertyConnections, so the property slot, which captures this,
    // lives exactly as long as the list holds it.
    m_propertyConnections.push_back(onPropertyChanged<ResourceRequest>(
        "resource-request-state", [this](const ResourceRequest &request) { onResourceRequestChange(request); }, true));
}

ConsumerClient::~ConsumerClient()
{
    // Unlinks the property slot at the start of destruction, before any member or base that the
    // slot could reach is torn down.
    m_propertyConnections.clear();
}

void ConsumerClient::afterProxyHasBeenCreated()
{
    m_appeared(m_consumer);
}

void ConsumerClient::beforeProxyIsDestroyed()
{
    m_vanished(m_consumer);
}

void ConsumerClient::onResourceRequestChange(const ResourceRequest &request)
{
    // The callback may destroy this client: the log line takes copies.
    const String consumer = getStringFromValue(m_consumer);
    const ResourceRequest copy = request;
    m_requestChanged(m_consumer, request);
    trace(Tracer::Info, NoSpace, "ConsumerClient ", consumer, ": resource request state changed to ",
          ResourceRequest::getStateString(copy.state));
}

void ConsumerClient::grantResources()
{
    trace(Tracer::Info, "ConsumerClient: granting resources to", getStringFromValue(m_consumer));
    // The success callback is empty. A failed grant is logged, and nothing tells the arbitration
    // that it failed.
    invokeMethod<GrantResources>(std::function<void()>(), warnOnError("ConsumerClient: granting resources failed:"));
}

void ConsumerClient::denyResources()
{
    trace(Tracer::Info, "ConsumerClient: denying resources to", getStringFromValue(m_consumer));
    invokeMethod<DenyResources>(std::function<void()>(), warnOnError("ConsumerClient: denying resources failed:"));
}

void ConsumerClient::revokeResources()
{
    trace(Tracer::Info, "ConsumerClient: revoking resources from", getStringFromValue(m_consumer));
    invokeMethod<RevokeResources>(std::function<void()>(), warnOnError("ConsumerClient: revoking resources failed:"));
}

void ConsumerClient::consumerChanged(Resource::Consumer owner)
{
    trace(Tracer::Info, "ConsumerClient: resource owner changed:", getStringFromValue(owner));
    // The enum goes through int to guint because the bus argument is an unsigned 32-bit value
    // carrying the consumer's enum number.
    invokeMethod<ConsumerChanged>(static_cast<guint>(static_cast<int>(owner)), std::function<void()>(),
                                  warnOnError("ConsumerClient: calling consumer changed failed:"));
}

} // namespace HW
} // namespace Morvex
