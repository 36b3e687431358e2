#pragma once

#include <sonaveracpp/String.h>

#include <initializer_list>
#include <map>
#include <utility>

namespace Morvex
{

// The text parameters of one module ("gain" = "-6"), read as numbers and flags by fixed rules.
// No locking: one thread at a time configures a module.
class Parameters
{
public:
    using Pair = std::pair<Tools::String, Tools::String>;

    Parameters() = default;
    // In list order; a later pair replaces the value of an earlier one with the same key.
    Parameters(const std::initializer_list<Pair> &pairs);
    Parameters(std::initializer_list<Pair> &&pairs);
    virtual ~Parameters();

    void set(const Tools::String &key, const Tools::String &value);
    void clear();
    const std::map<Tools::String, Tools::String> &getParams() const { return m_params; }

    // The value, or "0" when the key is absent.
    Tools::String get(const Tools::String &key) const;
    // The value, or "" when the key is absent.
    Tools::String getString(const Tools::String &key) const;
    // Absent or empty gives 0; otherwise std::stod and std::stoi, with their exceptions.
    double getDouble(const Tools::String &key) const;
    int getInt(const Tools::String &key) const;
    // "1", or "yes", "true" or "on" in any case; everything else is false.
    bool getBool(const Tools::String &key) const;

    // Every pair as "  key=value\l" (a left-justified Graphviz line), in key order.
    Tools::String describe() const;

private:
    std::map<Tools::String, Tools::String> m_params;
};

} // namespace Morvex
