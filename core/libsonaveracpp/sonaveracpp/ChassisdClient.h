#pragma once

#include <sonaveracpp/ChassisdProperties.h>
#include <sonaveracpp/Connection.h>
#include <sonaveracpp/DbusMethodInvoker.h>
#include <sonaveracpp/DbusServiceWatcher.h>
#include <sonaveracpp/EnumStrings.h>
#include <sonaveracpp/HardwareEnums.h>
#include <sonaveracpp/InitializingSignal.h>
#include <sonaveracpp/NumericProperty.h>
#include <sonaveracpp/String.h>
#include <sonaveracpp/ThreeBandEqualizerValues.h>
#include <sonaveracpp/dbus/DbusProxyConfigs.h>

#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

namespace Morvex
{

namespace Detail
{

// The JSON text and the readable description a setting value travels and is logged with.
struct ChassisdPropertyTexts {
    Tools::String json;
    Tools::String description;
};

const Tools::String &chassisdInvalidDescription();

template <typename T, typename Tag, typename Range>
ChassisdPropertyTexts describeChassisdProperty(const HW::NumericProperty<T, Tag, Range> &value)
{
    if constexpr (std::is_signed_v<T>) {
        return {std::to_string(static_cast<long long>(value.getValue())), ""};
    } else {
        return {std::to_string(static_cast<unsigned long long>(value.getValue())), ""};
    }
}

template <typename E, std::enable_if_t<std::is_enum_v<E>, int> = 0>
ChassisdPropertyTexts describeChassisdProperty(E value)
{
    const auto number = static_cast<std::underlying_type_t<E>>(value);
    Tools::String json = std::to_string(static_cast<long long>(number));
    if constexpr (HW::IsBoolEnum<E>::value) {
        return {json, HW::getBoolEnumString(number == 1)};
    } else {
        const auto &strings = getEnumStrings(Tools::Reify<E>());
        auto found = strings.find(value);
        return {json, found != strings.end() ? found->second : chassisdInvalidDescription()};
    }
}

inline ChassisdPropertyTexts describeChassisdProperty(const HW::ThreeBandEqualizerValues &value)
{
    return {nlohmann::json(value).dump(), ""};
}

} // namespace Detail

// The process-wide client of the hardware daemon's service com.sonavera.chassisd. Operations are
// asynchronous and return nothing: results and errors come back through callbacks on the main
// loop. While the daemon is not on the bus, calls are not sent and call neither callback (the
// invoker logs a warning), and property reads give neutral values. Main loop only; only get() is
// safe against concurrent first calls.
class ChassisdClient : public Tools::DbusServiceWatcher<Tools::SonaveraChassisdDbusProxyConfig, _SonaveraChassisdDbus>
{
public:
    SONAVERACPP_DBUS_METHOD(AdjustVolume, sonavera_chassisd_dbus, adjust_volume);
    SONAVERACPP_DBUS_METHOD(EmitEvent, sonavera_chassisd_dbus, emit_event);
    SONAVERACPP_DBUS_METHOD(EnterSuspend, sonavera_chassisd_dbus, enter_suspend);
    SONAVERACPP_DBUS_METHOD(GetComponentFirmwareVersion, sonavera_chassisd_dbus, get_component_firmware_version);
    SONAVERACPP_DBUS_METHOD(GetMcuFirmwareVersion, sonavera_chassisd_dbus, get_mcu_firmware_version);
    SONAVERACPP_DBUS_METHOD(InvokeButtonEvent, sonavera_chassisd_dbus, invoke_button_event);
    SONAVERACPP_DBUS_METHOD(InvokeEncoderEvent, sonavera_chassisd_dbus, invoke_encoder_event);
    SONAVERACPP_DBUS_METHOD(RegisterConsumer, sonavera_chassisd_dbus, register_consumer);
    SONAVERACPP_DBUS_METHOD(SetHiddenVolumeDelta, sonavera_chassisd_dbus, set_hidden_volume_delta);
    SONAVERACPP_DBUS_METHOD(SetProperty, sonavera_chassisd_dbus, set_property);
    SONAVERACPP_DBUS_METHOD(SetStandbyForTesting, sonavera_chassisd_dbus, set_standby_for_testing);

