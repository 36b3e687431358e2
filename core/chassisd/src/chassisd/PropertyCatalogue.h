/*
 * Binds each value type of the hardware vocabulary to a registration row, a CatalogueRow
 * specialisation made by a macro. Handlers register these rows through PropertyCatalogue, which
 * checks the row before it calls HardwareDataModel::addProperty. The row's condition and default
 * are functions, so they are read from Tools::Hardware each time add or namesOf asks, not once at
 * start. The tuples group the types by handler so that namesOf can list them in declaration order
 * by folding over a tuple. The flags are bit sets of PropertyFlag: 1 is Volatile, 2 is
 * DeviceSetting, 3 is both and 0 is neither.
 */
#pragma once

// Every property the daemon's data model can hold, one row per value type: the name
// (ChassisdProperty<T>), the platform condition under which it is registered, its default, its
// flags and whether it takes requests. The value type decides the kind of JSON it takes and its
// supported-value test (PropertyValue.h). The device handlers register their rows through
// PropertyCatalogue::add<T> with their setters, each handler class after its base.

#include "HardwareConfig.h"
#include "HardwareDataModel.h"
#include "display/Strings.h"

#include <sonaveracpp/ChassisdProperties.h>
#include <sonaveracpp/Hardware.h>

#include <tuple>
#include <vector>

