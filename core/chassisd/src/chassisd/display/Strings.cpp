/*
 * Holds every display text in two languages and composes the three-slot Texts that layers show. A
 * table indexed by language and then by id is built on the first lookup: the fixed rows come from
 * c_fixedTexts, and the slot after them holds the firmware version, checked by the text encoder.
 * The selected language is a static index that set changes and get reads on every call, so text
 * callables evaluated later follow it. formatValueStrings lays out a number with its unit and
 * label, and formatLongText joins text parts into one scrolling string.
 */
#include "display/Strings.h"

#include <microlink/TextEncoder.h>
#include <sonaveracpp/Hardware.h>

namespace Morvex
{
namespace HW
{
namespace Display
{

using Tools::String;

namespace
{

// One fixed text per language; buildTable copies english into language index 0 and german into
// index 1.
struct FixedText {
    const char *english;
    const char *german;
};

// Ids 0 to 183 in order.
// clang-format off
constexpr FixedText c_fixedTexts[] = {
    /*   0 Empty */ {"", ""},
    /*   1 Sound */ {"Sound", "Klang"},
    /*   2 High */ {"High", "H[hen"},
    /*   3 Mid */ {"Mid", "Mitten"},
    /*   4 Bass */ {"Bass", "Tiefen"},
    /*   5 AdvancedSoundShort */ {"Advanc.", "Erweit."},
    /*   6 AdvancedSoundSettings */ {"Advanced Sound Settings", "Erweiterte Klang-Einstellungen"},
    /*   7 DrcShort */ {"DRC", "DRC"},
    /*   8 DynamicRangeControl */ {"Dynamic Range Control", "Dynamische Steuerung des Klangbilds"},
    /*   9 SpeakerShort */ {"Speaker", "Lautspr."},
    /*  10 SpeakerSettings */ {"Speaker Settings", "Lautsprecher-Einstellungen"},
    /*  11 SoundbarShort */ {"SB", "SB"},
    /*  12 SoundbarSettings */ {"Soundbar Settings", "Soundbar-Einstellungen"},
    /*  13 Soundbar */ {"Soundbar", "Soundbar"},
    /*  14 SoundbarDistanceShort */ {"Dist.", "Abst."},
    /*  15 DistanceToSoundbar */ {"Distance to Soundbar", "Abstand zur Soundbar"},
    /*  16 Rears */ {"Rears", "Rears"},
    /*  17 RearLeft */ {"Rear L", "Rear L"},
    /*  18 RearRight */ {"Rear R", "Rear R"},
    /*  19 RearLevelLeftShort */ {"Lvl L", "Pegel L"},
    /*  20 RearLevelLeft */ {"Level of Rear Left", "Rear Pegel links"},
    /*  21 RearLevelRightShort */ {"Lvl R", "Pegel R"},
    /*  22 RearLevelRight */ {"Level of Rear Right", "Rear Pegel rechts"},
    /*  23 RearDistanceLeftShort */ {"Dist. L", "Abst. L"},
    /*  24 RearDistanceLeft */ {"Distance to Rear Left", "Abstand zum Rear links"},
    /*  25 RearDistanceRightShort */ {"Dist. R", "Abst. R"},
    /*  26 RearDistanceRight */ {"Distance to Rear Right", "Abstand zum Rear rechts"},
    /*  27 Stereo */ {"Stereo", "Stereo"},
    /*  28 AddRearsToStereoInput */ {"Add Rears to Stereo Input", "F]ge Rears zum Stereo-Signal hinzu"},
    /*  29 Pairing */ {"Pairing", "Koppeln"},
    /*  30 SpeakerPairing */ {"Pairing", "Verbin."},
    /*  31 PressPlayToEnterPairing */ {"Press PLAY to Enter Pairing", "Dr]cke PLAY zum Koppeln"},
    /*  32 Sub */ {"Sub", "Sub"},
    /*  33 ExternalSubwooferShort */ {"Ext.Sub", "Ext.Sub"},
    /*  34 ExternalSubwoofer */ {"External Subwoofer", "Externer Subwoofer"},
    /*  35 SubwooferTypeShort */ {"Type", "Typ"},
    /*  36 SubwooferConnectionType */ {"Connection Type of External Subwoofer", "Verbindungstyp des externen Subwoofers"},
    /*  37 SubwooferLevelShort */ {"Level", "Pegel"},
    /*  38 SubwooferLevel */ {"Level of Subwoofer", "Pegel des Subwoofers"},
    /*  39 SubwooferDistanceShort */ {"Dist.", "Abst."},
    /*  40 SubwooferDistance */ {"Distance to Subwoofer", "Abstand zum Subwoofer"},
    /*  41 SubwooferPhaseShort */ {"Phase", "Phase"},
    /*  42 SubwooferPhaseShift */ {"Phase Shift of Subwoofer", "Phasenverschiebung des Subwoofers"},
    /*  43 DisconnectShort */ {"Discon.", "Trennen"},
    /*  44 DisconnectSubwoofer */ {"Disconnect Subwoofer", "Trenne Verbindung zum Subwoofer"},
    /*  45 System */ {"System", "System"},
    /*  46 SystemSettings */ {"System Settings", "System-Einstellungen"},
    /*  47 Display */ {"Display", "Display"},
    /*  48 MaxBrightnessShort */ {"Bright.", "Hellig."},
    /*  49 SetMaxBrightness */ {"Set Maximum Display Brightness", "Setze maximale Display-Helligkeit"},
    /*  50 FadeShort */ {"Fade", "Dimmen"},
    /*  51 SetFadeBrightness */ {"Set Fade-Brightness of Display Content", "Setze Dimm-Helligkeit"},
    /*  52 LedBrightnessShort */ {"LED Br.", "LED"},
    /*  53 LedBrightness */ {"LED Brightness", "Helligkeit der Front-LEDs"},
    /*  54 Source */ {"Source", "Quelle"},
    /*  55 HdmiShort */ {"HDMI", "HDMI"},
    /*  56 TvHdmiSettings */ {"TV/HDMI Settings", "TV/HDMI-Einstellung"},
    /*  57 Cec */ {"CEC", "CEC"},
    /*  58 AutoOn */ {"AutoOn", "AutoAn"},
    /*  59 Tv */ {"TV", "TV"},
    /*  60 Hdmi */ {"HDMI", "HDMI"},
    /*  61 Aux */ {"AUX", "AUX"},
    /*  62 Optical */ {"OPT", "OPT"},
    /*  63 EcoShort */ {"Eco", "Eco"},
    /*  64 SetEcoModeTimer */ {"Set Eco-Mode Timer", "Setze Zeit bis zum automatischen Eco-Mode"},
    /*  65 SoftwareShort */ {"Softw.", "Softw."},
    /*  66 Software */ {"Software", "Software"},
    /*  67 ResetShort */ {"Reset", "Werk."},
    /*  68 ResetToFactorySettings */ {"Reset System to Factory Settings", "Setze das System auf Werkseinstellungen zur]ck"},
    /*  69 Sonavera */ {"Sonavera", "Sonavera"},
    /*  70 UseSonaveraAppForSetup */ {"Use Sonavera App for Setup", "Nutze die Sonavera App zur Einrichtung"},
    /*  71 MyMusic */ {"My Music", "My Music"},
    /*  72 LineIn */ {"Line-In", "Line-In"},
    /*  73 TuneIn */ {"TuneIn", "TuneIn"},
    /*  74 SoundCloud */ {"SoundCloud", "SoundCloud"},
    /*  75 Tidal */ {"TIDAL", "TIDAL"},
    /*  76 Bluetooth */ {"Bluetooth", "Bluetooth"},
    /*  77 Cast */ {"Cast", "Cast"},
    /*  78 Spotify */ {"Spotify", "Spotify"},
    /*  79 Volume */ {"Vol", "Vol"},
    /*  80 Mute */ {"Mute", "Stumm"},
    /*  81 Setup */ {"Setup", "Setup"},
    /*  82 SetupSuccessful */ {"Setup Successful", "Setup erfolgreich"},
    /*  83 Invalid */ {"Invalid", "Ung]ltig"},
    /*  84 UnitDecibel */ {"dB", "dB"},
    /*  85 UnitPercent */ {"%", "%"},
    /*  86 UnitMetre */ {"m", "m"},
    /*  87 UnitDegree */ {"*", "*"},
    /*  88 UnitMinute */ {"min", "min"},
    /*  89 UnitMillisecond */ {"ms", "ms"},
    /*  90 On */ {"On", "An"},
    /*  91 Off */ {"Off", "Aus"},
    /*  92 Enable */ {"Enable", "Ein"},
    /*  93 Disable */ {"Disable", "Aus"},
    /*  94 Movie */ {"Movie", "Movie"},
    /*  95 Music */ {"Music", "Music"},
    /*  96 NavHintNone */ {"|", "|"},
    /*  97 NavHintPrevious */ {"?", "?"},
    /*  98 NavHintNext */ {"@", "@"},
    /*  99 NavHintParent */ {"{|", "{|"},
    /* 100 NavHintChild */ {"|}", "|}"},
    /* 101 NavHintPreviousNext */ {"=", "="},
    /* 102 NavHintParentChild */ {"{|}", "{|}"},
    /* 103 NavHintPreviousChild */ {"?}", "?}"},
    /* 104 NavHintNextChild */ {"@}", "@}"},
    /* 105 NavHintParentPrevious */ {"{?", "{?"},
    /* 106 NavHintParentNext */ {"{@", "{@"},
    /* 107 NavHintParentPreviousNext */ {"{=", "{="},
    /* 108 NavHintPreviousNextChild */ {"=}", "=}"},
    /* 109 NavHintParentPreviousChild */ {"{?}", "{?}"},
    /* 110 NavHintParentNextChild */ {"{@}", "{@}"},
    /* 111 NavHintAll */ {"{=}", "{=}"},
    /* 112 None */ {"None", "Kein"},
    /* 113 Wired */ {"Wired", "Kabel"},
    /* 114 Wireless */ {"Wireless", "Funk"},
    /* 115 SubwooferConnected */ {"Subwoofer Connected", "Subwoofer verbunden"},
    /* 116 RearsConnected */ {"Rears Connected", "Rears verbunden"},
    /* 117 RearsMissing */ {"Rears Missing", "Rears fehlen"},
    /* 118 SubwooferMissing */ {"Subwoofer Missing", "Subwoofer fehlt"},
    /* 119 BluetoothConnected */ {"Bluetooth Connected", "Bluetooth verbunden"},
    /* 120 BluetoothNotConnected */ {"Bluetooth Not Connected", "Bluetooth nicht verbunden"},
    /* 121 HoldBluetoothToPair */ {"Hold BLUETOOTH to Start Pairing", "Halte BLUETOOTH zum Koppeln"},
    /* 122 ModeShort */ {"Mode", "Modus"},
    /* 123 Pure */ {"Pure", "Pur"},
    /* 124 Voice */ {"Voice", "Sprache"},
    /* 125 Night */ {"Night", "Nacht"},
    /* 126 Spatiora */ {"Spatiora", "Spatiora"},
    /* 127 Dts */ {"DTS", "DTS"},
    /* 128 DolbyAudio */ {"Dolby Audio", "Dolby Audio"},
    /* 129 CalibrationShort */ {"Calib.", "Kalib."},
    /* 130 StartTestTone */ {"Start Test Tone for Speaker Calibration", "Starte den Testton zur Kalibrierung der Lautsprecher"},
    /* 131 ListSeparator */ {", ", ", "},
    /* 132 Blank */ {" ", " "},
    /* 133 Pcm */ {"PCM", "PCM"},
    /* 134 Unknown */ {"Unknown", "Unbekannt"},
    /* 135 Balance */ {"Balance", "Balance"},
    /* 136 BalanceChannelLevels */ {"Balance Channel Levels", "Setze Balance der Lautsprecher-Pegel"},
    /* 137 SubwooferFailedToConnect */ {"Subwoofer Failed to Connect", "Verbindung zum Subwoofer fehlgeschlagen"},
    /* 138 RearLeftFailedToConnect */ {"Rear Left Failed to Connect", "Verbindung zum Rear links fehlgeschlagen"},
    /* 139 RearRightFailedToConnect */ {"Rear Right Failed to Connect", "Verbindung zum Rear rechts fehlgeschlagen"},
    /* 140 RearLeftConnected */ {"Rear Left Connected", "Verbunden mit Rear links"},
    /* 141 RearRightConnected */ {"Rear Right Connected", "Verbunden mit Rear rechts"},
    /* 142 RearsFailedToConnect */ {"Rears Failed to Connect", "Verbindung mit Rears fehlgeschlagen"},
    /* 143 Back */ {"Back", "Zur]ck"},
    /* 144 DolbyProLogic2 */ {"Dolby PL II", "Dolby PL II"},
    /* 145 LipSyncShort */ {"LipSync", "LipSync"},
    /* 146 SynchronizeAudioAndVideo */ {"Synchronize Audio and Visual Content", "Synchronisiere Ton und Bild miteinander"},
    /* 147 PressMinusToReset */ {"Press MINUS for 8 Seconds to Reset or BACK to Exit", "Dr]cke MINUS f]r 8 Sekunden zum Zur]cksetzen oder ZUR]CK zum Verlassen"},
    /* 148 Rebooting */ {"Rebooting", "Neustart"},
    /* 149 Hold */ {"Hold", "Halten"},
    /* 150 OnlyWithRearsOrSubwoofer */ {"Only Available with Rears or Subwoofer", "Nur verf]gbar mit Rears oder Subwoofer"},
    /* 151 Preset1 */ {"Preset 1", "Preset 1"},
    /* 152 Preset2 */ {"Preset 2", "Preset 2"},
    /* 153 Preset3 */ {"Preset 3", "Preset 3"},
    /* 154 HoldPresetToSave */ {"Hold PRESET to Save Preset", "Halte PRESET zum Speichern eines Presets"},
    /* 155 PresetsNotApplicable */ {"Saving Presets for this Source Is Not Applicable", "Presets werden f]r diese Quelle nicht unterst]tzt"},
    /* 156 SensitivityLowest */ {"Lowest", "Schw^ch."},
    /* 157 SensitivityLow */ {"Low", "Schwach"},
    /* 158 SensitivityDefault */ {"Default", "Normal"},
    /* 159 SensitivityHigh */ {"High", "Hohe"},
    /* 160 SensitivityHighest */ {"Highest", "H[chste"},
    /* 161 SensitivityShort */ {"Sens.", "Empf."},
    /* 162 SetAutoOnSensitivity */ {"Set AutoOn Sensitivity", "Setze Pegel-Empfindlichkeit f]r automatisches Einschalten"},
    /* 163 Info */ {"Info", "Info"},
    /* 164 Connecting */ {"Connecting", "Verbinden"},
    /* 165 UpdateShort */ {"Update", "Update"},
    /* 166 SearchForUpdates */ {"Search for Updates", "Updates suchen"},
    /* 167 Searching */ {"Searching", "Suche"},
    /* 168 Downloading */ {"Downloading", "Downloading"},
    /* 169 SoftwareUpToDate */ {"Your Software Is Up-to-Date", "Software ist aktuell"},
    /* 170 UpdateAvailable */ {"Update Available - Press PLAY to Install or BACK to Exit", "Update verf]gbar - Dr]cke PLAY zum Installieren oder ZUR]CK zum Verlassen"},
    /* 171 Updating */ {"Updating", "Updating"},
    /* 172 VersionShort */ {"Vers.", "Vers."},
    /* 173 SoftwareVersion */ {"Software Version", "Software Version"},
    /* 174 SomethingWentWrong */ {"Something Went Wrong - Please Try Again Later", "Irgendwas ist schiefgelaufen - Versuche es sp^ter noch einmal"},
    /* 175 LanguageShort */ {"Lang.", "Sprach."},
    /* 176 LanguageSelection */ {"Language Selection", "Sprach-Einstellung"},
    /* 177 English */ {"English", "Englisch"},
    /* 178 German */ {"German", "Deutsch"},
    /* 179 Hi */ {"Hi", "Hi"},
    /* 180 SelectLanguage */ {"W^hle deine Sprache/Select Language", "W^hle deine Sprache/Select Language"},
    /* 181 EnableSpotifyInApp */ {"Enable Spotify in the Sonavera App", "Aktiviere Spotify in der Sonavera App"},
    /* 182 UseSpotifyAppToConnect */ {"Use Spotify App to Connect", "Benutze die Spotify App zum Verbinden"},
    /* 183 LetsGetStarted */ {"Let's get started!", "Ohren auf. Los geht's!"},
};
// clang-format on

constexpr size_t c_languages = 2;
// The count is derived from the array, so adding a row changes it, and the static_asserts below
// then require matching changes in Strings.
constexpr size_t c_fixedCount = sizeof(c_fixedTexts) / sizeof(c_fixedTexts[0]);
// Strings::c_count must be exactly one larger than the number of fixed rows, because the extra
// slot holds the version.
static_assert(c_fixedCount + 1 == Strings::c_count, "one row per fixed id");
// FirmwareVersion must be the id right after the last fixed row, since buildTable writes the
// version at index c_fixedCount.
static_assert(static_cast<size_t>(Strings::Id::FirmwareVersion) == c_fixedCount, "the version follows the fixed texts");

using Table = std::array<std::array<String, Strings::c_count>, c_languages>;

// Runs once, from the static inside get, so the firmware version is read at the first text lookup
// and never again.
Table buildTable()
{
    // Default-constructed strings fill any slot not written below; given the static_asserts above,
    // no such slot remains.
    Table table;
    // The version is checked once for both languages; text the encoder rejects becomes the literal
    // "unknown", not the translated Unknown row.
    const String version = validate(Tools::Hardware::getFirmwareVersion());
    // The row index is used directly as the id, so the row order in c_fixedTexts must match the
    // order of Strings::Id.
    for (size_t id = 0; id < c_fixedCount; ++id) {
        table[0][id] = c_fixedTexts[id].english;
        table[1][id] = c_fixedTexts[id].german;
    }
    // The version is not translated: both languages get the same text.
    table[0][c_fixedCount] = version;
    table[1][c_fixedCount] = version;
    return table;
}

} // namespace

// Set during static initialisation from the default language.
DisplayLanguage Strings::s_language = Strings::getDefaultDisplayLanguage();

// Returns a reference into the table, in the language selected at the moment of the call.
const String &Strings::get(Id id)
{
    // A function-local static is initialised once, on the first call, and the language guarantees
    // a single initialisation even when first calls are concurrent. The table lives until the
    // program exits, so the returned references stay valid.
    static const Table s_strings = buildTable();
    // at() on both levels throws std::out_of_range for a language index above 1 or an id past
    // FirmwareVersion, instead of reading outside the table.
    return s_strings.at(static_cast<size_t>(s_language)).at(static_cast<size_t>(id));
}

void Strings::set(DisplayLanguage language)
{
    // Only the index changes. Strings already fetched keep their language, while every later get,
    // including those made by layer text callables at the next render, returns the new language.
    s_language = language;
}

String validate(const String &text)
{
    // Keeps the text when the microcontroller's encoder accepts it; otherwise returns the
    // lowercase, untranslated "unknown".
    return MCU::TextEncoder::isValid(text) ? text : String("unknown");
}

// Produces {label, empty, number} when a real label is given and {number, empty, label text}
// otherwise. Example: value 4.5, precision 1, unit UnitDecibel and label Mid give, in English,
// {"Mid", "", N + " dB"}, where N is String::fromDouble(4.5, 1).
Texts formatValueStrings(double value, unsigned precision, Strings::Id unit, Strings::Id label)
{
    // precision is 0 for the integer constructors and 1 for double, so an int never shows a
    // decimal.
    String number = String::fromDouble(value, precision);
    // An Empty unit adds nothing, not even the space.
    if (unit != Strings::Id::Empty) {
        number += " ";
        number += Strings::get(unit);
    }
    // NavHintPreviousNext is treated like no label, so the hint goes after the number.
    // valueLayer's alignment test mirrors this condition and must change with it.
    if (label != Strings::Id::Empty && label != Strings::Id::NavHintPreviousNext)
        return {Strings::get(label), String(), std::move(number)};
    // Here label is Empty or NavHintPreviousNext, and its own text fills the third slot.
    return {std::move(number), String(), Strings::get(label)};
}

// Concatenates the parts in order, in the current language, so a status line redrawn after a
// language change is rebuilt in full. Example: the parts Volume, Blank and integer 35 give "Vol
// 35" in either language.
Texts formatLongText(const std::vector<TextPart> &parts)
{
    // Starts empty, so an empty parts vector yields an empty middle slot.
    String text;
    for (const TextPart &part : parts) {
        switch (part.type) {
        case TextPart::Type::Id:
            // The id is looked up now, at evaluation, not when the part was created.
            text += Strings::get(part.value.id);
            break;
        case TextPart::Type::Integer:
            text += String::fromInt32(part.value.integer);
            break;
        case TextPart::Type::Float:
            // Float parts always get one decimal.
            text += String::fromDouble(part.value.number, 1);
            break;
        // A part of any other type adds nothing to the text.
        default:
            break;
        }
    }
    // The joined text goes in the middle slot, where LayerData::scroll also places a single id.
    return {String(), std::move(text), String()};
}

} // namespace Display
} // namespace HW
} // namespace Morvex
