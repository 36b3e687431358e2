// Collects pending changes to evented state variables and turns them into a LastChange XML event
// document. Each add call stores one entry under the variable's name, or under name, attribute
// name and attribute value joined together, and notifies the evented-variable base class. When the
// base asks for the value, buildDocument writes every stored entry as an element inside Event and
// InstanceID, then empties the table. Entries are shared between adders and the builder, so both
// touch the table only under the base class's value lock.
#define G_LOG_DOMAIN "Sonavera:DLNA"

#include "dlna/dlna_change_log.h"
#include "dlna/dlna_change_log_private.h"
#include "dlna/dlna_evented_variable_private.h"

#include <cstring>

namespace
{

// Passed as the "variable" property by dlna_change_log_new, so every change log publishes under
// this state variable name.
const char c_variableName[] = "LastChange";

enum { PROP_0, PROP_NAMESPACE, N_PROPERTIES };

// One pending change; every string is owned by the entry and released by freeEntry, and the
// attribute fields stay null for a change without an attribute.
struct Entry {
    gchar *value;
    gchar *element;
    gchar *attribute_name;
    gchar *attribute_value;
};

void freeEntry(gpointer data)
{
    auto *entry = static_cast<Entry *>(data);
    g_free(entry->value);
    g_free(entry->element);
    g_free(entry->attribute_name);
    g_free(entry->attribute_value);
    g_free(entry);
}

// Matches the Char range of XML 1.0, so a numeric reference to a character outside it, such as
// &#0;, is not counted as a reference.
bool isXmlChar(gunichar c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// The length of the reference text starts with ('&' included), or 0 when it starts none that a
// document without a DTD may hold.
size_t referenceLength(const char *text)
{
    static const char *const c_entities[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"};
    for (const char *entity : c_entities) {
        if (strncmp(text, entity, strlen(entity)) == 0)
            return strlen(entity);
    }
    // Only the five predefined entities and numeric references count; a bare '&' has '\0' after it
    // and returns 0 here.
    if (text[1] != '#')
        return 0;
    const bool hex = text[2] == 'x';
    const char *digit = text + (hex ? 3 : 2);
    guint32 code = 0;
    size_t count = 0;
    for (; hex ? g_ascii_isxdigit(*digit) : g_ascii_isdigit(*digit); ++digit, ++count) {
        code = code * (hex ? 16 : 10) + (hex ? g_ascii_xdigit_value(*digit) : g_ascii_digit_value(*digit));
        // Checking after every digit keeps the value far below guint32 overflow: at most 0x10FFFF
        // * 16 + 15 before the next check.
        if (code > 0x10FFFF)
            return 0;
    }
    // Example: "&#x41;" reads the digits 4 and 1, giving code 0x41 with count 2, stops at ';' and
    // returns 6; "&#;" returns 0 because count is 0.
    return count > 0 && *digit == ';' && isXmlChar(code) ? static_cast<size_t>(digit + 1 - text) : 0;
}

// True when the text can go between double quotes unchanged: no '"' or '<', and every '&' starts a
// reference; "a&amp;b" passes, "a&b" does not.
bool isAttributeSafe(const char *text)
{
    for (const char *c = text; *c; ++c) {
        if (*c == '"' || *c == '<')
            return false;
        if (*c == '&') {
            const size_t length = referenceLength(c);
            if (length == 0)
                return false;
            c += length - 1;
        }
    }
    return true;
}

} // namespace

// The choice covers the whole string: safe text is copied as is, otherwise every special character
// is escaped, existing references included, so "x\"&amp;" becomes "x&quot;&amp;amp;".
void _dlna_change_log_append_attribute_text(GString *out, const char *text)
{
    if (isAttributeSafe(text)) {
        g_string_append(out, text);
        return;
    }
    for (const char *c = text; *c; ++c) {
        switch (*c) {
        case '&':
            g_string_append(out, "&amp;");
            break;
        case '<':
            g_string_append(out, "&lt;");
            break;
        case '>':
            g_string_append(out, "&gt;");
            break;
        case '"':
            g_string_append(out, "&quot;");
            break;
        default:
            g_string_append_c(out, *c);
        }
    }
}

struct _DlnaChangeLog {
    DlnaEventedVariable parent_instance;
    // Set at most once, from the construct-only "namespace" property.
    gchar *namespace_uri;
    // Key: the element name, or element name, attribute name and attribute value joined by "-".
    // Under the value lock.
    GHashTable *entries;
};

G_DEFINE_TYPE(DlnaChangeLog, dlna_change_log, DLNA_TYPE_EVENTED_VARIABLE)

namespace
{

// Takes ownership of value. A key such as "Volume-channel-Master" is replaced on the next add with
// the same triple, freeing the earlier entry, so only the latest value of each variable and
// attribute pair is sent.
void addEntry(DlnaChangeLog *log, const gchar *variable, const gchar *attribute_name, const gchar *attribute_value,
              gchar *value)
{
    auto *entry = g_new(Entry, 1);
    *entry = {value, g_strdup(variable), g_strdup(attribute_name), g_strdup(attribute_value)};
    gchar *key =
        attribute_name ? g_strjoin("-", variable, attribute_name, attribute_value, nullptr) : g_strdup(variable);
    DlnaEventedVariable *base = DLNA_EVENTED_VARIABLE(log);
    // The lock makes the replace and the notify one step relative to buildDocument, which reads
    // and clears the same table under this lock.
    _dlna_evented_variable_lock(base);
    g_hash_table_replace(log->entries, key, entry);
    _dlna_evented_variable_notify(base);
    _dlna_evented_variable_unlock(base);
}

// Called with the value lock held.
gboolean buildDocument(DlnaEventedVariable *variable, GValue *value)
{
    DlnaChangeLog *self = DLNA_CHANGE_LOG(variable);
    const guint count = g_hash_table_size(self->entries);
    // An empty table yields FALSE and no document, so no event is built when nothing has changed.
    if (count == 0)
        return FALSE;
    guint instance = 0;
    g_object_get(self, "instance-id", &instance, nullptr);
    // The size is only an initial capacity; the GString grows as needed.
    GString *document = g_string_sized_new(20 * count + 80);
    g_string_append_printf(document, "<Event xmlns=\"%s\"><InstanceID val=\"%u\">",
                           self->namespace_uri ? self->namespace_uri : "", instance);
    GHashTableIter iter;
    gpointer data = nullptr;
    g_hash_table_iter_init(&iter, self->entries);
    // Elements come out in hash table order, not in the order they were added.
    while (g_hash_table_iter_next(&iter, nullptr, &data)) {
        auto *entry = static_cast<Entry *>(data);
        g_string_append_printf(document, "<%s ", entry->element);
        if (entry->attribute_name) {
            _dlna_change_log_append_attribute_text(document, entry->attribute_name);
            g_string_append(document, "=\"");
            _dlna_change_log_append_attribute_text(document, entry->attribute_value);
            g_string_append(document, "\" ");
        }
        g_string_append(document, "val=\"");
        _dlna_change_log_append_attribute_text(document, entry->value ? entry->value : "");
        g_string_append(document, "\"/>");
    }
    g_string_append(document, "</InstanceID></Event>");
    // Clearing here makes each document carry only the changes made since the previous one.
    g_hash_table_remove_all(self->entries);
    // g_value_init requires an unset GValue, so callers must pass a zeroed value.
    g_value_init(value, G_TYPE_STRING);
    g_value_take_string(value, g_string_free(document, FALSE));
    return TRUE;
}

} // namespace

static void dlna_change_log_set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec)
{
    DlnaChangeLog *self = DLNA_CHANGE_LOG(object);
    switch (id) {
    case PROP_NAMESPACE:
        // A null string is ignored; a second non-null value logs a warning and keeps the first.
        if (!g_value_get_string(value))
            break;
        if (self->namespace_uri) {
            g_return_if_fail_warning(G_LOG_DOMAIN, G_STRFUNC, "priv->namespace == NULL");
            break;
        }
        self->namespace_uri = g_value_dup_string(value);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

static void dlna_change_log_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec)
{
    switch (id) {
    case PROP_NAMESPACE:
        g_value_set_string(value, DLNA_CHANGE_LOG(object)->namespace_uri);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

static void dlna_change_log_finalize(GObject *object)
{
    DlnaChangeLog *self = DLNA_CHANGE_LOG(object);
    g_hash_table_unref(self->entries);
    g_free(self->namespace_uri);
    G_OBJECT_CLASS(dlna_change_log_parent_class)->finalize(object);
}

static void dlna_change_log_class_init(DlnaChangeLogClass *klass)
{
    GObjectClass *object_class = G_OBJECT_CLASS(klass);
    object_class->set_property = dlna_change_log_set_property;
    object_class->get_property = dlna_change_log_get_property;
    object_class->finalize = dlna_change_log_finalize;
    DLNA_EVENTED_VARIABLE_CLASS(klass)->get_value = buildDocument;
    g_object_class_install_property(
        object_class, PROP_NAMESPACE,
        g_param_spec_string(
            "namespace", "Namespace", "The namespace URI of the event document", nullptr,
            static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS)));
}

static void dlna_change_log_init(DlnaChangeLog *self)
{
    self->namespace_uri = nullptr;
    // The table owns both parts: keys are freed with g_free and entries with freeEntry on replace,
    // removal and unref.
    self->entries = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, freeEntry);
}

extern "C" {

DlnaChangeLog *dlna_change_log_new(GUPnPService *service, const gchar *namespace_uri)
{
    // A null service is allowed; the namespace is required.
    g_return_val_if_fail(service == NULL || GUPNP_IS_SERVICE(service), NULL);
    g_return_val_if_fail(namespace_uri != NULL, NULL);
    return DLNA_CHANGE_LOG(g_object_new(DLNA_TYPE_CHANGE_LOG, "service", service, "variable", c_variableName,
                                        "namespace", namespace_uri, nullptr));
}

void dlna_change_log_add(DlnaChangeLog *log, const gchar *variable, const gchar *format, ...)
{
    g_return_if_fail(DLNA_IS_CHANGE_LOG(log));
    g_return_if_fail(variable != NULL);
    g_return_if_fail(format != NULL);
    va_list args;
    va_start(args, format);
    // The value is formatted printf-style and its ownership moves into the entry.
    gchar *value = g_strdup_vprintf(format, args);
    va_end(args);
    addEntry(log, variable, nullptr, nullptr, value);
}

void dlna_change_log_add_with_attribute(DlnaChangeLog *log, const gchar *variable, const gchar *attribute_name,
                                        const gchar *attribute_value, const gchar *format, ...)
{
    g_return_if_fail(DLNA_IS_CHANGE_LOG(log));
    g_return_if_fail(variable != NULL);
    g_return_if_fail(attribute_name != NULL);
    g_return_if_fail(attribute_value != NULL);
    g_return_if_fail(format != NULL);
    va_list args;
    va_start(args, format);
    gchar *value = g_strdup_vprintf(format, args);
    va_end(args);
    addEntry(log, variable, attribute_name, attribute_value, value);
}

void dlna_change_log_add_boolean(DlnaChangeLog *log, const gchar *variable, gboolean value)
{
    g_return_if_fail(DLNA_IS_CHANGE_LOG(log));
    g_return_if_fail(variable != NULL);
    // Booleans are written as "1" or "0".
    addEntry(log, variable, nullptr, nullptr, g_strdup(value ? "1" : "0"));
}

void dlna_change_log_add_boolean_with_attribute(DlnaChangeLog *log, const gchar *variable, const gchar *attribute_name,
                                                const gchar *attribute_value, gboolean value)
{
    g_return_if_fail(DLNA_IS_CHANGE_LOG(log));
    g_return_if_fail(variable != NULL);
    g_return_if_fail(attribute_name != NULL);
    g_return_if_fail(attribute_value != NULL);
    addEntry(log, variable, attribute_name, attribute_value, g_strdup(value ? "1" : "0"));
}

void dlna_change_log_add_literal(DlnaChangeLog *log, const gchar *variable, const gchar *value)
{
    g_return_if_fail(DLNA_IS_CHANGE_LOG(log));
    g_return_if_fail(variable != NULL);
    // A null value is kept and written as an empty val attribute.
    addEntry(log, variable, nullptr, nullptr, g_strdup(value));
}

gboolean dlna_change_log_finish(DlnaChangeLog *log, GValue *value)
{
    g_return_val_if_fail(DLNA_IS_CHANGE_LOG(log), FALSE);
    g_return_val_if_fail(value != NULL, FALSE);
    // Runs the base class's get_value, that is buildDocument, and returns FALSE when no change is
    // pending.
    return dlna_evented_variable_get_value(DLNA_EVENTED_VARIABLE(log), value);
}

} // extern "C"
