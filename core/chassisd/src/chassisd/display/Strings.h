#pragma once

// The front display's texts: one table of fixed texts in English and German, addressed by
// Strings::Id, plus the device's software version; and the helpers that turn numbers and text
// pieces into the three texts of a layer (short, long and third text).
//
// Display texts hold printable ASCII only: the microcontroller gets each character as its code
// minus 0x20. German umlauts are written with characters the display font draws as umlauts:
// "[" for o-umlaut, "]" for u-umlaut (both cases), "^" for a-umlaut. The characters "{", "}",
// "|", "?", "@" and "=" of the navigation hints are glyphs of the font.
//
// Main loop only, like everything of the display.

#include <sonaveracpp/HardwareEnums.h>
#include <sonaveracpp/String.h>

#include <array>
#include <cstdint>
#include <vector>

namespace Morvex
{
namespace HW
{
namespace Display
{

// Short text, long text, third text. A short text that is empty under a long text that is not
// makes the content a scrolling text.
using Texts = std::array<Tools::String, 3>;

class Strings
{
public:
    enum class Id : uint8_t {
        Empty = 0,
        Sound = 1,
        High = 2,
        Mid = 3,
        Bass = 4,
        AdvancedSoundShort = 5,
        AdvancedSoundSettings = 6,
        DrcShort = 7,
        DynamicRangeControl = 8,
        SpeakerShort = 9,
        SpeakerSettings = 10,
        SoundbarShort = 11,
        SoundbarSettings = 12,
        Soundbar = 13,
        SoundbarDistanceShort = 14,
        DistanceToSoundbar = 15,
        Rears = 16,
        RearLeft = 17,
        RearRight = 18,
        RearLevelLeftShort = 19,
        RearLevelLeft = 20,
        RearLevelRightShort = 21,
        RearLevelRight = 22,
        RearDistanceLeftShort = 23,
        RearDistanceLeft = 24,
        RearDistanceRightShort = 25,
        RearDistanceRight = 26,
        Stereo = 27,
        AddRearsToStereoInput = 28,
        Pairing = 29,
        SpeakerPairing = 30,
        PressPlayToEnterPairing = 31,
        Sub = 32,
        ExternalSubwooferShort = 33,
        ExternalSubwoofer = 34,
        SubwooferTypeShort = 35,
        SubwooferConnectionType = 36,
        SubwooferLevelShort = 37,
        SubwooferLevel = 38,
        SubwooferDistanceShort = 39,
        SubwooferDistance = 40,
        SubwooferPhaseShort = 41,
        SubwooferPhaseShift = 42,
        DisconnectShort = 43,
        DisconnectSubwoofer = 44,
        System = 45,
        SystemSettings = 46,
        Display = 47,
        MaxBrightnessShort = 48,
        SetMaxBrightness = 49,
        FadeShort = 50,
        SetFadeBrightness = 51,
        LedBrightnessShort = 52,
        LedBrightness = 53,
        Source = 54,
        HdmiShort = 55,
        TvHdmiSettings = 56,
        Cec = 57,
        AutoOn = 58,
        Tv = 59,
        Hdmi = 60,
        Aux = 61,
        Optical = 62,
        EcoShort = 63,
        SetEcoModeTimer = 64,
        SoftwareShort = 65,
        Software = 66,
        ResetShort = 67,
        ResetToFactorySettings = 68,
        Sonavera = 69,
        UseSonaveraAppForSetup = 70,
        MyMusic = 71,
        LineIn = 72,
        TuneIn = 73,
        SoundCloud = 74,
        Tidal = 75,
        Bluetooth = 76,
        Cast = 77,
        Spotify = 78,
        Volume = 79,
        Mute = 80,
        Setup = 81,
        SetupSuccessful = 82,
        Invalid = 83,
        UnitDecibel = 84,
        UnitPercent = 85,
        UnitMetre = 86,
        UnitDegree = 87,
        UnitMinute = 88,
        UnitMillisecond = 89,
        On = 90,
        Off = 91,
        Enable = 92,
        Disable = 93,
        Movie = 94,
        Music = 95,
        NavHintNone = 96,
        NavHintPrevious = 97,
        NavHintNext = 98,
        NavHintParent = 99,
        NavHintChild = 100,
        NavHintPreviousNext = 101,
        NavHintParentChild = 102,
        NavHintPreviousChild = 103,
        NavHintNextChild = 104,
        NavHintParentPrevious = 105,
        NavHintParentNext = 106,
        NavHintParentPreviousNext = 107,
        NavHintPreviousNextChild = 108,
        NavHintParentPreviousChild = 109,
        NavHintParentNextChild = 110,
        NavHintAll = 111,
        None = 112,
        Wired = 113,
        Wireless = 114,
        SubwooferConnected = 115,
        RearsConnected = 116,
        RearsMissing = 117,
        SubwooferMissing = 118,
        BluetoothConnected = 119,
        BluetoothNotConnected = 120,
        HoldBluetoothToPair = 121,
        ModeShort = 122,
        Pure = 123,
        Voice = 124,
        Night = 125,
        Spatiora = 126,
        Dts = 127,
        DolbyAudio = 128,
        CalibrationShort = 129,
        StartTestTone = 130,
        ListSeparator = 131,
        Blank = 132,
        Pcm = 133,
        Unknown = 134,
        Balance = 135,
        BalanceChannelLevels = 136,
        SubwooferFailedToConnect = 137,
        RearLeftFailedToConnect = 138,
        RearRightFailedToConnect = 139,
        RearLeftConnected = 140,
        RearRightConnected = 141,
        RearsFailedToConnect = 142,
        Back = 143,
        DolbyProLogic2 = 144,
        LipSyncShort = 145,
        SynchronizeAudioAndVideo = 146,
        PressMinusToReset = 147,
        Rebooting = 148,
        Hold = 149,
        OnlyWithRearsOrSubwoofer = 150,
        Preset1 = 151,
        Preset2 = 152,
        Preset3 = 153,
        HoldPresetToSave = 154,
        PresetsNotApplicable = 155,
        SensitivityLowest = 156,
        SensitivityLow = 157,
        SensitivityDefault = 158,
        SensitivityHigh = 159,
        SensitivityHighest = 160,
        SensitivityShort = 161,
        SetAutoOnSensitivity = 162,
        Info = 163,
        Connecting = 164,
        UpdateShort = 165,
        SearchForUpdates = 166,
        Searching = 167,
        Downloading = 168,
        SoftwareUpToDate = 169,
        UpdateAvailable = 170,
        Updating = 171,
        VersionShort = 172,
        SoftwareVersion = 173,
        SomethingWentWrong = 174,
        LanguageShort = 175,
        LanguageSelection = 176,
        English = 177,
        German = 178,
        Hi = 179,
        SelectLanguage = 180,
        EnableSpotifyInApp = 181,
        UseSpotifyAppToConnect = 182,
        LetsGetStarted = 183,
        // The validated software version, the same in both languages.
        FirmwareVersion = 184,
    };
    static constexpr size_t c_count = 185;

