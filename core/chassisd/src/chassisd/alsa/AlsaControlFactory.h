#pragma once

// The registry through which every control is made by class name.

#include "alsa/AlsaControl.h"

#include <sonaveracpp/String.h>

#include <alsa/asoundlib.h>

#include <functional>
#include <map>
#include <memory>

namespace Morvex
{

class AlsaControlFactory
{
public:
    using Creator = std::function<AlsaControl *(snd_ctl_t *, snd_ctl_elem_info_t *, snd_ctl_elem_value_t *)>;

    static AlsaControlFactory &get();
    virtual ~AlsaControlFactory();

    AlsaControlFactory(const AlsaControlFactory &) = delete;
    AlsaControlFactory &operator=(const AlsaControlFactory &) = delete;

    // Registering a name again replaces its creator.
    template <typename Control> void registerClassType(const Tools::String &className)
    {
        m_creators[className] = [](snd_ctl_t *handle, snd_ctl_elem_info_t *info, snd_ctl_elem_value_t *value) {
            return new Control(handle, info, value);
        };
    }

    // The new control, shared and owning info and value; a class that is not registered is a
    // fatal error (info and value are then not taken).
    std::shared_ptr<AlsaControl> createParameter(const Tools::String &className, snd_ctl_t *handle,
                                                 snd_ctl_elem_info_t *info, snd_ctl_elem_value_t *value) const;

private:
    AlsaControlFactory();

    std::map<Tools::String, Creator> m_creators;
};

} // namespace Morvex
