#pragma once

#include <sonaveracpp/CPointer.h>
#include <sonaveracpp/ConsumerIncludes.h>
#include <sonaveracpp/DbusService.h>
#include <sonaveracpp/HardwareEnums.h>
#include <sonaveracpp/Signal.h>
#include <sonaveracpp/String.h>
#include <sonaveracpp/dbus/chassisd/SonaveraConsumerDbus.h>

#include <gio/gio.h>

#include <cstdint>
#include <memory>

namespace Morvex
{
namespace HW
{

// A playback program's half of the audio-resource arbitration: publishes the program's wish as
// the ResourceRequestState of com.sonavera.consumer under "com.sonavera.consumer.<consumer>", and
// hands the hardware daemon's decisions (grant, revoke, deny, owner change) to its owner as
// signals. Only the current owner of the hardware daemon's bus name may make those decisions;
// anyone else is answered with AccessDenied. Main loop only.
class ConsumerService
{
public:
    // Who may grant, revoke, deny and report owner changes.
    static constexpr const char *c_arbiterBusName = "com.sonavera.chassisd";

    // Claims the bus name at once; std::out_of_range for a consumer without a string form.
    explicit ConsumerService(Resource::Consumer consumer);
    ConsumerService(const ConsumerService &) = delete;
    ConsumerService &operator=(const ConsumerService &) = delete;
    ~ConsumerService();

    // Publish (1, 0), (0, 0), (2, 0) and (3, delay).
    void requestResources();
    void releaseResources();
    void keepResources();
    void abandonResources(uint32_t delay);

    void setResourceRequestState(ResourceRequest::State state, uint32_t delay);
    // Released before the first change.
    ResourceRequest::State getResourceRequestState() const;

    Resource::Consumer getConsumer() const { return m_consumer; }

    static gboolean handleGrantResources(SonaveraConsumerDbus *skeleton, GDBusMethodInvocation *invocation,
                                         ConsumerService *service);
    static gboolean handleRevokeResources(SonaveraConsumerDbus *skeleton, GDBusMethodInvocation *invocation,
                                          ConsumerService *service);
    static gboolean handleDenyResources(SonaveraConsumerDbus *skeleton, GDBusMethodInvocation *invocation,
                                        ConsumerService *service);
    static gboolean handleConsumerChanged(SonaveraConsumerDbus *skeleton, GDBusMethodInvocation *invocation,
                                          guint consumer, ConsumerService *service);

private:
    enum class Call { Grant, Revoke, Deny, ConsumerChanged };
    struct CallerCheck;

    SonaveraConsumerDbus *skeleton() const;
    void connectHandlers();
    // Asks the bus who owns the arbiter's name and handles the call only when it is the caller.
    void checkCallerAndHandle(Call call, GDBusMethodInvocation *invocation, guint consumer) noexcept;
    static void onArbiterOwner(GObject *source, GAsyncResult *result, gpointer data);
    void handle(Call call, GDBusMethodInvocation *invocation, guint consumer);

    Tools::DbusService m_service;

public:
    Tools::Signal<void()> granted;
    Tools::Signal<void()> revoked;
    Tools::Signal<void()> denied;
    // Carries the new owner of the resource.
    Tools::Signal<void(Resource::Consumer)> consumerChanged;

private:
    Resource::Consumer m_consumer;
    Tools::String m_consumerName;
    // Cancelled on destruction: caller checks still waiting for the bus then refuse their call.
    Tools::CPointer<GCancellable> m_cancellable;
    // Expires with the service; tells a handler whether a slot destroyed it.
    std::shared_ptr<char> m_alive = std::make_shared<char>(0);
};

} // namespace HW
} // namespace Morvex