    // The text of the id in the selected language. The first call builds the table, reading the
    // software version once per process. Throws std::out_of_range for an id above 184 or a
    // language other than English and German.
    static const Tools::String &get(Id id);
    // Selects the language of later get calls; redraws nothing.
    static void set(DisplayLanguage language);
    static constexpr DisplayLanguage getDefaultDisplayLanguage() { return DisplayLanguage::English; }

private:
    static DisplayLanguage s_language;
};

// One piece of a composed long text: a text id, a signed integer or a float.
struct TextPart {
    enum class Type : uint8_t { Id = 0, Integer = 1, Float = 2 };

    TextPart(Strings::Id id) : type(Type::Id) { value.id = id; }
    TextPart(int32_t integer) : type(Type::Integer) { value.integer = integer; }
    TextPart(float number) : type(Type::Float) { value.number = number; }

    Type type;
    union {
        Strings::Id id;
        int32_t integer;
        float number;
    } value;
};

// The text unchanged when every byte is printable ASCII (0x20 to 0x7E), else "unknown".
Tools::String validate(const Tools::String &text);

// The number printed with the given decimals, followed by a blank and the unit's text unless
// the unit is Empty. A label (other than Empty and the "=" hint) becomes the short text with the
// number as third text; otherwise the number is the short text and the label's text the third.
Texts formatValueStrings(double value, unsigned precision, Strings::Id unit, Strings::Id label);

// A scrolling text: the pieces joined as long text (ids as their texts, integers in decimal,
// floats with one decimal; pieces of any other type add nothing), empty short and third texts.
Texts formatLongText(const std::vector<TextPart> &parts);

} // namespace Display
} // namespace HW
} // namespace Morvex
