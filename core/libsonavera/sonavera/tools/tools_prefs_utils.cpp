// Helpers that move GObject properties to and from keys of a preferences snapshot, clear whole
// areas of that snapshot, and print a preferences document for diagnostics. Saving and loading
// convert string, enumeration and boolean properties to and from text: enumerations go by their
// nick, and booleans go by the nick of the preferences yes/no enumeration. The printer drives a
// GMarkup parser whose start, text and end callbacks share a Printer. That Printer holds the
// output string and the current nesting depth, and the callbacks use them to rebuild the document
// with two-space indentation and masked secrets.
#define G_LOG_DOMAIN "Sonavera:Tools"

#include "tools/tools_prefs_utils.h"
#include "tools/tools_enum.h"
#include "tools/tools_prefs_utils_private.h"

#include <cstring>

namespace
{

// Element names whose text content printText replaces with six asterisks; the match is exact and
// case-sensitive.
const gchar *const c_maskedElements[] = {"Username", "Password", "Passphrase"};

// Looks the property up on the object's class and warns once when it is absent, so both callers
// can simply return on NULL.
GParamSpec *findProperty(GObject *object, const gchar *propertyName)
{
    GParamSpec *pspec = g_object_class_find_property(G_OBJECT_GET_CLASS(object), propertyName);
    if (!pspec)
        g_warning("Can't find property '%s' on %s", propertyName, G_OBJECT_TYPE_NAME(object));
    return pspec;
}

// State shared by the three parser callbacks: the string being appended to, and the number of
// elements currently open.
struct Printer {
    GString *output;
    int depth;
};

void indent(GString *output, int depth)
{
    for (int i = 0; i < depth; ++i)
        g_string_append(output, "  ");
}

// The callbacks use this to tell whether the last thing written was a closing tag, which ends the
// line, or text and start tags, which do not.
bool endsWithLineFeed(GString *output)
{
    return output->len > 0 && output->str[output->len - 1] == '\n';
}

// Puts every start tag on a fresh line indented by the depth. With empty output this also writes a
// leading line feed: "<a><b>x</b></a>" prints as "\n<a>\n  <b>x</b>\n</a>\n".
void printStart(GMarkupParseContext *, const gchar *element, const gchar **names, const gchar **values, gpointer data,
                GError **)
{
    auto *printer = static_cast<Printer *>(data);
    if (!endsWithLineFeed(printer->output))
        g_string_append_c(printer->output, '\n');
    indent(printer->output, printer->depth);
    g_string_append_printf(printer->output, "<%s", element);
    // The attribute names and values arrive unescaped from the parser and are escaped again, so
    // quotes and ampersands stay valid markup.
    for (int i = 0; names[i]; ++i) {
        gchar *name = g_markup_escape_text(names[i], -1);
        gchar *value = g_markup_escape_text(values[i], -1);
        g_string_append_printf(printer->output, " %s=\"%s\"", name, value);
        g_free(name);
        g_free(value);
    }
    g_string_append_c(printer->output, '>');
    ++printer->depth;
}

void printText(GMarkupParseContext *context, const gchar *text, gsize length, gpointer data, GError **)
{
    auto *printer = static_cast<Printer *>(data);
    // The printer indents by itself: runs of white space between elements add nothing.
    gsize i = 0;
    // Text made only of ASCII white space is dropped entirely; any other text is appended whole,
    // including its surrounding spaces.
    while (i < length && g_ascii_isspace(text[i]))
        ++i;
    if (i == length)
        return;
    // This is the innermost open element, so only the direct text of a Username, Password or
    // Passphrase element is masked.
    const gchar *element = g_markup_parse_context_get_element(context);
    for (const gchar *masked : c_maskedElements) {
        if (g_strcmp0(element, masked) == 0) {
            g_string_append(printer->output, "******");
            return;
        }
    }
    g_string_append_len(printer->output, text, static_cast<gssize>(length));
}

// A closing tag follows text on the same line, but after a child's closing tag it starts on its
// own line indented to its own depth; every closing tag ends the line.
void printEnd(GMarkupParseContext *, const gchar *element, gpointer data, GError **)
{
    auto *printer = static_cast<Printer *>(data);
    --printer->depth;
    if (endsWithLineFeed(printer->output) && printer->depth >= 1)
        indent(printer->output, printer->depth);
    g_string_append_printf(printer->output, "</%s>\n", element);
}

} // namespace

