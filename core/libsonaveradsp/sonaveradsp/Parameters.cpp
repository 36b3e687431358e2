/*
 * Stores a module's parameters as text in a map keyed by name and converts them on each read. get
 * and getString differ only in their default, and getDouble and getInt parse through getString.
 * getBool matches a small set of words, and describe renders the map as Graphviz label lines.
 */
#include <sonaveradsp/DotLabelPrivate.h>
#include <sonaveradsp/Parameters.h>

#include <string>

namespace Morvex
{

using Tools::String;

Parameters::Parameters(const std::initializer_list<Pair> &pairs)
{
    for (const Pair &pair : pairs) {
        set(pair.first, pair.second);
    }
}

// The moved list is read like a copied one, and its pairs are copied into the map.
Parameters::Parameters(std::initializer_list<Pair> &&pairs) : Parameters(pairs) {}

Parameters::~Parameters() = default;

void Parameters::set(const String &key, const String &value)
{
    // operator[] inserts or overwrites, so a repeated key keeps the last value.
    m_params[key] = value;
}

void Parameters::clear()
{
    m_params.clear();
}

String Parameters::get(const String &key) const
{
    auto found = m_params.find(key);
    return found != m_params.end() ? found->second : String("0");
}

String Parameters::getString(const String &key) const
{
    auto found = m_params.find(key);
    return found != m_params.end() ? found->second : String();
}

double Parameters::getDouble(const String &key) const
{
    const String value = getString(key);
    // Empty text is caught first because std::stod throws on it.
    return value.empty() ? 0.0 : std::stod(value);
}

int Parameters::getInt(const String &key) const
{
    const String value = getString(key);
    return value.empty() ? 0 : std::stoi(value);
}

bool Parameters::getBool(const String &key) const
{
    auto found = m_params.find(key);
    if (found == m_params.end()) {
        return false;
    }
    const String &value = found->second;
    // Only these words count as true; "0", "no" or any other text is false.
    return value == "1" || value.equals("yes", false) || value.equals("true", false) || value.equals("on", false);
}

String Parameters::describe() const
{
    String text;
    for (const auto &pair : m_params) {
        // Key and value each go through escapeForDotLabel, and the literal backslash-l ends each
        // line.
        text += "  " + escapeForDotLabel(pair.first) + "=" + escapeForDotLabel(pair.second) + "\\l";
    }
    return text;
}

} // namespace Morvex
