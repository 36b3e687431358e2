// Turns a services file of name = "uri" lines into name and base-URI entries and resolves API
// paths against them. The construct-only filename is set first; constructed then calls readFile
// once. readFile maps the file and feeds it to a GScanner, and scanFile checks each line, after
// which the entries are sorted so that a lookup meets the longest matching name first. entries
// stays null when the file is missing or any line is invalid, so every lookup then returns NULL.
// The object owns the vector and one reference to each base URI until finalize.
#define G_LOG_DOMAIN "Sonavera:API"

#include "api/api_configuration.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

// A name and the base it maps to; the entry owns one reference to base, which freeEntries
// releases.
struct ApiEntry {
    std::string name;
    GUri *base;
};

struct _ApiConfiguration {
    GObject parent_instance;
    gchar *filename;
    // Sorted by name, descending: a name comes before each of its own prefixes.
    std::vector<ApiEntry> *entries;
};

G_DEFINE_TYPE(ApiConfiguration, api_configuration, G_TYPE_OBJECT)

namespace
{

enum { PROP_0, PROP_FILENAME };

// The same libsoup HTTP flags parse each base URI and resolve each joined path, so both steps read
// URIs the same way.
const GUriFlags c_uriFlags = static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS);

// Accepts null, which is the state of a configuration whose file was missing or rejected; each
// base is released before the vector itself is deleted.
void freeEntries(std::vector<ApiEntry> *entries)
{
    if (!entries)
        return;
    for (ApiEntry &entry : *entries)
        g_uri_unref(entry.base);
    delete entries;
}

// The scanner reports an unexpected token through this handler; the message goes to the log with
// the file and line it concerns.
void onScannerMessage(GScanner *scanner, gchar *message, gboolean)
{
    g_warning("%s:%d  %s", scanner->input_name, g_scanner_cur_line(scanner), message);
}

// A newline is not among the skipped characters and char_2_token is set, so each line end reaches
// scanFile as a '\n' token. Names must start with a letter and may go on with digits and "._-/",
// for example api/v2.auth.
GScannerConfig scannerConfig()
{
    static const gchar c_identifierFirst[] = G_CSET_a_2_z G_CSET_A_2_Z;
    static const gchar c_identifierNth[] = G_CSET_a_2_z G_CSET_A_2_Z G_CSET_DIGITS "._-/";
    GScannerConfig config{};
    config.cset_skip_characters = const_cast<gchar *>(" \t\r");
    config.cset_identifier_first = const_cast<gchar *>(c_identifierFirst);
    config.cset_identifier_nth = const_cast<gchar *>(c_identifierNth);
    // The pair runs from "#" through "\n", so a skipped comment also takes its line end with it;
    // scanFile depends on this.
    config.cpair_comment_single = const_cast<gchar *>("#\n");
    config.case_sensitive = TRUE;
    config.skip_comment_multi = TRUE;
    config.skip_comment_single = TRUE;
    config.scan_comment_multi = TRUE;
    config.scan_identifier = TRUE;
    config.scan_identifier_1char = TRUE;
    config.scan_identifier_NULL = FALSE;
    config.scan_symbols = TRUE;
    config.scan_binary = FALSE;
    config.scan_octal = TRUE;
    config.scan_float = TRUE;
    config.scan_hex = TRUE;
    config.scan_hex_dollar = FALSE;
    config.scan_string_sq = TRUE;
    config.scan_string_dq = TRUE;
    config.numbers_2_int = TRUE;
    config.int_2_float = FALSE;
    config.identifier_2_string = FALSE;
    config.char_2_token = TRUE;
    config.symbol_2_token = FALSE;
    config.scope_0_fallback = FALSE;
    config.store_int64 = FALSE;
    return config;
}

// Reads the whole file into entries; false when the file is invalid (already logged).
bool scanFile(GScanner *scanner, const gchar *filename, std::vector<ApiEntry> &entries)
{
    // One line per pass: name, equals sign and quoted URI, then a line end or the end of the text.
    // A blank line yields a bare '\n' token and is passed over.
    for (;;) {
        GTokenType token = g_scanner_get_next_token(scanner);
        if (token == G_TOKEN_EOF)
            return true;
        if (token == GTokenType('\n'))
            continue;
        if (token != G_TOKEN_IDENTIFIER) {
            g_scanner_unexp_token(scanner, G_TOKEN_IDENTIFIER, nullptr, nullptr, nullptr, nullptr, TRUE);
            return false;
        }
        // Copied at once, because the next token overwrites the scanner's value.
        std::string name = scanner->value.v_identifier;
        token = g_scanner_get_next_token(scanner);
        if (token != G_TOKEN_EQUAL_SIGN) {
            g_scanner_unexp_token(scanner, G_TOKEN_EQUAL_SIGN, nullptr, nullptr, nullptr, nullptr, TRUE);
            return false;
        }
        token = g_scanner_get_next_token(scanner);
        if (token != G_TOKEN_STRING) {
            g_scanner_unexp_token(scanner, G_TOKEN_STRING, nullptr, nullptr, nullptr, nullptr, TRUE);
            return false;
        }
        // Taken after the string, so both the warning and the line-end check below refer to the
        // line that holds the URI.
        const guint line = g_scanner_cur_line(scanner);
        // g_uri_parse accepts only absolute URIs, so a relative base such as v1/ rejects the whole
        // file.
        GUri *base = g_uri_parse(scanner->value.v_string, c_uriFlags, nullptr);
        if (!base) {
            g_warning("%s:%d  not a valid URI: %s", filename, line, scanner->value.v_string);
            return false;
        }
        // Duplicate names are all kept; the stable sort keeps them in file order, so the first one
        // in the file is the one that lookups find.
        entries.push_back(ApiEntry{name, base});
        // The line ends here. A comment swallows its own line end, so a token on a later line
        // ends it as well.
        token = g_scanner_peek_next_token(scanner);
        if (token == G_TOKEN_EOF || token == GTokenType('\n') || scanner->next_line > line)
            continue;
        // The stray token is consumed so that the unexpected-token message names it and its
        // position.
        g_scanner_get_next_token(scanner);
        g_scanner_unexp_token(scanner, GTokenType('\n'), nullptr, nullptr, nullptr, nullptr, TRUE);
        return false;
    }
}

