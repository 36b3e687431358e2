#pragma once

// One property of the daemon's data model: the current value as JSON, the check that decides
// which JSON values it takes (its identity also tells the property's type), the adaptor that hands
// an accepted value to the device handler's typed setter, and the listeners of its changes.
// Main thread only.

#include "PropertyValue.h"

#include <sonaveracpp/Connection.h>
#include <sonaveracpp/Signal.h>

#include <exception>
#include <functional>

namespace Morvex
{
namespace HW
{

namespace Detail
{
// Keeps a parameter out of template argument deduction.
template <typename T> struct NonDeduced {
    using Type = T;
};
} // namespace Detail

class PropertyWrapper
{
public:
    using Validator = bool (*)(const Json &);
    using Listener = std::function<void(const Json &)>;
    template <typename T> using Setter = std::function<void(const T &)>;

    // An empty setter makes the property read-only.
    template <typename T>
    PropertyWrapper(typename Detail::NonDeduced<Setter<T>>::Type setter, const T &defaultValue)
        : m_value(ValueTraits<T>::toJson(defaultValue)), m_validator(&validator<T>)
    {
        if (setter) {
            m_updateHandler = [setter = std::move(setter)](const Json &value) {
                setter(ValueTraits<T>::fromJson(value));
                return PropertyStatus::Ok;
            };
        }
    }
    PropertyWrapper(const PropertyWrapper &) = delete;
    PropertyWrapper &operator=(const PropertyWrapper &) = delete;

    bool isValid(const Json &value) const { return m_validator(value); }
    bool isReadOnly() const { return !m_updateHandler; }
    const Json &getValue() const { return m_value; }

    // The request path: ReadOnly without setter (before the value is looked at), InvalidValue
    // when the check refuses the value or the setter throws, else the setter's status. The stored
    // value is not touched.
    PropertyStatus requestUpdate(const Json &value) const;
    // The commit path: stores a value the check accepts and, with notify, calls every listener
    // (newest first) even when the value did not change. Listeners must not throw.
    PropertyStatus set(const Json &value, bool notify);

    Tools::Connection onPropertyChanged(Listener listener);
    // Empty, and nothing connected, when T is not the property's type.
    template <typename T> Tools::Connection onPropertyChanged(Setter<T> listener)
    {
        if (!holds<T>() || !listener)
            return Tools::Connection();
        return m_changed.connect(
            [listener = std::move(listener)](const Json &value) { listener(ValueTraits<T>::fromJson(value)); });
    }

    template <typename T> bool holds() const { return m_validator == &validator<T>; }

    // The check of the values of T; never throws.
    template <typename T> static bool validator(const Json &value)
    {
        try {
            return ValueTraits<T>::isValid(value);
        } catch (const std::exception &) {
            return false;
        }
    }

private:
    Json m_value;
    std::function<PropertyStatus(const Json &)> m_updateHandler;
    Tools::Signal<void(const Json &)> m_changed;
    Validator m_validator;
};

} // namespace HW
} // namespace Morvex