extern "C" {

// Reads the property through a GValue and stores its text form under path, name, id and key. A
// property of any other type is reported and nothing is stored.
void tools_prefs_utils_save_property(GObject *object, const gchar *propertyName, ToolsPreferencesSnapshot *snapshot,
                                     const gchar *path, const gchar *name, const gchar *id, const gchar *key)
{
    g_return_if_fail(TOOLS_IS_PREFERENCES_SNAPSHOT(snapshot));
    g_return_if_fail(G_IS_OBJECT(object));
    g_return_if_fail(propertyName != NULL);
    GParamSpec *pspec = findProperty(object, propertyName);
    if (!pspec)
        return;
    GValue value = G_VALUE_INIT;
    // The GValue is initialised to the property's own type, so the G_VALUE_HOLDS checks below
    // select the conversion from the declared type.
    g_value_init(&value, pspec->value_type);
    g_object_get_property(object, propertyName, &value);
    const gchar *text = nullptr;
    if (G_VALUE_HOLDS_STRING(&value))
        text = g_value_get_string(&value);
    else if (G_VALUE_HOLDS_ENUM(&value))
        text = tools_enum_value_get_nick(pspec->value_type, g_value_get_enum(&value));
    else if (G_VALUE_HOLDS_BOOLEAN(&value))
        text = tools_enum_value_get_nick(TYPE_PREFERENCES_BOOLEAN,
                                         g_value_get_boolean(&value) ? PREFERENCES_YES : PREFERENCES_NO);
    else {
        g_warning("Unhandled property type %s", g_type_name(pspec->value_type));
        g_value_unset(&value);
        return;
    }
    // A failed store is only logged; the function has no return value to report it.
    if (tools_preferences_snapshot_set_value(snapshot, path, name, id, key, text) != 0)
        g_warning("%s: set-value failed for '%s' '%s' '%s' '%s' ??", __func__, path, name, id, key);
    g_value_unset(&value);
}

// Unlike saving, a missing key still sets the property when it differs: a string property becomes
// NULL, an enumeration becomes member 0 and a boolean becomes FALSE.
gboolean tools_prefs_utils_load_property(GObject *object, const gchar *propertyName, ToolsPreferencesSnapshot *snapshot,
                                         const gchar *path, const gchar *name, const gchar *id, const gchar *key)
{
    g_return_val_if_fail(G_IS_OBJECT(object), FALSE);
    g_return_val_if_fail(TOOLS_IS_PREFERENCES_SNAPSHOT(snapshot), FALSE);
    g_return_val_if_fail(propertyName != NULL, FALSE);
    GParamSpec *pspec = findProperty(object, propertyName);
    if (!pspec)
        return FALSE;
    gchar *text = nullptr;
    // Any failure from the snapshot counts as not found, and whatever text it may have returned is
    // discarded.
    if (tools_preferences_snapshot_get_value(snapshot, path, name, id, key, &text) != 0) {
        g_free(text);
        text = nullptr;
    }
    const gboolean found = text != nullptr;
    GValue value = G_VALUE_INIT;
    g_value_init(&value, pspec->value_type);
    if (G_VALUE_HOLDS_STRING(&value)) {
        g_value_set_string(&value, text);
    } else if (G_VALUE_HOLDS_ENUM(&value)) {
        gint member = 0;
        // An unparsable nick is logged and falls back to member 0, the same as a missing key, but
        // found stays TRUE because text was present.
        if (text && !tools_enum_get_value_by_nick(pspec->value_type, text, &member)) {
            g_warning("%s: can't parse value for '%s': %s", __func__, key, text);
            member = 0;
        }
        g_value_set_enum(&value, member);
    } else if (G_VALUE_HOLDS_BOOLEAN(&value)) {
        g_value_set_boolean(&value, text ? tools_prefs_value_is_true(text) : FALSE);
    } else {
        g_warning("Unhandled property type %s", g_type_name(pspec->value_type));
        g_value_unset(&value);
        g_free(text);
        return FALSE;
    }
    // An unchanged preference raises no notification.
    GValue current = G_VALUE_INIT;
    g_value_init(&current, pspec->value_type);
    g_object_get_property(object, propertyName, &current);
    // g_param_values_cmp compares by the param spec's own rules, so equal strings or enumeration
    // members leave the object untouched.
    if (g_param_values_cmp(pspec, &value, &current) != 0)
        g_object_set_property(object, propertyName, &value);
    g_value_unset(&current);
    g_value_unset(&value);
    g_free(text);
    return found;
}

gint tools_prefs_utils_reset_zone_config(ToolsPreferencesSnapshot *snapshot)
{
    return tools_preferences_snapshot_remove_nodes(snapshot, PREFS_PATH_ZONECONFIG);
}

// All three areas are always cleared, but only the result of the last removal is returned.
gint tools_prefs_utils_reset_music_resources(ToolsPreferencesSnapshot *snapshot)
{
    tools_preferences_snapshot_remove_nodes(snapshot, PREFS_PATH_STORAGES);
    tools_preferences_snapshot_remove_nodes(snapshot, PREFS_PATH_MEDIASERVERS);
    return tools_preferences_snapshot_remove_nodes(snapshot, PREFS_PATH_MUSICBEAMDEVICES);
}

// Removes six account entries by id, then clears the Google Cast usage-data flag on each renderer,
// setting its value to NULL.
void tools_prefs_utils_reset_music_services(ToolsPreferencesSnapshot *snapshot)
{
    g_return_if_fail(TOOLS_IS_PREFERENCES_SNAPSHOT(snapshot));
    const gchar *const accounts[] = {PREFS_ID_ACCOUNT_GC4A,    PREFS_ID_ACCOUNT_LASTFM, PREFS_ID_ACCOUNT_SOUNDCLOUD,
                                     PREFS_ID_ACCOUNT_SPOTIFY, PREFS_ID_ACCOUNT_TIDAL,  PREFS_ID_ACCOUNT_WIMP};
    for (const gchar *account : accounts)
        tools_preferences_snapshot_remove_child(snapshot, PREFS_PATH_ACCOUNTS, PREFS_OBJECT_ACCOUNT, account);
    gchar **renderers =
        tools_preferences_snapshot_query_ids(snapshot, PREFS_PATH_ZONECONFIG_RENDERERS, PREFS_OBJECT_RENDERER);
    // The loop handles a NULL list as well as an empty one, and ids that are empty strings are
    // skipped.
    for (gchar **renderer = renderers; renderer && *renderer; ++renderer) {
        if (**renderer)
            tools_preferences_snapshot_set_value(snapshot, PREFS_PATH_ZONECONFIG_RENDERERS, PREFS_OBJECT_RENDERER,
                                                 *renderer, "ShareGoogleCastUsageData", nullptr);
    }
    g_strfreev(renderers);
}

// Runs the printer callbacks over the given text; the passthrough and error callbacks are left
// unset.
void _prefs_log_markup(const gchar *text, gssize length, GString *output)
{
    g_return_if_fail(text != NULL);
    g_return_if_fail(output != NULL);
    // The member order of GMarkupParser is start element, end element, text, passthrough, error.
    const GMarkupParser parser = {printStart, printEnd, printText, nullptr, nullptr};
    Printer printer = {output, 0};
    GMarkupParseContext *context = g_markup_parse_context_new(&parser, G_MARKUP_DEFAULT_FLAGS, &printer, nullptr);
    // A parse error stops the printing; what was printed so far stays.
    if (g_markup_parse_context_parse(context, text, length, nullptr))
        g_markup_parse_context_end_parse(context, nullptr);
    g_markup_parse_context_free(context);
}

void prefs_log(GString *output)
{
    g_return_if_fail(output != NULL);
    gchar *contents = nullptr;
    gsize length = 0;
    // A missing or unreadable file appends nothing at all.
    if (!g_file_get_contents(PREFS_LOG_FILE, &contents, &length, nullptr))
        return;
    _prefs_log_markup(contents, static_cast<gssize>(length), output);
    g_free(contents);
}

} // extern "C"
