/*
 * Implements the hardware handler for platforms driven directly through ALSA. Property requests
 * are written as text to mixer elements of the configured device, and the store's change
 * notifications are mapped back to properties and committed. write() returns one of three results.
 * Unchanged means the element already held the value and no notification will follow, so the
 * caller commits at once. Changed leaves the commit to onParameterChanged. Failed commits nothing.
 * Properties with no mixer element here are committed straight away. The store gets a callback to
 * reapply current values whenever it rebuilds its controls, and the destructor clears it.
 */
#include "LegacyHardwareHandler.h"

#include "HardwareConfig.h"
#include "alsa/AlsaControlStore.h"
#include "alsa/MasterPlaybackVolumeControl.h"
#include "alsa/MockAlsaControl.h"

#include <sonaveracpp/ConversionTools.h>
#include <sonaveracpp/Hardware.h>
#include <sonaveracpp/Tracer.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>

namespace Morvex
{
namespace HW
{

using Tools::Hardware;
using Tools::String;
using Tools::trace;
using Tools::Tracer;

namespace
{

// The fixed set of buttons handed to the base class for observing.
const std::vector<Button> c_buttons{Button::Num1,  Button::Num2,  Button::Num3, Button::Num4,
                                    Button::Power, Button::Right, Button::Left, Button::Setup,
                                    Button::Plus,  Button::Minus, Button::Reset};

const HardwareConfig::AudioControlConfig &config()
{
    return HardwareConfig::getAudioControlConfig();
}

String decimal(float value)
{
    // "%f" gives six decimals; for example, -12.5 becomes "-12.500000".
    return String::printString("%f", static_cast<double>(value));
}

// Whether a control stands for an element that takes values: a mock always does, a real control
// only with the driver's element behind it.
bool isAvailable(const AlsaControl &control)
{
    // Mocks are tested first because they have no handle, info or control behind them.
    if (dynamic_cast<const MockAlsaControl *>(&control)) {
        return true;
    }
    return control.getHandle() && control.getInfo() && control.getControl();
}

} // namespace

LegacyHardwareHandler::LegacyHardwareHandler(const std::function<void()> &ready)
    : HardwareHandler(c_buttons), m_alsaStoreConnection(AlsaControlStore::get().connect(
                                      [this](const String &device, const String &element, const String &value) {
                                          onParameterChanged(device, element, value);
                                      })),
      m_readyNotifier(Tools::Expiration::OneShot)
{
    if (Hardware::hasStereoWideningOption()) {
        for (const auto &filter : config().filters) {
            // The widening element is the one configured for the filter named after the property.
            // When the platform has no such option or filter, the name stays empty, and both the
            // setter and the change mapping ignore widening.
            if (filter.name == ChassisdProperty<StereoWidening>::c_name) {
                m_stereoWideningControl = filter.alsaControl;
                break;
            }
        }
    }
    // Whenever the store has made its controls anew (mocked and real ones swap), the card gets
    // every current value again.
    AlsaControlStore::get().setApplyControlValuesCallback([this] { applyCurrentValues(nullptr); });
    // Without a ready callback, the one-shot notifier is never armed.
    if (ready) {
        m_readyNotifier = ready;
        m_readyNotifier.refresh();
    }
}

LegacyHardwareHandler::~LegacyHardwareHandler()
{
    // Cleared so the store cannot call back into a destroyed handler.
    AlsaControlStore::get().setApplyControlValuesCallback(nullptr);
}

LegacyHardwareHandler::WriteResult LegacyHardwareHandler::write(const String &element, const String &text)
{
    std::shared_ptr<AlsaControl> control;
    try {
        // provideControl can throw; the error is logged and reported as Failed rather than passed
        // on.
        control = AlsaControlStore::get().provideControl(config().device, element);
    } catch (const std::exception &e) {
        trace(Tracer::Error, "LegacyHardwareHandler: cannot write", text, "to", element, "-", e.what());
        return WriteResult::Failed;
    }
    if (!control) {
        trace(Tracer::Error, "LegacyHardwareHandler: cannot write", text, "to", element, "- no such control");
        return WriteResult::Failed;
    }
    // A changed value is committed later, when the store's notification reaches
    // onParameterChanged.
    if (control->setStringValue(text)) {
        return WriteResult::Changed;
    }
    // An element that is not there answers as one that held the value already; committing the
    // value would show what the card does not hold.
    if (!isAvailable(*control)) {
        trace(Tracer::Error, "LegacyHardwareHandler: cannot write", text, "to", element,
              "- the element is not available");
        return WriteResult::Failed;
    }
    return WriteResult::Unchanged;
}

// ---- requests ----

void LegacyHardwareHandler::doSetProperty(Volume volume)
{
    setVolumeInDb(VolumeConversion::mapToDb(volume));
}

void LegacyHardwareHandler::setVolumeInDb(float dB)
{
    const String text = decimal(dB);
    // Only Unchanged commits here; Changed waits for the notification, and Failed leaves the model
    // as it was.
    if (write(config().masterVolumeControl, text) == WriteResult::Unchanged) {
        onVolumeChanged(text);
    }
}

void LegacyHardwareHandler::doSetProperty(Mute mute)
{
    // The switch element means "playing", so Mute::On writes "false".
    const String text = mute == Mute::On ? "false" : "true";
    if (write(config().masterSwitchControl, text) == WriteResult::Unchanged) {
        onMuteChanged(text);
    }
}

void LegacyHardwareHandler::doSetProperty(Balance balance)
{
    // Without a balance element, the request is dropped and nothing is committed.
    if (config().balanceControl.empty()) {
        return;
    }
    const String text = decimal(BalanceConversion::mapToDb(balance));
    if (write(config().balanceControl, text) == WriteResult::Unchanged) {
        onBalanceChanged(text);
    }
}

void LegacyHardwareHandler::doSetProperty(StereoWidening widening)
{
    if (m_stereoWideningControl.empty()) {
        return;
    }
    const String text = widening == StereoWidening::On ? "1" : "0";
    if (write(m_stereoWideningControl, text) == WriteResult::Unchanged) {
        onStereoWideningChanged(text);
    }
}

void LegacyHardwareHandler::doSetProperty(ChannelConfiguration configuration)
{
    // An unsupported configuration is refused with an error log, and nothing is committed.
    if (!Hardware::isSupportedValue(configuration)) {
        trace(Tracer::Error, "legacyHardwareHandler: attempt to set ChannelConfiguration to an unsupported value:",
              static_cast<unsigned>(configuration));
        return;
    }
    // The routing is committed before the chain write, and the outcome of that write does not
    // change it.
    commit(configuration);
    setOnAlsaChain("patchbay", "routing", ConversionTools::mapToLegacyRoutingString(configuration));
}

void LegacyHardwareHandler::doSetProperty(Indication indication)
{
    m_ledController.setIndication(indication);
    commit(indication);
}

void LegacyHardwareHandler::doSetProperty(LedBrightness brightness)
{
    // These LEDs are only on or off.
    commit(brightness);
}

void LegacyHardwareHandler::doSetProperty(ThreeBandEqualizerValues values)
{
    commit(values);
}

void LegacyHardwareHandler::doSetProperty(SampleRate rate)
{
    commit(rate);
}

void LegacyHardwareHandler::doSetProperty(PowerState state)
{
    // No hardware step: the state holds at once.
    commit(state);
}

PropertyStatus LegacyHardwareHandler::setHiddenVolumeDelta(double dB)
{
    std::shared_ptr<AlsaControl> control;
    try {
        // Every path returns Ok. The delta reaches the card only when the master control is a
        // MasterPlaybackVolumeControl.
        control = AlsaControlStore::get().provideControl(config().device, config().masterVolumeControl);
    } catch (const std::exception &e) {
        trace(Tracer::Error, "LegacyHardwareHandler: no master volume for the hidden volume change -", e.what());
        return PropertyStatus::Ok;
    }
    if (auto master = std::dynamic_pointer_cast<MasterPlaybackVolumeControl>(control)) {
        master->applyHiddenVolumeChange(dB);
    }
    return PropertyStatus::Ok;
}

bool LegacyHardwareHandler::migrateValuesFromOldStorage()
{
    return AlsaControlStore::get().migrateControlValuesFromOldStorage();
}

// ---- what the card reports ----

void LegacyHardwareHandler::onParameterChanged(const String &device, const String &element, const String &value)
{
    const auto &audio = config();
    // Notifications for any other device are ignored.
    if (device != audio.device) {
        return;
    }
    if (element == audio.masterVolumeControl) {
        onVolumeChanged(value);
    } else if (element == audio.masterSwitchControl) {
        onMuteChanged(value);
    } else if (!audio.balanceControl.empty() && element == audio.balanceControl) {
        onBalanceChanged(value);
    } else if (!m_stereoWideningControl.empty() && element == m_stereoWideningControl) {
        onStereoWideningChanged(value);
    }
}

void LegacyHardwareHandler::onVolumeChanged(const String &value)
{
    // The percentage is clamped to 0..100, so a dB value outside the mapped range still yields a
    // valid volume.
    const int percent = std::clamp(VolumeConversion::mapDbToPercent(value.toFloat()), 0, 100);
    handleChangedVolume(Volume(percent));
}

void LegacyHardwareHandler::onMuteChanged(const String &value)
{
    // "1", "yes" and "true" mean playing (unmuted); any other text is taken as muted.
    const bool playing = value == "1" || value == "yes" || value == "true";
    handleChangedMute(playing ? Mute::Off : Mute::On);
}

void LegacyHardwareHandler::onBalanceChanged(const String &value)
{
    const char *start = value.c_str();
    char *end = nullptr;
    const float dB = std::strtof(start, &end);
    // Text with no leading number, such as "abc", and values like "inf" or "nan" are rejected
    // before mapping.
    if (end == start || !std::isfinite(dB)) {
        trace(Tracer::Warning, "LegacyHardwareHandler: ignoring balance", value, "- not a number");
        return;
    }
    // Clamped to -100..100, the balance range, after mapping dB back to percent.
    commit(Balance(std::clamp(BalanceConversion::mapDbToPercent(dB), -100, 100)));
}

void LegacyHardwareHandler::onStereoWideningChanged(const String &value)
{
    // Only "1" is On, matching the "1" or "0" that the setter writes.
    commit(value == "1" ? StereoWidening::On : StereoWidening::Off);
}

void LegacyHardwareHandler::handleChangedVolume(const Volume &volume)
{
    commit(volume);
}

void LegacyHardwareHandler::handleChangedMute(Mute mute)
{
    commit(mute);
}

} // namespace HW
} // namespace Morvex
