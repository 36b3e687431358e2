/*
 * Maps each typed hardware value to its daemon key through explicit specializations of a template
 * that is only declared, so using a type that has no specialization does not compile.
 * ChassisdClient::setProperty reads c_name from here and sends it with the value's text. For
 * example, a Volume holding 30 goes out as key "volume" with JSON "30". The macro is undefined at
 * the end so it does not leak into files that include this header.
 */
#pragma once

// The hardware daemon's setting keys of the typed values of the hardware vocabulary: the name
// under which SetProperty takes a value, which is also the hyphenated GObject name of the
// daemon's D-Bus property where it has one.

#include <sonaveracpp/ExternalSpeakers.h>
#include <sonaveracpp/HardwareEnums.h>
#include <sonaveracpp/NumericProperty.h>
#include <sonaveracpp/ThreeBandEqualizerValues.h>

namespace Morvex
{
namespace HW
{

// ChassisdProperty<T>::c_name: the key of the setting held as a T. Only declared for other types.
template <typename T> struct ChassisdProperty;

// Each use defines one full specialization, so listing a type twice is a redefinition error, and a
// key string is not checked against the others.
#define SONAVERACPP_CHASSISD_PROPERTY(Type, key)                                                                       \
    template <> struct ChassisdProperty<Type> {                                                                        \
        static constexpr const char *c_name = key;                                                                     \
    }

// Numbers.
SONAVERACPP_CHASSISD_PROPERTY(AutoStandbyDelay, "auto-standby-delay");
// A NumericProperty is sent as its value in decimal: signed types through long long and unsigned
// types through unsigned long long, with an empty description.
SONAVERACPP_CHASSISD_PROPERTY(Balance, "balance");
SONAVERACPP_CHASSISD_PROPERTY(DisplayMaxBrightness, "display-max-brightness");
SONAVERACPP_CHASSISD_PROPERTY(DisplayMinBrightness, "display-min-brightness");
SONAVERACPP_CHASSISD_PROPERTY(LedBrightness, "led-brightness");
SONAVERACPP_CHASSISD_PROPERTY(LineInBoost, "line-in-boost");
SONAVERACPP_CHASSISD_PROPERTY(LipSync, "lip-sync");
SONAVERACPP_CHASSISD_PROPERTY(RearsDistanceLeft, "rears-distance-left");
SONAVERACPP_CHASSISD_PROPERTY(RearsDistanceRight, "rears-distance-right");
SONAVERACPP_CHASSISD_PROPERTY(RearsLevelLeft, "rears-level-left");
SONAVERACPP_CHASSISD_PROPERTY(RearsLevelRight, "rears-level-right");
SONAVERACPP_CHASSISD_PROPERTY(SoundbarDistance, "soundbar-distance");
SONAVERACPP_CHASSISD_PROPERTY(SubwooferDistance, "subwoofer-distance");
SONAVERACPP_CHASSISD_PROPERTY(SubwooferPhase, "subwoofer-phase");
SONAVERACPP_CHASSISD_PROPERTY(SubwooferVolumeAdjustment, "subwoofer-volume-adjustment");
SONAVERACPP_CHASSISD_PROPERTY(Volume, "volume");
SONAVERACPP_CHASSISD_PROPERTY(MaxSampleRate, "max-sample-rate");
SONAVERACPP_CHASSISD_PROPERTY(SampleRate, "sample-rate");
SONAVERACPP_CHASSISD_PROPERTY(SubwooferCrossoverFreq, "subwoofer-crossover-freq");
// The key is plain text and is only checked by the daemon, so a misspelt key still compiles and is
// only reported when the daemon answers.
SONAVERACPP_CHASSISD_PROPERTY(HardwareId, "hardware-id");

// Two-valued settings.
SONAVERACPP_CHASSISD_PROPERTY(AudioDynamicRangeControl, "audio-dynamic-range-control");
// An enumeration is sent as its underlying number; a bool enumeration is described by whether that
// number is 1.
SONAVERACPP_CHASSISD_PROPERTY(AudioSpatiora, "audio-spatiora");
SONAVERACPP_CHASSISD_PROPERTY(Cec, "cec");
SONAVERACPP_CHASSISD_PROPERTY(FixedClock, "fixed-clock");
SONAVERACPP_CHASSISD_PROPERTY(Mute, "mute");
SONAVERACPP_CHASSISD_PROPERTY(NightMode, "night-mode");
SONAVERACPP_CHASSISD_PROPERTY(RearsStereoUpmix, "rears-stereo-upmix");
SONAVERACPP_CHASSISD_PROPERTY(SpeakerPairing, "speaker-pairing");
SONAVERACPP_CHASSISD_PROPERTY(StereoWidening, "stereo-widening");
SONAVERACPP_CHASSISD_PROPERTY(HiddenMute, "hidden-mute");
SONAVERACPP_CHASSISD_PROPERTY(AutoOnOpt, "auto-on-opt");
SONAVERACPP_CHASSISD_PROPERTY(AudioDolbyProLogic2, "audio-dolby-pro-logic2");

// Enumerations.
SONAVERACPP_CHASSISD_PROPERTY(AudioInputSource, "audio-input-source");
// Other enumerations are described by their entry in getEnumStrings; a value with no entry gets
// the shared invalid description but is still sent as its number.
SONAVERACPP_CHASSISD_PROPERTY(AudioMode, "audio-mode");
SONAVERACPP_CHASSISD_PROPERTY(BluetoothIndication, "bluetooth-indication");
SONAVERACPP_CHASSISD_PROPERTY(ChannelConfiguration, "channel-configuration");
SONAVERACPP_CHASSISD_PROPERTY(DisplayLanguage, "display-language");
SONAVERACPP_CHASSISD_PROPERTY(DisplayTestPattern, "display-test-pattern");
SONAVERACPP_CHASSISD_PROPERTY(Indication, "indication");
SONAVERACPP_CHASSISD_PROPERTY(PowerButtonMode, "power-button-mode");
SONAVERACPP_CHASSISD_PROPERTY(PowerState, "power-state");
SONAVERACPP_CHASSISD_PROPERTY(SoundMode, "sound-mode");
SONAVERACPP_CHASSISD_PROPERTY(SubwooferConnectionType, "subwoofer-connection-type");
SONAVERACPP_CHASSISD_PROPERTY(TvSource, "tv-source");
// The key does not follow the type's name, so search for the key string and not for the type name.
SONAVERACPP_CHASSISD_PROPERTY(DigitalAudioFormat, "audio-format-digital-in");
SONAVERACPP_CHASSISD_PROPERTY(AutoOnAux, "auto-on-aux");

// The equaliser, as its JSON object.
SONAVERACPP_CHASSISD_PROPERTY(ThreeBandEqualizerValues, "three-band-equalizer");

// The external speakers, as their JSON object.
SONAVERACPP_CHASSISD_PROPERTY(ExternalSpeakers, "external-speakers");

#undef SONAVERACPP_CHASSISD_PROPERTY

} // namespace HW
} // namespace Morvex
