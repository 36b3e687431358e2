/*
 * Stores named properties in a map and keeps a JSON document of the values that are persisted.
 * Requests go to each property's setter through requestUpdate. Commits are checked, copied into
 * the document, stored, and published to the settings link. Any change to the document arms a
 * one-shot timer that writes the whole document. Only the first load applies values; it migrates
 * older documents and then runs the queued post-load handlers once.
 */
#include "HardwareDataModel.h"

#include <sonaveracpp/ConfigFile.h>
#include <sonaveracpp/Tracer.h>

#include <glib/gstdio.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace Morvex
{
namespace HW
{

using Tools::String;
using Tools::trace;
using Tools::Tracer;

namespace
{

// Log text of any JSON value, also one holding bytes that are not UTF-8.
std::string describe(const Json &value)
{
    // The dump is compact (indent -1), and invalid UTF-8 is replaced instead of throwing, so
    // logging a bad value cannot raise a second error.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Anything that is not an object is migrated. For an object, {} and {"__version":0} migrate, while
// {"__version":1} and {"__version":"1"} load as they are.
bool needsMigration(const Json &document)
{
    if (!document.is_object())
        return true;
    const auto version = document.find(HardwareDataModel::c_versionKey);
    // JSON ordering: null and booleans sort below every number; strings, arrays and objects
    // above, so they count as current.
    return version == document.end() || *version < Json(HardwareDataModel::c_version);
}

} // namespace

// The persisted document starts with the version key, so every file written carries it. The
// one-shot timer calls saveValues.
HardwareDataModel::HardwareDataModel(const String &valuesFile, std::chrono::milliseconds saveDelay)
    : m_persistedValues({{c_versionKey, c_version}}), m_valuesFile(valuesFile), m_saveDelay(saveDelay),
      m_saveTimer([this] { saveValues(); }, Tools::Expiration::OneShot)
{
}

HardwareDataModel::~HardwareDataModel()
{
    // The file is written only when cancel reports a save that was still pending, so an idle model
    // writes nothing when destroyed.
    if (m_saveTimer.cancel())
        saveValues();
}

void HardwareDataModel::registered(const String &name, Property &property, unsigned flags)
{
    // Adding the key here is what lets later unforced persistValueIfNeeded calls store this
    // property. Volatile properties never get a key, so they never reach the file.
    if (!(flags & PropertyFlag::Volatile))
        m_persistedValues[name] = property.getValue();
    if (flags & PropertyFlag::DeviceSetting) {
        // The offer is kept in the entry, so it lasts as long as the model. A refused write
        // surfaces as the runtime_error thrown by ensureHandleSetProperty.
        property.settingConnection = DeviceSettingsLink::get().provideSetting(
            name,
            [this, name] {
                // The getter looks the property up by name on each call, so it always reports the
                // currently committed value.
                const Property *found = findProperty(name);
                return found ? found->getValue() : Json();
            },
            [this, name](const Json &value) { ensureHandleSetProperty(name, value); });
    }
}

HardwareDataModel::Property *HardwareDataModel::findProperty(const String &name)
{
    const auto found = m_properties.find(name);
    return found == m_properties.end() ? nullptr : &found->second;
}

const HardwareDataModel::Property *HardwareDataModel::findProperty(const String &name) const
{
    const auto found = m_properties.find(name);
    return found == m_properties.end() ? nullptr : &found->second;
}

Json HardwareDataModel::getProperty(const String &name) const
{
    const Property *property = findProperty(name);
    return property ? property->getValue() : Json();
}

PropertyStatus HardwareDataModel::handleSetProperty(const String &name, const Json &value)
{
    const Property *property = findProperty(name);
    if (!property)
        return PropertyStatus::UnknownProperty;
    // requestUpdate receives the value but leaves the stored value alone; it changes only when the
    // handler commits.
    return property->requestUpdate(value);
}

int HardwareDataModel::ensureHandleSetProperty(const String &name, const Json &value)
{
    const PropertyStatus status = handleSetProperty(name, value);
    if (status == PropertyStatus::Ok)
        return 0;
    if (status == PropertyStatus::InvalidValue)
        throw std::runtime_error("'" + describe(value) + "' is not valid for property '" + name + "'");
    // Every status other than Ok and InvalidValue, including UnknownProperty, ends up in this
    // message.
    throw std::runtime_error("property '" + name + "' does not exist or is not writable");
}

PropertyStatus HardwareDataModel::applyProperty(const String &name)
{
    const Property *property = findProperty(name);
    if (!property)
        return PropertyStatus::UnknownProperty;
    // Requests the value the model already holds, so values that were loaded or defaulted reach
    // the hardware.
    return property->requestUpdate(property->getValue());
}

PropertyStatus HardwareDataModel::commitValue(const String &name, const Json &value)
{
    Property *property = findProperty(name);
    if (!property)
        return PropertyStatus::UnknownProperty;
    // Checked before it is persisted, so a refused value never reaches the values file.
    if (!property->isValid(value))
        return PropertyStatus::InvalidValue;
    // The value is persisted before it is set. A property without a key in the document is skipped
    // here.
    persistValueIfNeeded(name, value, false);
    const PropertyStatus status = property->set(value, !m_runningPostLoadHandlers);
    // Only successful commits of properties offered as device settings are announced.
    if (status == PropertyStatus::Ok && property->settingConnection.isConnected())
        notifySetting(name, value);
    return status;
}

void HardwareDataModel::persistValueIfNeeded(const String &name, const Json &value, bool force)
{
    // Unless forced, only existing keys are updated, so commits of volatile properties and unknown
    // names never add keys.
    if (!force && (!m_persistedValues.is_object() || !m_persistedValues.contains(name)))
        return;
    const auto held = m_persistedValues.find(name);
    // Writing an equal value does not arm a save.
    const bool changed = held == m_persistedValues.end() || *held != value;
    m_persistedValues[name] = value;
    if (changed)
        scheduleSave();
}

void HardwareDataModel::scheduleSaveProperty(const String &name, const Json &value)
{
    persistValueIfNeeded(name, value, true);
}

void HardwareDataModel::scheduleSave()
{
    // Later changes ride on the pending save, so a steady stream of changes cannot postpone the
    // write.
    if (!m_saveTimer.isPending())
        m_saveTimer.refresh(m_saveDelay);
}

void HardwareDataModel::notifySetting(const String &name, const Json &value)
{
    DeviceSettingsLink::get().notifySetting(name, value);
}

void HardwareDataModel::disablePersistence(bool disabled)
{
    m_persistenceDisabled = disabled;
}

void HardwareDataModel::addPostLoadHandler(PostLoadHandler handler)
{
    if (m_hasInitialValues)
        return;
    m_postLoadHandlers.push_back(std::move(handler));
}

bool HardwareDataModel::loadInitialValues()
{
    // An empty object has no version, so it too goes through migrateControlValues and arms a save;
    // saveValues then writes nothing in this case.
    if (m_persistenceDisabled || m_valuesFile.empty()) {
        loadInitialValues(Json::object());
        return true;
    }
    try {
        const String text = Tools::ConfigFile::read(m_valuesFile);
        // A read failure raises a ConfigFile error and a parse failure raises Json::exception;
        // each is handled below, and both fall through to defaults.
        loadInitialValues(Json::parse(static_cast<const std::string &>(text)));
        return true;
    } catch (const Tools::ConfigFile::NoSuchFileException &) {
        // A first start: defaults, saved 10 s later.
    } catch (const Json::exception &error) {
        trace(Tracer::Warning, "HardwareDataModel: unable to parse JSON in file", m_valuesFile,
              "- error:", error.what());
        keepBrokenFileAside();
    } catch (const std::runtime_error &error) {
        trace(Tracer::Warning, "HardwareDataModel: Error while reading hardware control values file", m_valuesFile, ":",
              error.what());
    }
    // All failure paths end here: defaults are loaded and later saved over the file.
    loadInitialValues(Json::object());
    return false;
}

void HardwareDataModel::keepBrokenFileAside()
{
    // The defaults are saved over the file soon; what it held stays for a person to look at.
    const String aside = m_valuesFile + c_brokenFileSuffix;
    if (g_rename(m_valuesFile.c_str(), aside.c_str()) == 0) {
        trace(Tracer::Warning, "HardwareDataModel: kept the unparsable values file as", aside);
    } else {
        // errno is saved before tracing, since tracing may overwrite it.
        const int error = errno;
        trace(Tracer::Warning, "HardwareDataModel: unable to keep the unparsable values file as", aside, "-",
              std::strerror(error));
    }
}

void HardwareDataModel::loadInitialValues(const Json &document)
{
    if (needsMigration(document)) {
        // The migrated document is loaded instead of this one, and the save puts its converted
        // form on disk.
        loadInitialValues(migrateControlValues(document));
        scheduleSave();
        return;
    }
    // A later document is ignored after the first one, apart from the migration save above.
    if (m_hasInitialValues)
        return;
    m_hasInitialValues = true;

    // Keys that are not properties, such as "onboarded", are skipped here but still reach the
    // post-load handlers through document.
    for (const auto &member : document.items()) {
        Property *property = findProperty(member.key());
        if (!property)
            continue;
        // A stored value that the property refuses keeps the default, and the document keeps the
        // default too.
        if (property->set(member.value(), false) == PropertyStatus::Ok) {
            persistValueIfNeeded(member.key(), member.value(), false);
        } else {
            trace(Tracer::Error, "Ignoring invalid value", describe(member.value()), "for", member.key());
        }
    }

    std::vector<PostLoadHandler> handlers;
    // The list is emptied before the handlers run; addPostLoadHandler drops any handler added from
    // now on because m_hasInitialValues is already true.
    handlers.swap(m_postLoadHandlers);
    // While this flag is set, commitValue passes false to Property::set.
    m_runningPostLoadHandlers = true;
    try {
        for (const PostLoadHandler &handler : handlers)
            handler(document);
    } catch (...) {
        // If a handler throws, the flag is cleared and the exception is rethrown; the handlers
        // after it are never run, since the list was already emptied.
        m_runningPostLoadHandlers = false;
        throw;
    }
    m_runningPostLoadHandlers = false;
}

void HardwareDataModel::saveValues()
{
    if (m_valuesFile.empty() || m_persistenceDisabled)
        return;
    try {
        // A failed write is only logged and the timer is not armed again, so the values reach disk
        // with the next change.
        Tools::ConfigFile::write(m_valuesFile, m_persistedValues.dump(), 0644);
    } catch (const std::exception &error) {
        trace(Tracer::Warning, error.what());
    }
}

} // namespace HW
} // namespace Morvex
