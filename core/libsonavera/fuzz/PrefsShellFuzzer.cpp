// Command lines of the preferences shell as they come from the terminal or a script: any bytes go
// through the interactive line buffer in reads of varying size, and once whole as a command-line
// argument, unescaped, split and run on a snapshot in memory. Stores and updates are taken as sent.
#include "prefs_shell.h"

#include <libxml/parser.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace
{

const char c_document[] = "<?xml version=\"1.0\"?>\n<Preferences revision=\"4\"><ZoneConfig><Rooms>"
                          "<Room id=\"room-1\"><Name>Kitchen</Name><ZoneRef>zone-1</ZoneRef></Room>"
                          "<Room id=\"room-2\"><Name>Hall</Name></Room></Rooms></ZoneConfig><Storages>"
                          "<Storage id=\"s1\"><Path>file:///media/usb</Path><Online>no</Online></Storage>"
                          "</Storages></Preferences>\n";

struct Outcome {
    int prompts = 0;
    int quits = 0;
    int sent = 0;
};

gboolean sent(PrefsShell *shell)
{
    ++static_cast<Outcome *>(shell->data)->sent;
    return TRUE;
}

void prompted(PrefsShell *shell)
{
    ++static_cast<Outcome *>(shell->data)->prompts;
}

void quitted(PrefsShell *shell)
{
    ++static_cast<Outcome *>(shell->data)->quits;
}

const PrefsShellHooks c_hooks = {sent, sent, prompted, quitted};

void quietLog(const gchar *, GLogLevelFlags, const gchar *, gpointer) {}

void quietXml(void *, const char *, ...) {}

FILE *s_sink;
xmlDocPtr s_document;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Paths that are not element names are warned about; that is expected here.
    g_log_set_default_handler(quietLog, nullptr);
    xmlSetGenericErrorFunc(nullptr, quietXml);
    s_sink = fopen("/dev/null", "w");
    s_document = xmlReadMemory(c_document, sizeof c_document - 1, nullptr, nullptr, XML_PARSE_NONET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Outcome outcome;
    PrefsShell shell;
    prefs_shell_init(&shell, &c_hooks, &outcome, s_sink, s_sink);
    ToolsPreferencesSnapshot *snapshot = tools_preferences_snapshot_new(s_document, 4);
    prefs_shell_set_snapshot(&shell, snapshot);
    g_object_unref(snapshot);

    // The first byte sets the size of the reads (0: as much as fits).
    const size_t readSize = size > 0 ? data[0] : 0;
    size_t offset = 0;
    bool goOn = true;
    while (goOn && offset < size) {
        gsize space = 0;
        gchar *where = prefs_shell_input_space(&shell, &space);
        const size_t count = std::min({static_cast<size_t>(space), size - offset, readSize ? readSize : space});
        std::copy(data + offset, data + offset + count, where);
        offset += count;
        goOn = prefs_shell_input_received(&shell, count);
    }

    const std::string argument(reinterpret_cast<const char *>(data), size);
    prefs_shell_process_line(&shell, argument.c_str());
    prefs_shell_clear(&shell);
    return 0;
}
