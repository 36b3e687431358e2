/*
 * Feeds a configuration document through GLib's markup parser, whose three callbacks turn module,
 * parameter and cable elements into calls on the chain. Each callback runs its work through
 * guarded(), which keeps the first exception the chain throws and fails the parse with a
 * placeholder GError; parse() drops that error and rethrows the kept exception once the parse
 * context is freed. Parameter text is gathered for the open module and moved into
 * m_delayedParameters when its element closes, and applyDelayedParameters() later hands every
 * gathered set over in one pass.
 */
#include <sonaveradsp/Chain.h>
#include <sonaveradsp/ChainParser.h>

#include <utility>

namespace Morvex
{

using Tools::String;

namespace
{

struct ContextDeleter {
    void operator()(GMarkupParseContext *context) const { g_markup_parse_context_free(context); }
};

struct GCharsDeleter {
    void operator()(gchar *text) const { g_free(text); }
};

} // namespace

ChainParser::ChainParser(Chain &chain)
    : m_chain(chain), m_parser{&ChainParser::startElementCB, &ChainParser::endElementCB, &ChainParser::elementTextCB,
                               nullptr, nullptr}
{
}

ChainParser::ChainParser(Chain &chain, const String &configFile) : ChainParser(chain)
{
    // GLib allocates content; error is filled only when reading fails.
    gchar *content = nullptr;
    gsize length = 0;
    GError *error = nullptr;
    if (!g_file_get_contents(configFile.c_str(), &content, &length, &error)) {
        // g_error logs and aborts the process, so the code below runs only for a file that was
        // read.
        g_error("Could not open dsp config file: %s\n", error->message);
    }
    // From here content is freed when the constructor ends, also when parse() throws.
    const std::unique_ptr<gchar, GCharsDeleter> owned(content);
    if (!parse(content, length, &error)) {
        g_error("Could not parse dsp config file: %s\n", error->message);
    }
}

ChainParser::~ChainParser() = default;

bool ChainParser::parse(const char *content, gsize length, GError **error)
{
    // guarded() skips all work while an exception is kept, so the parse starts with none.
    m_pendingException = nullptr;
    bool parsed = false;
    {
        // The inner block frees the context before any rethrow, so no exception leaves while
        // GLib's parse state is alive.
        const std::unique_ptr<GMarkupParseContext, ContextDeleter> context(
            g_markup_parse_context_new(&m_parser, static_cast<GMarkupParseFlags>(0), this, nullptr));
        // The end-of-document check rejects content that stops inside an element, which would
        // otherwise leave the open module without the rest of its parameters.
        parsed = g_markup_parse_context_parse(context.get(), content, static_cast<gssize>(length), error) &&
                 g_markup_parse_context_end_parse(context.get(), error);
    }
    if (m_pendingException) {
        if (error) {
            // The error guarded() set only says the chain refused; it is freed so the caller gets
            // the chain's own exception and no GError with it.
            g_clear_error(error);
        }
        // std::exchange clears the member before throwing, so the same parser can parse again.
        std::rethrow_exception(std::exchange(m_pendingException, nullptr));
    }
    return parsed;
}

void ChainParser::applyDelayedParameters()
{
    for (const auto &entry : m_delayedParameters) {
        // Every module gets the chain's sample rate along with its values.
        entry.first->setParameters(entry.second, m_chain.getSampleRate());
    }
}

template <typename F> void ChainParser::guarded(gpointer userData, GError **error, F &&work)
{
    auto *self = static_cast<ChainParser *>(userData);
    // Only the first failure is kept; any later callback does no work.
    if (self->m_pendingException) {
        return;
    }
    try {
        work(*self);
    } catch (...) {
        self->m_pendingException = std::current_exception();
        // Setting an error makes GLib stop the parse and return false from it, which parse() then
        // replaces by the kept exception.
        g_set_error_literal(error, G_MARKUP_ERROR, G_MARKUP_ERROR_INVALID_CONTENT,
                            "the chain refused the configuration");
    }
}

void ChainParser::startElementCB(GMarkupParseContext *, const gchar *elementName, const gchar **attributeNames,
                                 const gchar **attributeValues, gpointer userData, GError **error)
{
    guarded(userData, error,
            [&](ChainParser &self) { self.startElement(elementName, attributeNames, attributeValues); });
}

void ChainParser::endElementCB(GMarkupParseContext *, const gchar *elementName, gpointer userData, GError **error)
{
    guarded(userData, error, [&](ChainParser &self) { self.endElement(elementName); });
}

void ChainParser::elementTextCB(GMarkupParseContext *, const gchar *text, gsize textLength, gpointer userData,
                                GError **error)
{
    guarded(userData, error, [&](ChainParser &self) { self.elementText(String(text, textLength)); });
}

String ChainParser::findAttribute(const gchar **names, const gchar **values, const String &name)
{
    // Both arrays are parallel and end at a null name; a null names array counts as no attributes.
    for (size_t i = 0; names && names[i]; ++i) {
        if (name == names[i]) {
            return values[i];
        }
    }
    return String();
}

void ChainParser::startElement(const String &name, const gchar **attributeNames, const gchar **attributeValues)
{
    if (name == "module" || name == "stereo-module") {
        const String type = findAttribute(attributeNames, attributeValues, "type");
        const String id = findAttribute(attributeNames, attributeValues, "id");
        m_currentModule = name == "module" ? m_chain.addModule(type, id) : m_chain.addStereoModule(type, id);
        // Each module starts with an empty set, so one module's values never carry over into the
        // next.
        m_currentParameters.clear();
    } else if (name == "parameter") {
        m_currentParameterId = findAttribute(attributeNames, attributeValues, "id");
    } else if (name == "cable") {
        m_chain.pullWire(findAttribute(attributeNames, attributeValues, "in"),
                         findAttribute(attributeNames, attributeValues, "out"));
    }
}

void ChainParser::endElement(const String &name)
{
    if (name == "module" || name == "stereo-module") {
        if (m_currentModule) {
            // A module element without parameter elements still gets an entry, with an empty set,
            // so it too gets its setParameters call.
            m_delayedParameters[m_currentModule] = m_currentParameters;
            m_currentModule.reset();
        }
    } else if (name == "parameter") {
        m_currentParameterId.clear();
    }
}

void ChainParser::elementText(const String &text)
{
    // Text outside a parameter element, or with no module open, is dropped.
    if (!m_currentParameterId.empty() && m_currentModule) {
        m_currentParameters.set(m_currentParameterId, text);
    }
}

} // namespace Morvex
