/*
 * Singleton registry from class names to creators. The constructor registers the eight built-in
 * control classes, and createParameter looks a name up and wraps the new control in a shared_ptr.
 */
#include "alsa/AlsaControlFactory.h"

#include "alsa/BalanceControl.h"
#include "alsa/BalanceableVolumeAlsaControl.h"
#include "alsa/BooleanAlsaControl.h"
#include "alsa/BytesAlsaControl.h"
#include "alsa/EnumAlsaControl.h"
#include "alsa/IntegerAlsaControl.h"
#include "alsa/MasterPlaybackSwitchControl.h"
#include "alsa/MasterPlaybackVolumeControl.h"

#include <sonaveracpp/Tracer.h>

namespace Morvex
{

using Tools::Tracer;

AlsaControlFactory &AlsaControlFactory::get()
{
    // A function-local static, made on the first call to get.
    static AlsaControlFactory factory;
    return factory;
}

AlsaControlFactory::AlsaControlFactory()
{
    // The names here are the class names used in the platform tables and by setOneShot callers.
    registerClassType<MasterPlaybackVolumeControl>("MasterPlaybackVolumeControl");
    registerClassType<MasterPlaybackSwitchControl>("MasterPlaybackSwitchControl");
    registerClassType<BalanceControl>("BalanceControl");
    registerClassType<BalanceableVolumeAlsaControl>("BalanceableVolumeAlsaControl");
    registerClassType<BooleanAlsaControl>("BooleanAlsaControl");
    registerClassType<BytesAlsaControl>("BytesAlsaControl");
    registerClassType<IntegerAlsaControl>("IntegerAlsaControl");
    registerClassType<EnumAlsaControl>("EnumAlsaControl");
}

AlsaControlFactory::~AlsaControlFactory() = default;

std::shared_ptr<AlsaControl> AlsaControlFactory::createParameter(const Tools::String &className, snd_ctl_t *handle,
                                                                 snd_ctl_elem_info_t *info,
                                                                 snd_ctl_elem_value_t *value) const
{
    auto found = m_creators.find(className);
    if (found == m_creators.end()) {
        // An unknown name is logged at Fatal level and gives null; info and value stay with the
        // caller, as setOneShot's else branch expects.
        Tracer::writeEntry(Tracer::Fatal, Tracer::s_processName, true,
                           "AlsaControlFactory: could not create alsa control of type", className);
        return nullptr;
    }
    // The shared_ptr takes the raw pointer, which lets shared_from_this work for every control
    // made here.
    return std::shared_ptr<AlsaControl>(found->second(handle, info, value));
}

} // namespace Morvex