namespace Morvex
{
namespace HW
{

// Cec's default, kept as a named constant and used by the Cec row further down.
constexpr Cec c_defaultCec = Cec::On;

// CatalogueRow<T>: isRegistered() (the platform condition), getDefault(), c_flags, c_readOnly.
template <typename T> struct CatalogueRow;

// Each expansion is a full specialisation, so a value type can have at most one row. A type
// without a row leaves CatalogueRow<T> incomplete, and add<T> or namesOf on it then fails to
// compile.
#define CHASSISD_CATALOGUE_ROW(Type, condition, defaultValue, flags, readOnly)                                         \
    template <> struct CatalogueRow<Type> {                                                                            \
        static bool isRegistered() { return condition; }                                                               \
        static Type getDefault() { return defaultValue; }                                                              \
        static constexpr unsigned c_flags = flags;                                                                     \
        static constexpr bool c_readOnly = readOnly;                                                                   \
    }

// The common handler's rows, registered on every platform.
CHASSISD_CATALOGUE_ROW(HardwareId, true, HardwareId(Tools::Hardware::getType()), 3, true);
// Flags 1 make the power state volatile, so it is not kept in the values file, and it is not a
// device setting.
CHASSISD_CATALOGUE_ROW(PowerState, true, PowerState::Active, 1, false);
// Registered only where the platform supports standby; the platform also supplies the default
// delay.
CHASSISD_CATALOGUE_ROW(AutoStandbyDelay, Tools::Hardware::isStandbySupported(),
                       Tools::Hardware::getDefaultAutoStandbyDelay(), 2, false);
// HiddenMute, Volume and Mute share one condition: audio renderers and personal computers.
CHASSISD_CATALOGUE_ROW(HiddenMute, Tools::Hardware::isAudioRenderer() || Tools::Hardware::isPersonalComputer(),
                       HiddenMute::Off, 1, false);
CHASSISD_CATALOGUE_ROW(Indication, true, Indication::Off, 1, false);
CHASSISD_CATALOGUE_ROW(LedBrightness, true, Tools::Hardware::getDefaultLedBrightness(), 2, false);
CHASSISD_CATALOGUE_ROW(PowerButtonMode, true, PowerButtonMode::Standby, 2, false);
// Flags 0: kept in the values file but not offered as a device setting. Balance and the equaliser
// below are the same.
CHASSISD_CATALOGUE_ROW(Volume, Tools::Hardware::isAudioRenderer() || Tools::Hardware::isPersonalComputer(),
                       Tools::Hardware::getDefaultVolume(), 0, false);
CHASSISD_CATALOGUE_ROW(Mute, Tools::Hardware::isAudioRenderer() || Tools::Hardware::isPersonalComputer(), Mute::Off, 1,
                       false);
CHASSISD_CATALOGUE_ROW(Balance, Tools::Hardware::isBalanceable(), Balance(0), 0, false);
CHASSISD_CATALOGUE_ROW(ChannelConfiguration, Tools::Hardware::supportsChannelConfiguration(),
                       Tools::Hardware::getDefaultChannelConfiguration(), 2, false);
CHASSISD_CATALOGUE_ROW(ThreeBandEqualizerValues, Tools::Hardware::isAudioRenderer(), ThreeBandEqualizerValues(), 0,
                       false);
// The sample rate defaults to 44100 but is volatile, so every start returns to that value.
CHASSISD_CATALOGUE_ROW(SampleRate, Tools::Hardware::isAudioRenderer(), SampleRate(44100), 1, false);
// The default is HardwareConfig's exported filter default, looked up under this property's own
// name and cast to StereoWidening.
CHASSISD_CATALOGUE_ROW(StereoWidening, Tools::Hardware::hasStereoWideningOption(),
                       static_cast<StereoWidening>(
                           HardwareConfig::getDefaultValueForExportedFilter(ChassisdProperty<StereoWidening>::c_name)),
                       2, false);
// MaxSampleRate and FixedClock exist only where the platform has a digital output.
CHASSISD_CATALOGUE_ROW(MaxSampleRate, Tools::Hardware::hasDigitalOutput(),
                       Tools::Hardware::getMaximumSupportedSampleRate(), 2, false);
CHASSISD_CATALOGUE_ROW(FixedClock, Tools::Hardware::hasDigitalOutput(), FixedClock::Off, 2, false);
CHASSISD_CATALOGUE_ROW(LineInBoost, Tools::Hardware::hasLineInBoost(), LineInBoost(0), 2, false);

// The microcontroller handler's rows.
CHASSISD_CATALOGUE_ROW(BluetoothIndication, Tools::Hardware::hasBluetoothIndication(), BluetoothIndication::Off, 1,
                       false);
// Read-only and volatile: add drops any setter, so only the handler's commits change the value,
// and it is never stored.
CHASSISD_CATALOGUE_ROW(DigitalAudioFormat, Tools::Hardware::hasDigitalInput(), DigitalAudioFormat::NoValidAudio, 1,
                       true);

// The soundbar handler's rows.
CHASSISD_CATALOGUE_ROW(AudioInputSource, Tools::Hardware::hasManualInputSourceSelection(),
                       Tools::Hardware::getDefaultAudioInputSource(), 2, false);
CHASSISD_CATALOGUE_ROW(SubwooferVolumeAdjustment, Tools::Hardware::isSoundbarOrSoundbase(),
                       SubwooferVolumeAdjustment(0), 2, false);
CHASSISD_CATALOGUE_ROW(SubwooferCrossoverFreq, Tools::Hardware::isSubwooferCrossoverFrequencyAdjustable(),
                       Tools::Hardware::getDefaultSubwooferCrossoverFrequency(), 2, false);
// Flags 3 with read-only: a volatile device setting that no request can change.
CHASSISD_CATALOGUE_ROW(ExternalSpeakers, Tools::Hardware::isSoundbarOrSoundbase(), ExternalSpeakers(), 3, true);

// The Q240 soundbar handler's rows.
CHASSISD_CATALOGUE_ROW(AudioMode, Tools::Hardware::isQ240basedSoundbar(), AudioMode::Arena, 3, false);
CHASSISD_CATALOGUE_ROW(NightMode, Tools::Hardware::isQ240basedSoundbar(), NightMode::Off, 2, false);
CHASSISD_CATALOGUE_ROW(TvSource, Tools::Hardware::isQ240basedSoundbar(), TvSource::Arc, 2, false);

// The Q250 soundbar handler's rows.
CHASSISD_CATALOGUE_ROW(AudioDynamicRangeControl, Tools::Hardware::isQ250basedSoundbar(), AudioDynamicRangeControl::On,
                       2, false);
CHASSISD_CATALOGUE_ROW(AudioSpatiora, Tools::Hardware::isQ250basedSoundbar(), AudioSpatiora::Off, 2, false);
CHASSISD_CATALOGUE_ROW(LipSync, Tools::Hardware::isQ250basedSoundbar(), LipSync(0), 2, false);
CHASSISD_CATALOGUE_ROW(RearsDistanceLeft, Tools::Hardware::isQ250basedSoundbar(), RearsDistanceLeft(20), 2, false);
CHASSISD_CATALOGUE_ROW(RearsDistanceRight, Tools::Hardware::isQ250basedSoundbar(), RearsDistanceRight(20), 2, false);
CHASSISD_CATALOGUE_ROW(RearsLevelLeft, Tools::Hardware::isQ250basedSoundbar(), RearsLevelLeft(0), 2, false);
CHASSISD_CATALOGUE_ROW(RearsLevelRight, Tools::Hardware::isQ250basedSoundbar(), RearsLevelRight(0), 2, false);
CHASSISD_CATALOGUE_ROW(RearsStereoUpmix, Tools::Hardware::isQ250basedSoundbar(), RearsStereoUpmix::On, 2, false);
CHASSISD_CATALOGUE_ROW(SoundbarDistance, Tools::Hardware::isQ250basedSoundbar(), SoundbarDistance(30), 2, false);
CHASSISD_CATALOGUE_ROW(SoundMode, Tools::Hardware::isQ250basedSoundbar(), SoundMode::Pure, 2, false);
CHASSISD_CATALOGUE_ROW(SpeakerPairing, Tools::Hardware::isQ250basedSoundbar(), SpeakerPairing::Off, 1, false);
CHASSISD_CATALOGUE_ROW(SubwooferConnectionType, Tools::Hardware::isQ250basedSoundbar(), SubwooferConnectionType::None,
                       2, false);
CHASSISD_CATALOGUE_ROW(SubwooferDistance, Tools::Hardware::isQ250basedSoundbar(), SubwooferDistance(30), 2, false);
CHASSISD_CATALOGUE_ROW(SubwooferPhase, Tools::Hardware::isQ250basedSoundbar(), SubwooferPhase(0), 2, false);
// Listed with the Q250 rows but gated on hasDisplay, like the display brightness and language
// rows.
CHASSISD_CATALOGUE_ROW(DisplayTestPattern, Tools::Hardware::hasDisplay(), DisplayTestPattern::AllPulse, 1, false);
// Takes its default from c_defaultCec at the top of the file.
CHASSISD_CATALOGUE_ROW(Cec, Tools::Hardware::isQ250basedSoundbar(), c_defaultCec, 2, false);
CHASSISD_CATALOGUE_ROW(DisplayMaxBrightness, Tools::Hardware::hasDisplay(),
                       Tools::Hardware::getDefaultDisplayMaxBrightness(), 2, false);
CHASSISD_CATALOGUE_ROW(DisplayMinBrightness, Tools::Hardware::hasDisplay(),
                       Tools::Hardware::getDefaultDisplayMinBrightness(), 2, false);
CHASSISD_CATALOGUE_ROW(DisplayLanguage, Tools::Hardware::hasDisplay(), Display::Strings::getDefaultDisplayLanguage(), 2,
                       false);
// Each auto-on row is gated on the platform having auto-on for that row's own input source.
CHASSISD_CATALOGUE_ROW(AutoOnAux, Tools::Hardware::hasAutoOn(AudioInputSource::Aux), AutoOnAux::Default, 2, false);
CHASSISD_CATALOGUE_ROW(AutoOnOpt, Tools::Hardware::hasAutoOn(AudioInputSource::Optical), AutoOnOpt::On, 2, false);
// Read-only and volatile, like DigitalAudioFormat.
CHASSISD_CATALOGUE_ROW(AudioDolbyProLogic2, Tools::Hardware::isQ250basedSoundbar(), AudioDolbyProLogic2::Off, 1, true);

#undef CHASSISD_CATALOGUE_ROW

// Has only static members and holds no state: it gives names, lists rows and registers them.
class PropertyCatalogue
{
public:
    // The rows of each handler class, in the order it registers them.
    using CommonRows =
        std::tuple<HardwareId, PowerState, AutoStandbyDelay, HiddenMute, Indication, LedBrightness, PowerButtonMode,
                   Volume, Mute, Balance, ChannelConfiguration, ThreeBandEqualizerValues, SampleRate, StereoWidening,
                   MaxSampleRate, FixedClock, LineInBoost>;
    using McuRows = std::tuple<BluetoothIndication, DigitalAudioFormat>;
    using SoundbarRows =
        std::tuple<AudioInputSource, SubwooferVolumeAdjustment, SubwooferCrossoverFreq, ExternalSpeakers>;
    using Q240SoundbarRows = std::tuple<AudioMode, NightMode, TvSource>;
    using Q250SoundbarRows =
        std::tuple<AudioDynamicRangeControl, AudioSpatiora, LipSync, RearsDistanceLeft, RearsDistanceRight,
                   RearsLevelLeft, RearsLevelRight, RearsStereoUpmix, SoundbarDistance, SoundMode, SpeakerPairing,
                   SubwooferConnectionType, SubwooferDistance, SubwooferPhase, DisplayTestPattern, Cec,
                   DisplayMaxBrightness, DisplayMinBrightness, DisplayLanguage, AutoOnAux, AutoOnOpt,
                   AudioDolbyProLogic2>;

