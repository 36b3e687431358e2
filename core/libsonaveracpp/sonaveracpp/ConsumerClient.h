#pragma once

#include <sonaveracpp/Connection.h>
#include <sonaveracpp/ConsumerIncludes.h>
#include <sonaveracpp/DbusMethodInvoker.h>
#include <sonaveracpp/DbusServiceWatcher.h>
#include <sonaveracpp/HardwareEnums.h>
#include <sonaveracpp/dbus/DbusProxyConfigs.h>

#include <functional>
#include <list>

namespace Morvex
{
namespace Tools
{

// ResourceRequestState reads as a variant of type (uu): (state, delay).
template <> struct DbusPropertyConverter<ResourceRequest> {
    static ResourceRequest neutral() { return ResourceRequest(); }
    static ResourceRequest fromGValue(const GValue &value)
    {
        ResourceRequest request;
        if (!G_VALUE_HOLDS_VARIANT(&value)) {
            return request;
        }
        GVariant *variant = g_value_get_variant(&value);
        if (variant != nullptr && g_variant_is_of_type(variant, G_VARIANT_TYPE("(uu)"))) {
            guint32 state = 0;
            guint32 delay = 0;
            g_variant_get(variant, "(uu)", &state, &delay);
            request.state = static_cast<ResourceRequest::State>(state);
            request.delay = delay;
        }
        return request;
    }
};

} // namespace Tools

namespace HW
{

// The hardware daemon's view of one playback program's consumer service: follows the consumer's
// bus name, reports the request state it publishes and sends it the arbitration's decisions. It
// decides nothing. Watching starts with startWatching(). Main loop only.
class ConsumerClient : public Tools::DbusServiceWatcher<Tools::SonaveraConsumerDbusProxyConfig, _SonaveraConsumerDbus>,
                       public ResourceConsumer
{
public:
    SONAVERACPP_DBUS_METHOD(GrantResources, sonavera_consumer_dbus, grant_resources);
    SONAVERACPP_DBUS_METHOD(RevokeResources, sonavera_consumer_dbus, revoke_resources);
    SONAVERACPP_DBUS_METHOD(DenyResources, sonavera_consumer_dbus, deny_resources);
    SONAVERACPP_DBUS_METHOD(ConsumerChanged, sonavera_consumer_dbus, consumer_changed);

    using ConsumerCallback = std::function<void(Resource::Consumer)>;
    using RequestCallback = std::function<void(Resource::Consumer, const ResourceRequest &)>;

    // All three callbacks are required. std::out_of_range for a consumer without a string form.
    ConsumerClient(Resource::Consumer consumer, ConsumerCallback appeared, ConsumerCallback vanished,
                   RequestCallback requestChanged);
    ~ConsumerClient() override;

    Resource::Consumer getConsumer() const { return m_consumer; }

    void grantResources() override;
    void revokeResources() override;
    void denyResources() override;
    void consumerChanged(Resource::Consumer owner) override;

    void onResourceRequestChange(const ResourceRequest &request);

protected:
    void afterProxyHasBeenCreated() override;
    void beforeProxyIsDestroyed() override;

private:
    Resource::Consumer m_consumer;
    ConsumerCallback m_appeared;
    ConsumerCallback m_vanished;
    RequestCallback m_requestChanged;
    std::list<Tools::Connection> m_propertyConnections;
};

} // namespace HW
} // namespace Morvex
