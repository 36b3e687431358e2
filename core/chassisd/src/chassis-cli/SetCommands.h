#pragma once

// The set-<property> commands: one per hardware setting the daemon can be asked to change, made
// from the list of setting types. Each validates its value text, turns it into the typed value
// and sends it with SetProperty; the daemon decides whether this hardware has the setting.

#include "CommandParser.h"

#include <sonaveracpp/EnumStrings.h>
#include <sonaveracpp/String.h>

#include <gio/gio.h>

#include <vector>

namespace Morvex
{

// The allowed texts of an enumeration: "off", "on" for a two-valued one, else its names in
// ascending value order.
template <typename T> std::vector<Tools::String> values()
{
    std::vector<Tools::String> texts;
    if constexpr (HW::IsBoolEnum<T>::value) {
        texts.push_back(HW::getBoolEnumString(false));
        texts.push_back(HW::getBoolEnumString(true));
    } else {
        for (const auto &entry : getEnumStrings(Tools::Reify<T>())) {
            texts.push_back(entry.second);
        }
    }
    return texts;
}

// Every text of a table, in ascending key order.
template <typename Map> std::vector<Tools::String> values(const Map &map)
{
    std::vector<Tools::String> texts;
    for (const auto &entry : map) {
        texts.push_back(entry.second);
    }
    return texts;
}

// "Sets current " and the key with blanks for its dashes.
Tools::String makeSetCommandHelp(const Tools::String &key);

// The error a refused SetProperty of the setting `key` is reported with: the daemon's "no such
// setting" and "value not taken" answers name the setting (and the value, as JSON); any other
// error is passed on unchanged. Returns a new error.
GError *translateSetPropertyError(const GError &error, const Tools::String &key, const Tools::String &valueJson);

// Registers the set-command of every hardware setting.
void addSetCommands(HardwareCli::CommandParser &parser);

} // namespace Morvex
