/*
 * Builds a JSON tree with nlohmann::json using a stack of open containers. Texts are appended to a
 * top array; inside an object they alternate between member name and value through a parallel
 * stack of pending names. Closing a nested container moves it into its parent, under the pending
 * name or at the end of an array. The root is taken out only by finalize(), which first closes
 * whatever is still open and then dumps the tree.
 */
#include <sonaveracpp/JsonWriter.h>

#include <glib.h>

#include <utility>

#undef G_LOG_DOMAIN
#define G_LOG_DOMAIN "Sonaveracpp"

namespace Morvex
{
namespace JSON
{

Writer::Writer(AutoWrap autoWrap)
{
    // NoWrap leaves both stacks empty, so startObject or startArray must come before any text or
    // end token, whose assertions require an open container.
    if (autoWrap == WrapInObject) {
        *this << startObject;
    } else if (autoWrap == WrapInArray) {
        *this << startArray;
    }
}

Writer &Writer::operator<<(const Tools::String &text)
{
    g_assert(!m_jsonValues.empty());
    nlohmann::json &top = m_jsonValues.top();
    if (top.is_object()) {
        Tools::String &pending = m_pendingKeys.top();
        if (pending.empty()) {
            // An empty name stays no name: the next text is taken as the name again.
            pending = text;
        } else {
            // For example, writing "a" then "b" into an object stores "a": "b" and clears the
            // pending name for the next member.
            top[static_cast<const std::string &>(pending)] = static_cast<const std::string &>(text);
            pending.clear();
        }
    } else {
        top.push_back(static_cast<const std::string &>(text));
    }
    return *this;
}

Writer &Writer::operator<<(const char *text)
{
    return *this << Tools::String(text);
}

Writer &Writer::operator<<(char *text)
{
    return *this << Tools::String(text);
}

Writer &Writer::operator<<(const StartObjectT &)
{
    m_jsonValues.push(nlohmann::json::object());
    // Only objects push a pending-name entry, so the top of m_pendingKeys belongs to the innermost
    // open object.
    m_pendingKeys.push(Tools::String());
    return *this;
}

Writer &Writer::operator<<(const StartArrayT &)
{
    m_jsonValues.push(nlohmann::json::array());
    return *this;
}

Writer &Writer::operator<<(const EndObjectT &)
{
    g_assert(!m_jsonValues.empty());
    g_assert(m_jsonValues.top().is_object());
    // An object may not close while a member name is still waiting for its value.
    g_assert(m_pendingKeys.top().empty());
    if (m_jsonValues.size() == 1) {
        // The root stays open until finalize().
        return *this;
    }
    nlohmann::json value = std::move(m_jsonValues.top());
    m_jsonValues.pop();
    m_pendingKeys.pop();
    closeInto(std::move(value));
    return *this;
}

Writer &Writer::operator<<(const EndArrayT &)
{
    g_assert(!m_jsonValues.empty());
    g_assert(m_jsonValues.top().is_array());
    if (m_jsonValues.size() == 1) {
        return *this;
    }
    nlohmann::json value = std::move(m_jsonValues.top());
    m_jsonValues.pop();
    closeInto(std::move(value));
    return *this;
}

void Writer::closeInto(nlohmann::json &&value)
{
    nlohmann::json &top = m_jsonValues.top();
    if (top.is_object()) {
        // A container nested in an object needs its name written first: "list", startArray, "x",
        // endArray yields "list": ["x"].
        g_assert(!m_pendingKeys.top().empty());
        top[static_cast<const std::string &>(m_pendingKeys.top())] = std::move(value);
        m_pendingKeys.top().clear();
    } else {
        top.push_back(std::move(value));
    }
}

Tools::String Writer::finalize()
{
    // End tokens never pop the root, so this loop stops once only the root remains.
    while (m_jsonValues.size() > 1) {
        if (m_jsonValues.top().is_object()) {
            *this << endObject;
        } else {
            *this << endArray;
        }
    }
    if (m_jsonValues.empty()) {
        return Tools::String();
    }
    nlohmann::json root = std::move(m_jsonValues.top());
    m_jsonValues.pop();
    while (!m_pendingKeys.empty()) {
        m_pendingKeys.pop();
    }
    // The output is indented with two spaces and non-ASCII is not escaped. Strict error handling
    // throws on text that is not valid UTF-8.
    return root.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
}

} // namespace JSON
} // namespace Morvex
