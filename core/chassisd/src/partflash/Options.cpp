/*
 * Parses the flasher's command line with GLib's option parser into a local RawOptions. A
 * post-parse hook refuses values that packets cannot carry, and only after a successful parse is
 * everything copied into Options' statics. The -c option goes through a callback that gets the
 * same RawOptions as group data. Once the statics are set, firmwareFile() derives the image name
 * from -f or from the platform's hardware type and the component, and getFirmwareFileWithPath()
 * joins that name to -p. reset() returns the statics to the values they are defined with.
 */
#include "Options.h"

#include <glib.h>

#include <cstdio>

#include <microlink/TextEncoder.h>
#include <sonaveracpp/Hardware.h>
#include <sonaveracpp/Tracer.h>

namespace Morvex::HW::MCU
{

using Tools::String;

String Options::s_deviceName;
Component Options::s_component = Component::Dsp;
String Options::s_firmwareFile;
// -1 stands for no -H; hasHardwareType tests for exactly this value.
int Options::s_hardwareType = -1;
bool Options::s_listHardwareTypes = false;
String Options::s_path;
bool Options::s_force = false;
bool Options::s_testMode = false;
int Options::s_testTimeoutSeconds = 0;
int Options::s_testChunkSize = 0;
String Options::s_displayText;

namespace
{

// What GLib's parser writes into; copied into the statics after a successful parse.
struct RawOptions {
    gchar *device = nullptr;
    gchar *file = nullptr;
    gint hardwareType = -1;
    gboolean listHardwareTypes = FALSE;
    gchar *path = nullptr;
    gboolean force = FALSE;
    gboolean testMode = FALSE;
    gint testTimeout = 0;
    gint testChunkSize = 0;
    gchar *displayText = nullptr;
    // Set only by the -c callback, which receives this struct as the group's user data.
    Component component = Component::Dsp;

