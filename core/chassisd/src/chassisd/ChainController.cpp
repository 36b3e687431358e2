/*
 * Connects the daemon's stored properties to the DSP chain service over D-Bus. Each time
 * ChainManager's service proxy is created, ChainManager asks its provider for the whole parameter
 * set and sends it with SetParameters. ChainController supplies that provider and builds the set
 * from the data model's equaliser and channel-configuration properties. It also forwards single
 * parameters and system sounds to the manager. Button presses turn into touch-feedback sounds only
 * when the hardware configuration enables it.
 */
#include "ChainController.h"

#include <sonaveracpp/CPointer.h>
#include <sonaveracpp/ChassisdProperties.h>
#include <sonaveracpp/ConversionTools.h>
#include <sonaveracpp/ThreeBandEqualizerValues.h>
#include <sonaveracpp/Tracer.h>

#include "HardwareConfig.h"

#include <algorithm>

namespace Morvex
{
namespace HW
{

using Tools::String;
using Tools::trace;
using Tools::Tracer;

namespace
{

constexpr const char *c_equalizerProperty = "three-band-equalizer";
constexpr const char *c_channelConfigurationProperty = "channel-configuration";

// Buttons whose press clicks on devices with touch buttons.
constexpr Button c_touchFeedbackButtons[] = {Button::Num1, Button::Num2,  Button::Num3, Button::Num4,
                                             Button::Left, Button::Right, Button::Plus, Button::Minus};

// Holds its own reference to a (possibly floating) variant, so that it is freed whether or not a
// call takes it.
Tools::CPointer<GVariant> sunk(GVariant *value)
{
    // g_variant_ref_sink turns a floating reference into a normal one, or adds a reference when
    // the variant was not floating. A null value passes through as an empty pointer.
    return Tools::CPointer<GVariant>(value ? g_variant_ref_sink(value) : nullptr);
}

} // namespace

ChainManager::ChainManager(ParameterProvider provider) : ChainClient({}, {}), m_provider(std::move(provider)) {}

ChainManager::~ChainManager() = default;

void ChainManager::afterProxyHasBeenCreated()
{
    ChainClient::afterProxyHasBeenCreated();
    trace(Tracer::Info, "ChainManager: loading chain via dbus");
    // The set is built afresh at each proxy creation, so a service that comes back gets the values
    // stored now.
    Tools::CPointer<GVariant> parameters = sunk(m_provider());
    // A failure is only traced. The full set is sent again only at the next proxy creation.
    invokeMethod<SetParameters>(
        parameters.get(), [] { trace(Tracer::Info, "ChainManager: chain parameters set"); },
        [](const GError &error) {
            trace(Tracer::Warning, "ChainManager: error setting parameters:", error.message ? error.message : "");
        });
}

void ChainManager::beforeProxyIsDestroyed()
{
    ChainClient::beforeProxyIsDestroyed();
}

void ChainManager::setParameter(const String &module, const String &parameter, const String &value,
                                std::function<void()> done)
{
    trace(Tracer::Info, "ChainManager: setting chain parameter via dbus");
    invokeMethod<SetParameter>(
        module, parameter, value,
        [done = std::move(done)] {
            if (done)
                done();
        },
        [](const GError &error) {
            trace(Tracer::Warning, "ChainManager: error setting parameter:", error.message ? error.message : "");
        });
}

ChainController::ChainController(HardwareDataModel &model)
    : m_model(model), m_manager([this] { return getParametersAsVariant(); })
{
}

ChainController::~ChainController() = default;

void ChainController::onButtonStateChanged(Button button, ButtonState state)
{
    // Only the Pressed state clicks, not repeats or releases, and only where the hardware
    // configuration enables audio feedback.
    if (state != ButtonState::Pressed || !HardwareConfig::shouldPlayAudioFeedbackOnButtonPress())
        return;
    // The eight number, arrow and plus/minus buttons share the Touch sound and PlayPause has its
    // own. Any other button stays silent.
    if (std::find(std::begin(c_touchFeedbackButtons), std::end(c_touchFeedbackButtons), button) !=
        std::end(c_touchFeedbackButtons))
        m_manager.playSystemSound(SystemSound::Touch);
    else if (button == Button::PlayPause)
        m_manager.playSystemSound(SystemSound::TouchPlayPause);
}

void ChainController::setParameter(const String &module, const String &parameter, const String &value)
{
    // No completion callback is passed, so a failure shows only as the manager's warning trace.
    m_manager.setParameter(module, parameter, value, {});
}

std::unique_ptr<Tools::Intent> ChainController::createSystemSoundIntent(SystemSound sound)
{
    return m_manager.createSystemSoundIntent(sound);
}

GVariant *ChainController::getParametersAsVariant() const
{
    // Starts from default-constructed values. A missing or unreadable stored equaliser keeps them,
    // so all three gains are always sent.
    ThreeBandEqualizerValues equalizer;
    const Json storedEqualizer = m_model.getProperty(c_equalizerProperty);
    if (!storedEqualizer.is_null()) {
        try {
            from_json(storedEqualizer, equalizer);
        } catch (const std::exception &e) {
            trace(Tracer::Warning, "ChainManager: unreadable equalizer value:", e.what());
        }
    }
    uint8_t configuration = 0;
    const Json storedConfiguration = m_model.getProperty(c_channelConfigurationProperty);
    // Without a stored integer, the routing comes from configuration 0. Only the low eight bits of
    // a stored integer are used, e.g. 258 gives 2.
    if (storedConfiguration.is_number_integer())
        configuration = static_cast<uint8_t>(storedConfiguration.get<int64_t>());

    // Builds a floating a(sss) variant of module, parameter and value: three user-eq entries, then
    // one patchbay entry.
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(sss)"));
    g_variant_builder_add(&builder, "(sss)", "user-eq", "low-gain", formatUserEqGain(equalizer.lowGain).c_str());
    g_variant_builder_add(&builder, "(sss)", "user-eq", "mid-gain", formatUserEqGain(equalizer.midGain).c_str());
    g_variant_builder_add(&builder, "(sss)", "user-eq", "high-gain", formatUserEqGain(equalizer.highGain).c_str());
    g_variant_builder_add(
        &builder, "(sss)", "patchbay", "routing",
        ConversionTools::mapToLegacyRoutingString(static_cast<ChannelConfiguration>(configuration)).c_str());
    return g_variant_builder_end(&builder);
}

String ChainController::formatUserEqGain(int userGain)
{
    // The chain parses the text itself: a decimal comma of the process's locale would break it.
    char text[G_ASCII_DTOSTR_BUF_SIZE];
    // g_ascii_formatd always writes '.' as the decimal point, and %f gives six decimals, e.g. a
    // mapped gain of -3 becomes "-3.000000".
    g_ascii_formatd(text, sizeof(text), "%f", ConversionTools::mapUserEqValueToDspChainDomain(userGain));
    return String(text);
}

} // namespace HW
} // namespace Morvex
