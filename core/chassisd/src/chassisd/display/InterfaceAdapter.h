#pragma once

// How the front-panel code (event listener, menus, screens) and the delayed switchers read,
// watch and write the hardware handler's properties without knowing the handler's class: three
// callables bound to one handler, properties addressed by key, values as JSON in the forms the
// data model stores them (enumerations as numbers, two-valued settings as booleans).
//
// The callables refer to the handler without owning it; every adapter lives inside an object the
// handler owns. Adapters are passed by value. Main loop only.

#include "PropertyValue.h"

#include <sonaveracpp/ChassisdProperties.h>
#include <sonaveracpp/Connection.h>
#include <sonaveracpp/EnumStrings.h>
#include <sonaveracpp/ExternalSpeakers.h>
#include <sonaveracpp/HardwareEnums.h>
#include <sonaveracpp/NumericProperty.h>
#include <sonaveracpp/String.h>
#include <sonaveracpp/ThreeBandEqualizerValues.h>
#include <sonaveracpp/Tracer.h>

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace Morvex
{
namespace HW
{
namespace Display
{

class InterfaceAdapter
{
public:
    using Callback = std::function<void(const Json &)>;
    using OnChangedOrInitial = std::function<Tools::Connection(const Tools::String &name, Callback callback)>;
    using Set = std::function<void(const Tools::String &name, const Json &value)>;
    using Get = std::function<Json(const Tools::String &name)>;

    // Every operation throws std::bad_function_call.
    InterfaceAdapter() = default;

    // Binds to the handler's onChangedOrInitial, set and get.
    template <class Handler, std::enable_if_t<!std::is_same_v<std::decay_t<Handler>, InterfaceAdapter>, int> = 0>
    explicit InterfaceAdapter(Handler &handler)
        : m_onChangedOrInitial([&handler](const Tools::String &name, Callback callback) {
              return handler.onChangedOrInitial(name, std::move(callback));
          }),
          m_set([&handler](const Tools::String &name, const Json &value) { handler.set(name, value); }),
          m_get([&handler](const Tools::String &name) -> Json { return handler.get(name); })
    {
    }

    // The callback gets the current value at once and every committed value after it; dropping
    // the connection ends that. A name the handler does not register gets null once and an
    // empty connection.
    Tools::Connection onChangedOrInitial(const Tools::String &name, Callback callback) const
    {
        return m_onChangedOrInitial(name, std::move(callback));
    }
    void set(const Tools::String &name, const Json &value) const { m_set(name, value); }
    Json get(const Tools::String &name) const { return m_get(name); }

    // The value under the key of T's property: two-valued settings as their boolean form, other
    // enumerations as their number.
    template <class T> void set(const T &value) const { set(ChassisdProperty<T>::c_name, Json(value)); }

    // The property of T, converted. A value that does not convert to T (the null of a name the
    // handler does not register, a value of another JSON type) is logged and not delivered: it
    // comes from inside a property commit, which must go on. An empty callback throws
    // std::bad_function_call when a value arrives.
    template <class T> Tools::Connection onChangedOrInitial(std::function<void(const T &)> callback) const
    {
        const char *name = ChassisdProperty<T>::c_name;
        return onChangedOrInitial(name, [name, callback = std::move(callback)](const Json &json) {
            std::optional<T> value;
            try {
                value.emplace(fromJson<T>(json));
            } catch (const std::exception &error) {
                Tools::trace(Tools::Tracer::Warning, "Display::InterfaceAdapter: dropping value", json, "of", name, "-",
                             error.what());
                return;
            }
            callback(*value);
        });
    }

private:
    // The typed forms, by kind of T.
    template <typename T> static T fromJson(const Json &json)
    {
        if constexpr (IsBoolEnum<T>::value) {
            // Their boolean form, or else a number of the type's width.
            if (json.is_boolean())
                return json.get<T>();
            return static_cast<T>(json.get<std::underlying_type_t<T>>());
        } else if constexpr (std::is_same_v<T, PowerState>) {
            return static_cast<T>(json.get<int>());
        } else if constexpr (std::is_enum_v<T>) {
            return static_cast<T>(json.get<uint8_t>());
        } else {
            // Numeric properties clamp into their range; structures use their JSON readers.
            return json.get<T>();
        }
    }

    OnChangedOrInitial m_onChangedOrInitial;
    Set m_set;
    Get m_get;
};

} // namespace Display
} // namespace HW
} // namespace Morvex
