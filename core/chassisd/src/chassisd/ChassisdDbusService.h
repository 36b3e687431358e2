#pragma once

// The hardware daemon's face on the system bus: owns com.sonavera.chassisd, passes the methods of
// its interface to the device handler, forwards the handler's input signals, and mirrors the data
// model's properties into the exported object. Main loop only.

#include "PropertyValue.h"

#include <sonaveracpp/Connection.h>
#include <sonaveracpp/DbusService.h>
#include <sonaveracpp/HardwareEnums.h>
#include <sonaveracpp/String.h>
#include <sonaveracpp/dbus/chassisd/SonaveraChassisdDbus.h>

#include <gio/gio.h>

#include <functional>
#include <vector>

namespace Morvex
{
namespace HW
{

class HardwareHandler;

class ChassisdDbusService : public Tools::DbusService
{
public:
    static constexpr const char *c_busName = "com.sonavera.chassisd";
    static constexpr const char *c_objectPath = "/com/sonavera/chassisd";

    using HandleNewConsumerCb = std::function<void(Resource::Consumer consumer, bool owner)>;
    // Makes a value readable in the log.
    using Prettifier = Tools::String (*)(const Json &);

    // Claims the bus name at once; onRegisterConsumer must not be empty.
    ChassisdDbusService(HardwareHandler &handler, HandleNewConsumerCb onRegisterConsumer);
    ~ChassisdDbusService();

    void sendButtonStateChanged(Button button, ButtonState state);
    void sendEncoderChanged(int delta);
    void sendInputAudioDetectStateChanged(AudioInputSource source, InputSignalState state);
    void sendRequestLineIn();

    // Writes one value into the exported object; PropertiesChanged follows from idle when it differs.
    void setProperty(const Tools::String &name, GType type, const Json &value, Prettifier prettifier);

    // Answers a call from a property status (consumes the invocation).
    static void finishRequest(GDBusMethodInvocation *invocation, const Tools::String &name, PropertyStatus status);

    static gboolean handleGetMcuFirmwareVersion(SonaveraChassisdDbus *skeleton, GDBusMethodInvocation *invocation,
                                                ChassisdDbusService *service);
    static gboolean handleGetComponentFirmwareVersion(SonaveraChassisdDbus *skeleton, GDBusMethodInvocation *invocation,
                                                      guint component, ChassisdDbusService *service);
    static gboolean handleAdjustVolume(SonaveraChassisdDbus *skeleton, GDBusMethodInvocation *invocation, gint delta,
                                       ChassisdDbusService *service);
    static gboolean handleSetHiddenVolumeDelta(SonaveraChassisdDbus *skeleton, GDBusMethodInvocation *invocation,
                                               gdouble delta, ChassisdDbusService *service);
    static gboolean handleSetStandbyForTesting(SonaveraChassisdDbus *skeleton, GDBusMethodInvocation *invocation,
                                               gboolean standby, ChassisdDbusService *service);
    static gboolean handleInvokeButtonEvent(SonaveraChassisdDbus *skeleton, GDBusMethodInvocation *invocation,
                                            guint buttonId, guint buttonEvent, ChassisdDbusService *service);
    static gboolean handleInvokeEncoderEvent(SonaveraChassisdDbus *skeleton, GDBusMethodInvocation *invocation,
                                             gint delta, ChassisdDbusService *service);
    static gboolean handleRegisterConsumer(SonaveraChassisdDbus *skeleton, GDBusMethodInvocation *invocation,
                                           guint consumer, guint type, gboolean owner, ChassisdDbusService *service);
    static gboolean handleSetProperty(SonaveraChassisdDbus *skeleton, GDBusMethodInvocation *invocation,
                                      const gchar *name, const gchar *jsonValue, ChassisdDbusService *service);
    static gboolean handleEmitEvent(SonaveraChassisdDbus *skeleton, GDBusMethodInvocation *invocation,
                                    const gchar *name, const gchar *jsonEvent, ChassisdDbusService *service);
    static gboolean handleEnterSuspend(SonaveraChassisdDbus *skeleton, GDBusMethodInvocation *invocation,
                                       ChassisdDbusService *service);

private:
    SonaveraChassisdDbus *skeleton() const;
    void connectMethodHandlers();
    void mirrorProperties();

    HardwareHandler &m_handler;
    HandleNewConsumerCb m_onRegisterConsumer;
    std::vector<Tools::Connection> m_connections;
};

} // namespace HW
} // namespace Morvex