    using SuccessCallback = std::function<void()>;
    using ErrorCallback = std::function<void(const GError &)>;
    using VersionCallback = std::function<void(const Tools::String &)>;

    static constexpr const char *c_busName = "com.sonavera.chassisd";
    static constexpr const char *c_objectPath = "/com/sonavera/chassisd";
    // The description of an enumeration value without a string form.
    static const Tools::String c_invalid;

    // The one instance of the process, created on first use and destroyed at exit.
    static ChassisdClient &get();

    ~ChassisdClient() override;

    // The callback hears whether the daemon's proxy is ready: the current state once, later from
    // the main loop (unless a change comes first), then every change.
    Tools::Connection onConnectionStateChanged(const std::function<void(bool)> &callback);

    void adjustVolume(int32_t delta, const SuccessCallback &success = {}, const ErrorCallback &error = {});
    void invokeEncoderEvent(int32_t delta, const SuccessCallback &success = {}, const ErrorCallback &error = {});
    // std::out_of_range, before anything is logged or sent, for a consumer or type without a name.
    void registerConsumer(HW::Resource::Consumer consumer, HW::Resource::Type type, bool owner,
                          const SuccessCallback &success = {}, const ErrorCallback &error = {});
    // std::out_of_range, before anything is logged or sent, for a button or state without a name.
    void invokeButtonEvent(HW::Button button, HW::ButtonState state, const SuccessCallback &success = {},
                           const ErrorCallback &error = {});
    void setStandbyForTesting(bool standby, const SuccessCallback &success = {}, const ErrorCallback &error = {});
    void setHiddenVolumeDelta(double delta, const SuccessCallback &success = {}, const ErrorCallback &error = {});

    // Sends a typed setting as the daemon's key and JSON text; the daemon validates the value.
    // Without an error callback a failure is logged.
    template <typename T>
    void setProperty(const T &value, const SuccessCallback &success = {}, const ErrorCallback &error = {})
    {
        Detail::ChassisdPropertyTexts texts = Detail::describeChassisdProperty(value);
        setPropertyImpl(HW::ChassisdProperty<T>::c_name, texts.json, texts.description, success, error);
    }
    void setPropertyImpl(const Tools::String &name, const Tools::String &jsonValue, const Tools::String &description,
                         const SuccessCallback &success, const ErrorCallback &error);
    // Without an error callback a failure is logged.
    void emitEventImpl(const Tools::String &name, const nlohmann::json &event, const SuccessCallback &success = {},
                       const ErrorCallback &error = {});

    // The daemon's verdict; false without the daemon (at once) and on a D-Bus error.
    void enterSuspend(const std::function<void(bool)> &callback);
    // The version text, or a failure through onError: at once when the daemon is not on the bus,
    // later for the daemon's error reply. Without onError a failure is logged.
    void getMcuFirmwareVersion(const VersionCallback &onVersion, const ErrorCallback &onError);
    void getComponentFirmwareVersion(HW::Component component, const VersionCallback &onVersion,
                                     const ErrorCallback &onError);

    // The cached PowerState; manual-standby when it cannot be read.
    HW::PowerState getPowerState() const;
    // True in manual- and automatic-standby, and when nothing can be read.
    bool isPowerStateStandby() const;
    void toggleMute();

    // An error callback that logs what failed.
    ErrorCallback getErrorLogger(const Tools::String &what) const;

protected:
    ChassisdClient();

    void afterProxyHasBeenCreated() override;
    void beforeProxyIsDestroyed() override;

private:
    void getFirmwareVersion(const char *what, const VersionCallback &onVersion, const ErrorCallback &onError,
                            const std::function<void(std::function<void(char *)>, ErrorCallback)> &send);

    Tools::InitializingSignal<void(bool)> m_connectionState;
};

} // namespace Morvex