void readFile(ApiConfiguration *configuration)
{
    GError *error = nullptr;
    // The file is mapped read-only. Any failure to open it leaves entries null without a warning.
    GMappedFile *mapped = g_mapped_file_new(configuration->filename, FALSE, &error);
    if (!mapped) {
        // No file: a configuration without entries, quietly.
        g_clear_error(&error);
        return;
    }
    const GScannerConfig config = scannerConfig();
    GScanner *scanner = g_scanner_new(&config);
    // Borrows the configuration's filename, which outlives the scanner, so that scanner messages
    // name the file.
    scanner->input_name = configuration->filename;
    scanner->msg_handler = onScannerMessage;
    g_scanner_input_text(scanner, g_mapped_file_get_contents(mapped),
                         static_cast<guint>(g_mapped_file_get_length(mapped)));
    // The vector is attached to the configuration only after a complete scan, so a file that fails
    // halfway leaves no partial table.
    auto *entries = new std::vector<ApiEntry>;
    if (scanFile(scanner, configuration->filename, *entries)) {
        // Descending by name, so for example api, api/v2 and auth sort as auth, api/v2, api; of
        // two names that are both prefixes of a path, the longer one therefore comes first.
        std::stable_sort(entries->begin(), entries->end(),
                         [](const ApiEntry &a, const ApiEntry &b) { return a.name > b.name; });
        configuration->entries = entries;
    } else {
        freeEntries(entries);
    }
    // The scanner reads straight from the mapped memory, so it is destroyed before the mapping is
    // released.
    g_scanner_destroy(scanner);
    g_mapped_file_unref(mapped);
}

} // namespace

static void api_configuration_set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec)
{
    ApiConfiguration *configuration = API_CONFIGURATION(object);
    switch (id) {
    case PROP_FILENAME:
        // The filename can be set only once; construct-only properties are set before constructed
        // runs, which is when the file is read.
        g_return_if_fail(configuration->filename == NULL);
        configuration->filename = g_value_dup_string(value);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

static void api_configuration_constructed(GObject *object)
{
    // The parent runs first. The read then needs the filename property set; without it the
    // configuration stays empty.
    G_OBJECT_CLASS(api_configuration_parent_class)->constructed(object);
    ApiConfiguration *configuration = API_CONFIGURATION(object);
    if (configuration->filename)
        readFile(configuration);
}

static void api_configuration_finalize(GObject *object)
{
    ApiConfiguration *configuration = API_CONFIGURATION(object);
    freeEntries(configuration->entries);
    configuration->entries = nullptr;
    g_free(configuration->filename);
    G_OBJECT_CLASS(api_configuration_parent_class)->finalize(object);
}

static void api_configuration_class_init(ApiConfigurationClass *klass)
{
    GObjectClass *objectClass = G_OBJECT_CLASS(klass);
    objectClass->set_property = api_configuration_set_property;
    objectClass->constructed = api_configuration_constructed;
    objectClass->finalize = api_configuration_finalize;
    g_object_class_install_property(
        objectClass, PROP_FILENAME,
        g_param_spec_string(
            "filename", "filename", "The services file", nullptr,
            static_cast<GParamFlags>(G_PARAM_WRITABLE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS)));
}

static void api_configuration_init(ApiConfiguration *configuration)
{
    configuration->filename = nullptr;
    configuration->entries = nullptr;
}

extern "C" {

ApiConfiguration *api_configuration_new(const gchar *filename)
{
    g_return_val_if_fail(filename != NULL, NULL);
    return API_CONFIGURATION(g_object_new(TYPE_API_CONFIGURATION, "filename", filename, nullptr));
}

GUri *api_configuration_get_uri(ApiConfiguration *configuration, const gchar *path)
{
    g_return_val_if_fail(IS_API_CONFIGURATION(configuration), NULL);
    g_return_val_if_fail(path != NULL, NULL);
    if (!configuration->entries)
        return nullptr;
    // Entries come longest name first, so the first match wins. For example, name api/v2 with a
    // base whose path is /svc/ and the path api/v2/users leaves /users; g_build_path joins this to
    // /svc/users with single slashes, and resolving it keeps the base's scheme and host.
    for (const ApiEntry &entry : *configuration->entries) {
        // Names match character by character, not by whole path segments, so the name api also
        // matches a path such as apix/list.
        if (strncmp(path, entry.name.c_str(), entry.name.size()) != 0)
            continue;
        gchar *joined = g_build_path("/", g_uri_get_path(entry.base), "/", path + entry.name.size(), nullptr);
        // The caller owns the result; it is NULL when the joined path cannot be resolved.
        GUri *uri = g_uri_parse_relative(entry.base, joined, c_uriFlags, nullptr);
        g_free(joined);
        return uri;
    }
    return nullptr;
}

} // extern "C"
