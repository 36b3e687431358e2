/*
 * Drives the Q240 soundbar on top of SoundbarHardwareHandler. It registers the audio mode, night
 * mode and TV source properties, remembers an audio mode and a volume for each input source, and
 * reacts to CEC events and buttons. The memory lives in two JSON maps keyed by each source's
 * property key. onValuesLoaded replaces these maps with the stored ones, notifications from the
 * microcontroller update the entry of the committed source, and storeEntry schedules saving. A
 * source switch ends with a script that sends the volume, the TV speakers' state and the audio
 * mode for the new source. The committed TV source decides which input the TV button, CEC activity
 * and each start select.
 */
#include "Q240SoundbarHardwareHandler.h"

#include "ValuesFileMigration.h"

#include <sonaveracpp/EnumStrings.h>
#include <sonaveracpp/Hardware.h>
#include <sonaveracpp/Tracer.h>

#include <optional>

namespace Morvex::HW::MCU
{

using Tools::Hardware;
using Tools::trace;
using Tools::Tracer;

namespace
{

// Inclusive upper bound for stored and reported audio modes: any value above Stereo's is refused.
constexpr int c_maxAudioMode = static_cast<int>(AudioMode::Stereo);
constexpr int c_maxVolume = Volume::c_max;
// What a source without a (usable) stored entry gets.
constexpr AudioMode c_fallbackAudioMode = AudioMode::Stereo;
// The volume a source gets when its stored entry is missing or broken.
constexpr int c_fallbackVolume = 50;

// The committed value of a registered enumeration property; empty when it is not registered.
template <typename T> std::optional<T> committed(const HardwareDataModel &model)
{
    // The model's JSON goes through the same check as a request, so a value the type refuses gives
    // empty instead of being converted.
    const Json value = model.getProperty(propertyNameOf<T>());
    if (!ValueTraits<T>::isValid(value))
        return std::nullopt;
    return ValueTraits<T>::fromJson(value);
}

} // namespace

// The maps start as empty objects, so lookups made before the stored values load still find an
// object.
Q240SoundbarHardwareHandler::Q240SoundbarHardwareHandler(const std::function<void()> &onReady)
    : SoundbarHardwareHandler(onReady, {}), m_audioModes(Json::object()), m_volumes(Json::object())
{
    // The setter only sends the command. The committed mode changes when the microcontroller
    // reports it back through onAudioMode.
    addProperty<AudioMode>(
        [this](const AudioMode &mode) { sendSetCommandToMcu(CommandId::AudioMode, static_cast<unsigned>(mode)); });
    addProperty<NightMode>(
        [this](const NightMode &mode) { sendSetCommandToMcu(CommandId::NightMode, static_cast<unsigned>(mode)); });
    // Only the daemon needs it: the microcontroller is told the source, not the TV's input.
    addProperty<TvSource>([this](const TvSource &source) { commit(source); });

    // Theater for the TV's inputs, stereo for the streaming module.
    for (AudioInputSource source : {AudioInputSource::Arc, AudioInputSource::Optical, AudioInputSource::Aux})
        m_audioModes[getPropertyKey(source)] = static_cast<int>(AudioMode::Theater);
    // Som gets Stereo, after Arc, Optical and Aux were given Theater above.
    m_audioModes[getPropertyKey(AudioInputSource::Som)] = static_cast<int>(AudioMode::Stereo);
    // All four sources start at the platform's default volume until stored maps replace these
    // entries.
    const int defaultVolume = Hardware::getDefaultVolume().getValue();
    for (AudioInputSource source :
         {AudioInputSource::Arc, AudioInputSource::Optical, AudioInputSource::Aux, AudioInputSource::Som})
        m_volumes[getPropertyKey(source)] = defaultVolume;

    // Runs once the stored values are read, and may overwrite both maps.
    addPostLoadHandler([this](const Json &values) { onValuesLoaded(values); });

    // The subwoofer is built in; there are no rears.
    ExternalSpeakers speakers;
    // ExternalSpeakers is read-only in the catalogue, so this commit is what gives it its value
    // here.
    speakers.set(ExternalSpeakers::Subwoofer, true);
    commit(speakers);
}

Q240SoundbarHardwareHandler::~Q240SoundbarHardwareHandler() = default;

// ---- the TV ----

AudioInputSource Q240SoundbarHardwareHandler::getAudioInputSourceForTvSource() const
{
    // With no committed TV source the result is Aux; otherwise Arc maps to Arc and Opt to Optical.
    const std::optional<TvSource> tvSource = committed<TvSource>(getDataModel());
    if (!tvSource)
        return AudioInputSource::Aux;
    switch (*tvSource) {
    case TvSource::Arc:
        return AudioInputSource::Arc;
    case TvSource::Opt:
        return AudioInputSource::Optical;
    case TvSource::Aux:
        break;
    }
    return AudioInputSource::Aux;
}

AudioInputSource Q240SoundbarHardwareHandler::getCommittedAudioInputSource() const
{
    // With no committed source, the streaming module is assumed.
    return committed<AudioInputSource>(getDataModel()).value_or(AudioInputSource::Som);
}

bool Q240SoundbarHardwareHandler::isCurrentSourceAffectedByCecEvents() const
{
    // With no committed source, nothing counts as affected. Aux counts when the TV source is Aux
    // or unknown, Optical and Arc only when the TV source matches, Hdmi always, and any other
    // source, Som included, never.
    const std::optional<AudioInputSource> source = committed<AudioInputSource>(getDataModel());
    if (!source)
        return false;
    const std::optional<TvSource> tvSource = committed<TvSource>(getDataModel());
    switch (*source) {
    case AudioInputSource::Aux:
        return !tvSource || *tvSource == TvSource::Aux;
    case AudioInputSource::Optical:
        return tvSource == TvSource::Opt;
    case AudioInputSource::Arc:
        return tvSource == TvSource::Arc;
    case AudioInputSource::Hdmi:
        return true;
    default:
        return false;
    }
}

void Q240SoundbarHardwareHandler::handleAudibilityOfTvSpeakers()
{
    // Example: while Som plays, the source is not affected, so 1 is sent. While Arc plays with TV
    // source Arc and the soundbar active, 0 is sent.
    const bool audible = !isCurrentSourceAffectedByCecEvents() || isPowerStateStandby();
    sendSetCommandToMcu(CommandId::TvSpeakersActive, audible ? 1 : 0);
}

void Q240SoundbarHardwareHandler::handleCecActiveEvent(bool active)
{
    trace(Tracer::Notice, "Q240SoundbarHardwareHandler: CEC active event:", active ? "active" : "inactive");
    if (active) {
        // An active TV wakes the soundbar if it is playing the TV's input; otherwise the soundbar
        // switches to the TV's input.
        m_cecActive = true;
        if (isCurrentSourceAffectedByCecEvents())
            setPowerState(PowerState::Active);
        else
            setAudioInputSource(getAudioInputSourceForTvSource(), nullptr);
        return;
    }
    // Only a TV that was seen active may send the soundbar to standby.
    if (m_cecActive && isCurrentSourceAffectedByCecEvents())
        setPowerState(PowerState::ManualStandby);
    // Cleared in both cases, so a second inactive event in a row does nothing.
    m_cecActive = false;
}

void Q240SoundbarHardwareHandler::onPowerStateChanged(PowerState state)
{
    // A short power release in standby sets this flag. The next change to Active consumes it and
    // switches to the TV's input.
    if (state == PowerState::Active && m_pendingTvSourceSwitch) {
        m_pendingTvSourceSwitch = false;
        setAudioInputSource(getAudioInputSourceForTvSource(), nullptr);
    }
    // Called on every state change, standby included.
    handleAudibilityOfTvSpeakers();
}

// ---- the source switch ----

uint8_t Q240SoundbarHardwareHandler::getAmplifierInputSource(AudioInputSource) const
{
    // Every source gives 0.
    return 0;
}

void Q240SoundbarHardwareHandler::finishSetAudioInputSource(AudioInputSource source, McuScript &script)
{
    // Builds a predicate that matches an answer by its command id and ignores the answer's value.
    const auto answered = [](CommandId wanted) { return [wanted](CommandId id, unsigned) { return id == wanted; }; };
    // The steps go in order: volume, then TV speakers, then audio mode. Each step is paired with a
    // predicate for its own command's answer.
    script
        .next([this, source] { setInputSourceDependentVolume(source); }, answered(CommandId::Volume),
              McuScript::ContinueOnTimeout, c_sourceStepTimeout)
        .next([this] { handleAudibilityOfTvSpeakers(); }, answered(CommandId::TvSpeakersActive),
              McuScript::ContinueOnTimeout, c_sourceStepTimeout)
        .next([this, source] { setInputSourceDependentAudioMode(source); }, answered(CommandId::AudioMode),
              McuScript::ContinueOnTimeout, c_sourceStepTimeout);
}

void Q240SoundbarHardwareHandler::setInputSourceDependentVolume(AudioInputSource source)
{
    const int volume = getVolume(source);
    trace(Tracer::Info, "Q240SoundbarHardwareHandler: setting volume for",
          describeValue(getCommittedAudioInputSource()), "to", volume);
    // Goes through setProperty, the same path a request takes.
    setProperty(propertyNameOf<Volume>(), Json(volume));
}

void Q240SoundbarHardwareHandler::setInputSourceDependentAudioMode(AudioInputSource source)
{
    const AudioMode mode = getAudioMode(source);
    trace(Tracer::Info, "Q240SoundbarHardwareHandler: setting audio mode for",
          describeValue(getCommittedAudioInputSource()), "to", describeValue(mode));
    setProperty<AudioMode>(mode);
}

// ---- the per-source memory ----

SourceEntry Q240SoundbarHardwareHandler::readEntry(const Json &map, const char *mapKey, AudioInputSource source,
                                                   int max)
{
    // insert(...).second is true only the first time a map/source pair is seen, so each broken
    // entry is warned about once per run.
    const SourceEntry entry = readSourceEntry(map, source, max);
    if (entry.state == SourceEntry::Broken &&
        m_reportedBrokenEntries.insert(std::string(mapKey) + "/" + getPropertyKey(source)).second) {
        // The stored values come from a file: a broken entry must not stop the device.
        trace(Tracer::Warning, "Q240SoundbarHardwareHandler: ignoring the stored entry of", getPropertyKey(source),
              "in", mapKey, "-", map.is_object() ? map.at(getPropertyKey(source)).dump() : map.dump());
    }
    return entry;
}

AudioMode Q240SoundbarHardwareHandler::getAudioMode(AudioInputSource source)
{
    const SourceEntry entry = readEntry(m_audioModes, HardwareDataModel::c_audioModesKey, source, c_maxAudioMode);
    // A broken or missing entry gives Stereo.
    return entry.state == SourceEntry::Valid ? static_cast<AudioMode>(entry.value) : c_fallbackAudioMode;
}

int Q240SoundbarHardwareHandler::getVolume(AudioInputSource source)
{
    const SourceEntry entry = readEntry(m_volumes, HardwareDataModel::c_volumesKey, source, c_maxVolume);
    // A broken or missing entry gives 50.
    return entry.state == SourceEntry::Valid ? entry.value : c_fallbackVolume;
}

void Q240SoundbarHardwareHandler::storeEntry(Json &map, const char *mapKey, int value)
{
    // A stored map that is no object holds no source's value: a fresh one takes the new entry.
    if (!map.is_object())
        map = Json::object();
    // The entry belongs to the committed source, not to one passed in, so values reported while a
    // source plays are stored under that source.
    Json &entry = map[getPropertyKey(getCommittedAudioInputSource())];
    // An unchanged value schedules no save.
    if (entry == Json(value))
        return;
    entry = value;
    scheduleSaveProperty(mapKey, map);
}

void Q240SoundbarHardwareHandler::onValuesLoaded(const Json &values)
{
    // Only maps present in the stored object replace the defaults. A stored map of the wrong shape
    // is taken as it is, and readEntry and storeEntry deal with it.
    if (values.is_object()) {
        if (values.contains(HardwareDataModel::c_audioModesKey))
            m_audioModes = values[HardwareDataModel::c_audioModesKey];
        if (values.contains(HardwareDataModel::c_volumesKey))
            m_volumes = values[HardwareDataModel::c_volumesKey];
    }
    // Every start begins on the TV's input; the volume goes out when the values are applied.
    const AudioInputSource source = getAudioInputSourceForTvSource();
    // Example: with TV source Opt and a stored optical volume of 30, this commits Optical and then
    // Volume 30.
    commit(source);
    commit(Volume(getVolume(source)));
    // Both maps are saved back, so the defaults filled in at construction reach the file.
    scheduleSaveProperty(HardwareDataModel::c_audioModesKey, m_audioModes);
    scheduleSaveProperty(HardwareDataModel::c_volumesKey, m_volumes);
}

// ---- notifications ----

bool Q240SoundbarHardwareHandler::handleDataValueArrived(CommandId id, unsigned value)
{
    using Self = Q240SoundbarHardwareHandler;
    // Ids in these rows are decoded here; any other id goes on to the base handler.
    static constexpr NotificationRow<Self> c_rows[] = {
        {CommandId::AudioMode, &Self::onAudioMode},
        {CommandId::NightMode, &Self::commitChecked<NightMode, ValueBits::Low8>},
        {CommandId::Volume, &Self::onVolume},
    };
    static_assert(rowsArePassedOn(c_rows));
    return decodeWith(*this, c_rows, id, value) || SoundbarHardwareHandler::handleDataValueArrived(id, value);
}

// What the user sets while a source plays becomes that source's value.
void Q240SoundbarHardwareHandler::onAudioMode(unsigned value)
{
    const long long mode = extractDatum(ValueBits::Low8, value);
    // A mode above c_maxAudioMode is logged and dropped, leaving both the memory and the committed
    // mode unchanged.
    if (mode > c_maxAudioMode) {
        logInvalidValue(value, propertyNameOf<AudioMode>());
        return;
    }
    // Stored before the commit, under the committed source.
    storeEntry(m_audioModes, HardwareDataModel::c_audioModesKey, static_cast<int>(mode));
    commit(static_cast<AudioMode>(mode));
}

void Q240SoundbarHardwareHandler::onVolume(unsigned value)
{
    const long long volume = extractDatum(ValueBits::Low8, value);
    // A volume above c_maxVolume is logged and dropped, in the same way as the audio mode.
    if (volume > c_maxVolume) {
        logInvalidValue(value, propertyNameOf<Volume>());
        return;
    }
    storeEntry(m_volumes, HardwareDataModel::c_volumesKey, static_cast<int>(volume));
    commit(Volume(static_cast<int>(volume)));
}

void Q240SoundbarHardwareHandler::onAllDataReceived()
{
    // Asks for the CEC active state before the base handler finishes its start-up work.
    sendGetCommandToMcu(CommandId::CecActive, 0);
    SoundbarHardwareHandler::onAllDataReceived();
}

// ---- requests ----

void Q240SoundbarHardwareHandler::doSetProperty(Indication indication)
{
    // The LED controller gets the indication first; the commit follows.
    m_ledController.setIndication(indication);
    commit(indication);
}

void Q240SoundbarHardwareHandler::applyProperties()
{
    // Stored values in AppliedBeforeBase go out before the base handler's, and those in
    // AppliedAtStart go out after them.
    applyStoredValues<AppliedBeforeBase>();
    SoundbarHardwareHandler::applyProperties();
    applyStoredValues<AppliedAtStart>();
}

// ---- buttons ----

Button Q240SoundbarHardwareHandler::getMappedButton(Button button) const
{
    // Remote keys map onto the panel's keys. CEC volume and mute map to Plus, Minus and RemoteMute
    // only while the source is affected by CEC; otherwise they pass through unchanged.
    switch (button) {
    case Button::RemoteNum1:
        return Button::Num1;
    case Button::RemoteNum2:
        return Button::Num2;
    case Button::RemoteNum3:
        return Button::Num3;
    case Button::RemoteNum4:
        return Button::Num4;
    case Button::RemoteLeft:
        return Button::Left;
    case Button::RemoteRight:
        return Button::Right;
    case Button::RemotePlus:
        return Button::Plus;
    case Button::RemoteMinus:
        return Button::Minus;
    case Button::CecVolumeUp:
        return isCurrentSourceAffectedByCecEvents() ? Button::Plus : button;
    case Button::CecVolumeDown:
        return isCurrentSourceAffectedByCecEvents() ? Button::Minus : button;
    case Button::CecMute:
        return isCurrentSourceAffectedByCecEvents() ? Button::RemoteMute : button;
    default:
        return button;
    }
}

bool Q240SoundbarHardwareHandler::handleButtonStateChanged(Button button, ButtonState state)
{
    trace(Tracer::Info, "Q240SoundbarHardwareHandler::handleButtonStateChanged:", describeValue(button),
          describeValue(state));
    const Button mapped = getMappedButton(button);
    if (mapped != button)
        trace(Tracer::Info, "Q240SoundbarHardwareHandler: button mapped to", describeValue(mapped),
              describeValue(state));

    // Pressing a source key wakes the soundbar at once; the switch itself waits for the short
    // release.
    if (state == ButtonState::Pressed) {
        switch (mapped) {
        case Button::RemoteAux:
        case Button::RemoteTv:
        case Button::RemoteOpt:
        case Button::Source:
            leaveStandby();
            break;
        default:
            break;
        }
    } else if (state == ButtonState::ShortRelease) {
        switch (mapped) {
        case Button::Power:
        case Button::RemotePower:
            // The power button still goes on to the base handler. Here it only marks that waking
            // up should select the TV's input.
            if (isPowerStateStandby())
                m_pendingTvSourceSwitch = true;
            break;
        case Button::RemoteAux:
            setAudioInputSource(AudioInputSource::Aux, nullptr);
            break;
        case Button::RemoteTv:
            setAudioInputSource(getAudioInputSourceForTvSource(), nullptr);
            break;
        case Button::RemoteOpt:
            setAudioInputSource(AudioInputSource::Optical, nullptr);
            break;
        case Button::Source:
        case Button::RemoteSonavera:
        case Button::RemotePlayPause:
            // Som is selected only if it is not already playing.
            if (getCommittedAudioInputSource() != AudioInputSource::Som)
                setAudioInputSource(AudioInputSource::Som, nullptr);
            break;
        default:
            break;
        }
        // The number keys pick the audio mode while an input other than the streaming module plays.
        static constexpr AudioMode c_modeOfKey[] = {AudioMode::Stereo, AudioMode::Arena, AudioMode::Theater,
                                                    AudioMode::Voice};
        // Keys count from Button::Num1, so Num1 gives key 0 and selects Stereo. Remote number keys
        // arrive here already mapped.
        const int key = static_cast<int>(mapped) - static_cast<int>(Button::Num1);
        if (getCommittedAudioInputSource() != AudioInputSource::Som && key >= 0 && key < 4) {
            setProperty<AudioMode>(c_modeOfKey[key]);
            // A handled number key is not passed on to the base handler.
            return true;
        }
    }
    // The base handler receives the mapped button, not the original one.
    return HardwareHandler::handleButtonStateChanged(mapped, state);
}

} // namespace Morvex::HW::MCU
