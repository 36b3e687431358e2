#pragma once

// Where the daemon's device settings go: the settings of the current device offered to the
// household, and their new values announced. The process has one link; until a program installs
// one that speaks to the household, settings are offered nowhere (every offer gives an empty
// Connection) and announcements go nowhere. Main thread only.

#include <sonaveracpp/Connection.h>
#include <sonaveracpp/String.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>

namespace Morvex
{
namespace HW
{

class DeviceSettingsLink
{
public:
    using Getter = std::function<nlohmann::json()>;
    // Throws std::runtime_error to refuse a value; the remote writer hears of it as an error.
    using Setter = std::function<void(const nlohmann::json &)>;

    virtual ~DeviceSettingsLink() = default;

    // Offers the setting while the returned Connection lives; getter must not be empty.
    virtual Tools::Connection provideSetting(const Tools::String &name, Getter getter, Setter setter) = 0;
    virtual void notifySetting(const Tools::String &name, const nlohmann::json &value) = 0;

    // The process's link.
    static DeviceSettingsLink &get();
    // Installs a link (an empty pointer installs the one that offers nothing) and returns the one
    // it replaces. Offers made through the old link stay with it.
    static std::unique_ptr<DeviceSettingsLink> install(std::unique_ptr<DeviceSettingsLink> link);
};

} // namespace HW
} // namespace Morvex
