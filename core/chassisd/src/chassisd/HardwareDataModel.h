#pragma once

// Every named hardware setting of the daemon: its current value as JSON, its check, the device
// handler's setter, its listeners, whether it is kept in the values file and whether it is offered
// to the household as a device setting.
//
// Values travel on two paths that never mix. A request (D-Bus, a device-setting write, the menu,
// the handler itself) goes through the property's check to the handler's setter and changes
// nothing here. A commit (the handler reports what the hardware took) is checked, persisted,
// stored, handed to the listeners and published as a device setting.
//
// The values file is one JSON object: "__version" 1, the last committed value (or default) of
// every persisted property, and the handlers' own keys ("onboarded", "audio-modes", "volumes").
// It is written 10 s (the save delay) after the first unsaved change, atomically. Files of earlier
// software carry no version and are converted once, at load.
//
// Main thread only; no locks.

#include "DeviceSettingsLink.h"
#include "PropertyWrapper.h"

#include <sonaveracpp/ChassisdProperties.h>
#include <sonaveracpp/Expiration.h>
#include <sonaveracpp/String.h>

#include <chrono>
#include <functional>
#include <map>
#include <vector>

namespace Morvex
{
namespace HW
{

class HardwareDataModel
{
public:
    // One entry: the property's wrapper and, for a device setting, the offer that keeps it.
    struct Property : PropertyWrapper {
        template <typename T>
        Property(typename Detail::NonDeduced<Setter<T>>::Type setter, const T &defaultValue)
            : PropertyWrapper(std::move(setter), defaultValue)
        {
        }
        Tools::Connection settingConnection;
    };

    using PostLoadHandler = std::function<void(const Json &)>;

    static constexpr const char *c_versionKey = "__version";
    static constexpr int c_version = 1;
    static constexpr const char *c_onboardedKey = "onboarded";
    static constexpr const char *c_audioModesKey = "audio-modes";
    static constexpr const char *c_volumesKey = "volumes";
    // Beside the values file, a file that could not be parsed is kept under its name plus this.
    static constexpr const char *c_brokenFileSuffix = ".bad";

    // An empty path reads and writes no file.
    HardwareDataModel(const Tools::String &valuesFile, std::chrono::milliseconds saveDelay);
    // Writes a pending save at once.
    ~HardwareDataModel();
    HardwareDataModel(const HardwareDataModel &) = delete;
    HardwareDataModel &operator=(const HardwareDataModel &) = delete;

    // False, changing nothing, when the name is taken. A persisted property's default replaces
    // what the document held under its name.
    template <typename T>
    bool addProperty(const Tools::String &name, typename Detail::NonDeduced<PropertyWrapper::Setter<T>>::Type setter,
                     const T &defaultValue, unsigned flags)
    {
        const auto inserted = m_properties.emplace(std::piecewise_construct, std::forward_as_tuple(name),
                                                   std::forward_as_tuple(std::move(setter), defaultValue));
        if (!inserted.second)
            return false;
        registered(name, inserted.first->second, flags);
        return true;
    }

    // Entries stay valid as long as the model; null for a name that is not registered.
    Property *findProperty(const Tools::String &name);
    const Property *findProperty(const Tools::String &name) const;
    // A copy of the value; null for a name that is not registered.
    Json getProperty(const Tools::String &name) const;

    // The request path.
    PropertyStatus handleSetProperty(const Tools::String &name, const Json &value);
    // Returns 0, or throws std::runtime_error naming the value and the property.
    int ensureHandleSetProperty(const Tools::String &name, const Json &value);
    // The request path with the stored value, to hand loaded values to the hardware.
    PropertyStatus applyProperty(const Tools::String &name);

    // The commit path: a value the check refuses changes nothing, not even the values file.
    PropertyStatus commitValue(const Tools::String &name, const Json &value);
    template <typename T> PropertyStatus setProperty(const Tools::String &name, const T &value)
    {
        return commitValue(name, ValueTraits<T>::toJson(value));
    }
    // Under the type's fixed name.
    template <typename T> PropertyStatus setProperty(const T &value)
    {
        return setProperty<T>(ChassisdProperty<T>::c_name, value);
    }

    // Puts the value into the persisted document: unless forced, only under a key that is there
    // (a persisted property's). A change arms the save.
    void persistValueIfNeeded(const Tools::String &name, const Json &value, bool force);
    // Keys that are no property ("onboarded", "audio-modes", "volumes").
    void scheduleSaveProperty(const Tools::String &name, const Json &value);
    // Arms the save unless it is armed already.
    void scheduleSave();
    void notifySetting(const Tools::String &name, const Json &value);

    void disablePersistence(bool disabled);
    bool hasInitialValues() const { return m_hasInitialValues; }
    // Run once, in this order, after the first load; dropped when that has happened already.
    void addPostLoadHandler(PostLoadHandler handler);

    // Loads the values file: true when read and parsed (or when persistence is off or the path
    // empty); false when it is missing or cannot be read or parsed. Defaults stay then, and a
    // file that does not parse is kept aside before they are saved over it.
    bool loadInitialValues();
    // Loads a parsed document (converted first when it is not current); only the first counts.
    void loadInitialValues(const Json &document);
    // Writes the values file unless persistence is off or the path empty; failures are logged.
    void saveValues();
    // The current form of a document of earlier software.
    static Json migrateControlValues(const Json &document);

    const Json &getPersistedValues() const { return m_persistedValues; }

private:
    void registered(const Tools::String &name, Property &property, unsigned flags);
    void keepBrokenFileAside();

    std::map<Tools::String, Property> m_properties;
    std::vector<PostLoadHandler> m_postLoadHandlers;
    Json m_persistedValues;
    Tools::String m_valuesFile;
    std::chrono::milliseconds m_saveDelay;
    Tools::Expiration m_saveTimer;
    bool m_hasInitialValues = false;
    bool m_runningPostLoadHandlers = false;
    bool m_persistenceDisabled = false;
};

} // namespace HW
} // namespace Morvex
