/*
 * Keeps every option in file-scope GLib variables that the GOptionEntry table points at.
 * g_option_context_parse writes its results straight into them, and the static getters only read
 * them back. The initialisers are the defaults, and restoreDefaults puts them back between parses.
 * The serial device name starts as the platform default and is replaced by a parser-allocated
 * string when --device is given.
 */
#include "Options.h"

#include <sonaveracpp/CPointer.h>
#include <sonaveracpp/Hardware.h>

#include <glib.h>

#include <cstdio>

namespace Morvex
{
namespace HW
{

namespace
{

const char *const c_valuesFileName = "/hardware-control-values.json";
const char *const c_persistentDataDir = "/var/sonavera-1.0";
const char *const c_testDataDir = "/tmp";

// Stays at s_hardwareTypeNotSet unless -H or --hardware-type is given.
gint s_hardwareType = Options::s_hardwareTypeNotSet;
gboolean s_listHardwareTypes = FALSE;
// The platform's default, taken before main runs: a later override of the hardware type does not
// move it. The option replaces it with the parser's own copy.
gchar *const s_defaultSerialDeviceName = const_cast<gchar *>(Tools::Hardware::getMcuSerialDevice().c_str());
gchar *s_serialDeviceName = s_defaultSerialDeviceName;
gboolean s_noPersistence = FALSE;
gboolean s_buttonRemappingDisabled = FALSE;
gboolean s_menuDisabled = FALSE;

// The all-null entry ends the table; GLib reads entries up to it.
GOptionEntry s_options[] = {
    {"hardware-type", 'H', 0, G_OPTION_ARG_INT, &s_hardwareType, "set hardware type to <type>", "<type>"},
    {"list-hardware-types", 0, 0, G_OPTION_ARG_NONE, &s_listHardwareTypes, "list known hardware types", nullptr},
    {"device", 'd', 0, G_OPTION_ARG_STRING, &s_serialDeviceName, "serial device name", "<device name>"},
    {"no-persistence", 'n', 0, G_OPTION_ARG_NONE, &s_noPersistence, "don't read or write persisted values file",
     nullptr},
    {"disable-button-remapping", 'r', 0, G_OPTION_ARG_NONE, &s_buttonRemappingDisabled,
     "do not remap button ids before sending button event", nullptr},
    {"disable-menu", 'm', 0, G_OPTION_ARG_NONE, &s_menuDisabled, "disable menu functionality on devices with menu",
     nullptr},
    {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
};

} // namespace

bool Options::parseCommandLine(char **&argv, int &argc)
{
    GOptionContext *context = g_option_context_new(nullptr);
    g_option_context_add_main_entries(context, s_options, nullptr);
    GError *error = nullptr;
    bool ok = true;
    // On failure the message goes to standard error, and g_clear_error frees the error and resets
    // the pointer.
    if (!g_option_context_parse(context, &argc, &argv, &error)) {
        std::fprintf(stderr, "%s\n", error ? error->message : "");
        g_clear_error(&error);
        ok = false;
    } else if (argc != 1) {
        // The help text is a newly allocated GLib string, held in CPointer.
        Tools::CPointer<char> help(g_option_context_get_help(context, TRUE, nullptr));
        std::fputs(help ? help.get() : "", stdout);
        std::fputc('\n', stdout);
        ok = false;
    }
    // Freed on both paths. The option variables keep their parsed values after the context is
    // gone.
    g_option_context_free(context);
    return ok;
}

bool Options::listHardwareTypes()
{
    return s_listHardwareTypes;
}

int Options::getHardwareType()
{
    return s_hardwareType;
}

void Options::restoreDefaults()
{
    s_hardwareType = s_hardwareTypeNotSet;
    s_listHardwareTypes = FALSE;
    // A --device value is the parser's own copy.
    if (s_serialDeviceName != s_defaultSerialDeviceName) {
        g_free(s_serialDeviceName);
        s_serialDeviceName = s_defaultSerialDeviceName;
    }
    s_noPersistence = FALSE;
    s_buttonRemappingDisabled = FALSE;
    s_menuDisabled = FALSE;
}

Tools::String Options::getSerialDeviceName()
{
    // A null name becomes an empty string.
    return Tools::String(s_serialDeviceName ? s_serialDeviceName : "");
}

bool Options::isPersistenceDisabled()
{
    return s_noPersistence;
}

void Options::deactivatePersistence()
{
    s_noPersistence = TRUE;
}

bool Options::isButtonRemappingDisabled()
{
    return s_buttonRemappingDisabled;
}

bool Options::isMenuDisabled()
{
    return s_menuDisabled;
}

Tools::String Options::getHardwareValuesFile()
{
    // g_test_initialized is true only after g_test_init, so test programs use /tmp and never touch
    // the persisted values file.
    const char *dir = g_test_initialized() ? c_testDataDir : c_persistentDataDir;
    return Tools::String(std::string(dir) + c_valuesFileName);
}

} // namespace HW
} // namespace Morvex