    // The name comes from ChassisdProperty<T>, so the catalogue and the data model agree on it by
    // type alone.
    template <typename T> static const char *getName() { return ChassisdProperty<T>::c_name; }

    // The names of the rows of List (a std::tuple of value types), in its order; with
    // registeredOnly, only those whose platform condition holds.
    template <typename List> static std::vector<const char *> namesOf(bool registeredOnly = false)
    {
        std::vector<const char *> names;
        // The null pointer carries only the tuple's type, so appendNames can deduce the pack from
        // it.
        appendNames(static_cast<List *>(nullptr), registeredOnly, names);
        return names;
    }

    // Registers the row of T with the row's default and flags: false, registering nothing, where
    // the platform lacks it or the name is taken. Read-only rows drop the setter.
    template <typename T>
    static bool add(HardwareDataModel &model, typename Detail::NonDeduced<PropertyWrapper::Setter<T>>::Type setter)
    {
        // Passes on the row's own default and flags, so the condition and the read-only rule below
        // apply to both overloads.
        return add<T>(model, std::move(setter), CatalogueRow<T>::getDefault(), CatalogueRow<T>::c_flags);
    }

    // The same with a default and flags of the caller's.
    template <typename T>
    static bool add(HardwareDataModel &model, typename Detail::NonDeduced<PropertyWrapper::Setter<T>>::Type setter,
                    const T &defaultValue, unsigned flags)
    {
        // The condition is checked first, so an unregistered row never reaches the model and its
        // setter is thrown away unused.
        if (!CatalogueRow<T>::isRegistered())
            return false;
        // The model then receives an empty setter, which PropertyWrapper takes to mean read-only,
        // so requests get ReadOnly.
        if (CatalogueRow<T>::c_readOnly)
            setter = nullptr;
        return model.addProperty<T>(getName<T>(), std::move(setter), defaultValue, flags);
    }

private:
    // A comma fold over the pack appends names in tuple order. With registeredOnly, a type whose
    // condition is false adds void() instead of a name, so the result can be shorter than the
    // tuple.
    template <typename... T>
    static void appendNames(std::tuple<T...> *, bool registeredOnly, std::vector<const char *> &names)
    {
        ((registeredOnly && !CatalogueRow<T>::isRegistered() ? void() : names.push_back(getName<T>())), ...);
    }
};

} // namespace HW
} // namespace Morvex