    // GLib allocates the string and filename values; g_free ignores null, so options that were
    // left out need no check.
    ~RawOptions()
    {
        g_free(device);
        g_free(file);
        g_free(path);
        g_free(displayText);
    }
};

// Called by GLib for each -c. Only the exact lower-case names are accepted, and the error it sets
// makes the whole parse fail.
gboolean setComponent(const gchar *, const gchar *value, gpointer data, GError **error)
{
    auto *raw = static_cast<RawOptions *>(data);
    if (g_strcmp0(value, "dsp") == 0) {
        raw->component = Component::Dsp;
        return TRUE;
    }
    if (g_strcmp0(value, "hdmi") == 0) {
        raw->component = Component::Hdmi;
        return TRUE;
    }
    g_set_error(error, G_OPTION_ERROR, G_OPTION_ERROR_BAD_VALUE, "error parsing -c option: use 'dsp' or 'hdmi'");
    return FALSE;
}

// The numbers and the text go into packets: a value they cannot carry is refused here, instead
// of being cut short on the way to the microcontroller.
gboolean checkValues(GOptionContext *, GOptionGroup *, gpointer data, GError **error)
{
    // Runs as the group's post-parse hook, after every option has been read. Returning FALSE makes
    // g_option_context_parse fail, so the statics are never set from a refused value.
    const auto *raw = static_cast<const RawOptions *>(data);
    if (raw->testTimeout < 0) {
        g_set_error(error, G_OPTION_ERROR, G_OPTION_ERROR_BAD_VALUE,
                    "error parsing -T option: use a number of seconds from 0 on");
        return FALSE;
    }
    // Example: -S 70000 is over 65535 and is refused; -S 0 passes and keeps the platform's chunk
    // size.
    if (raw->testChunkSize < 0 || raw->testChunkSize > Options::c_maxTestChunkSize) {
        g_set_error(error, G_OPTION_ERROR, G_OPTION_ERROR_BAD_VALUE,
                    "error parsing -S option: use a number of bytes from 0 to %d", Options::c_maxTestChunkSize);
        return FALSE;
    }
    const String text(raw->displayText);
    if (text.size() > Options::c_maxDisplayTextLength || !TextEncoder::isValid(text)) {
        g_set_error(error, G_OPTION_ERROR, G_OPTION_ERROR_BAD_VALUE,
                    "error parsing -D option: use at most %zu printable ASCII characters",
                    Options::c_maxDisplayTextLength);
        return FALSE;
    }
    return TRUE;
}

} // namespace

bool Options::parseCommandLine(char **argv, int argc)
{
    // Clears earlier results first, so a failed parse leaves every static at its default.
    reset();
    RawOptions raw;
    // The entries point into raw, which lives through the whole parse; the all-null entry ends the
    // table, as GLib requires.
    const GOptionEntry entries[] = {
        {"device", 'd', 0, G_OPTION_ARG_STRING, &raw.device,
         "serial device name; you can use socat to emulate, e.g.: 'socat -d pty,link=/tmp/ttyS1 "
         "pty,link=/tmp/ttyS2'",
         "<device name>"},
        {"component", 'c', 0, G_OPTION_ARG_CALLBACK, reinterpret_cast<gpointer>(&setComponent),
         "component to flash [dsp|hdmi] (default is <dsp>)", "<component name>"},
        {"file", 'f', 0, G_OPTION_ARG_FILENAME, &raw.file, "file with firmware binary to flash component with",
         "<firmware file>"},
        {"hardware-type", 'H', 0, G_OPTION_ARG_INT, &raw.hardwareType, "set hardware type to <type>", "<type>"},
        {"list-hardware-types", 0, 0, G_OPTION_ARG_NONE, &raw.listHardwareTypes, "list known hardware types", nullptr},
        {"path", 'p', 0, G_OPTION_ARG_FILENAME, &raw.path, "path to directory to search for MCU firmware binary",
         "<firmware file>"},
        {"force", 'F', 0, G_OPTION_ARG_NONE, &raw.force, "flash the firmware without any version checks", nullptr},
        {"test-mode", 't', 0, G_OPTION_ARG_NONE, &raw.testMode,
         "return exit code 1 (instead of 0) when flashing succeeds with fallback", nullptr},
        {"test-timeout", 'T', 0, G_OPTION_ARG_INT, &raw.testTimeout, "global timeout in seconds for testing",
         "<seconds>"},
        {"test-chunksize", 'S', 0, G_OPTION_ARG_INT, &raw.testChunkSize, "chunk size in bytes for testing", "<bytes>"},
        {"display-text", 'D', 0, G_OPTION_ARG_STRING, &raw.displayText, "text to show on the display", "<text>"},
        {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
    };

    GOptionContext *context = g_option_context_new(nullptr);
    // The main group hands its data to the -c callback and to the final check.
    GOptionGroup *group = g_option_group_new(nullptr, nullptr, nullptr, &raw, nullptr);
    g_option_group_add_entries(group, entries);
    g_option_group_set_parse_hooks(group, nullptr, &checkValues);
    g_option_context_set_main_group(context, group);
    GError *error = nullptr;
    const gboolean parsed = g_option_context_parse(context, &argc, &argv, &error);
    // Freeing the context also frees the main group it owns; error is separate and is cleared
    // below.
    g_option_context_free(context);
    if (!parsed) {
        std::fprintf(stderr, "%s\n", error ? error->message : "");
        g_clear_error(&error);
        return false;
    }

    // Without -d, the platform's serial device for the microcontroller is used.
    s_deviceName = raw.device ? String(raw.device) : Tools::Hardware::getMcuSerialDevice();
    s_component = raw.component;
    s_firmwareFile = raw.file;
    s_hardwareType = raw.hardwareType;
    s_listHardwareTypes = raw.listHardwareTypes;
    s_path = raw.path;
    s_force = raw.force;
    s_testMode = raw.testMode;
    s_testTimeoutSeconds = raw.testTimeout;
    s_testChunkSize = raw.testChunkSize;
    s_displayText = raw.displayText;

    // Listing hardware types needs no firmware name, so it succeeds here.
    if (s_listHardwareTypes) {
        return true;
    }
    // Decided on the detected hardware type: the -H override is not in force yet.
    if (!firmwareFile().empty()) {
        return true;
    }
    Tools::trace(Tools::Tracer::Error, "firmware filename missing and automatic filename determination failed");
    return false;
}

// Precedence: the -f value first. Then, on a Q250-based soundbar, the platform's image name for
// the DSP or HDMI. Then, on a Q240-based soundbar, the bar or base DSP image. Otherwise the result
// is empty.
String Options::firmwareFile()
{
    if (!s_firmwareFile.empty()) {
        return s_firmwareFile;
    }
    if (Tools::Hardware::isQ250basedSoundbar()) {
        if (s_component == Component::Dsp) {
            return String(sonavera_get_component_firmware_image_filename(0));
        }
        if (s_component == Component::Hdmi) {
            return String(sonavera_get_component_firmware_image_filename(1));
        }
        // A Q250-based soundbar with any other component has no image name.
        return String();
    }
    if (Tools::Hardware::isQ240basedSoundbar()) {
        // One DSP image for the bars, another for the bases, whatever the component.
        return sonavera_hardware_type_is_soundbase(Tools::Hardware::getType()) ? c_soundbaseDspImage
                                                                               : c_soundbarDspImage;
    }
    return String();
}

// Example: -p /lib/fw with dsp-bar.bin gives /lib/fw/dsp-bar.bin; with no -p or no file name, the
// name is returned as it is.
String Options::getFirmwareFileWithPath()
{
    const String file = firmwareFile();
    if (s_path.empty() || file.empty()) {
        return file;
    }
    return String(Tools::UniqueGChars<char>(g_build_filename(s_path.c_str(), file.c_str(), nullptr)));
}

// Sets the same values as the static definitions.
void Options::reset()
{
    s_deviceName.clear();
    s_component = Component::Dsp;
    s_firmwareFile.clear();
    s_hardwareType = -1;
    s_listHardwareTypes = false;
    s_path.clear();
    s_force = false;
    s_testMode = false;
    s_testTimeoutSeconds = 0;
    s_testChunkSize = 0;
    s_displayText.clear();
}

} // namespace Morvex::HW::MCU
