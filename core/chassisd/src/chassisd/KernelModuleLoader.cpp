/*
 * Loads and removes the sound-driver module through libkmod, and switches the ALSA control store
 * between mocked and real controls around those steps. The mode is fixed at construction;
 * virtualised hardware or the SONAVERA_MOCK_ALSA variable turns both calls into no-ops. tryModules
 * resolves a name to the list of modules it stands for and tries each with a callback until one
 * reports success. ModuleLookup releases that list and the library context on every return path.
 */
#include "KernelModuleLoader.h"

#include "alsa/AlsaControlStore.h"

#include <sonaveracpp/Hardware.h>
#include <sonaveracpp/Tracer.h>

#include <libkmod.h>

#include <cerrno>
#include <cstdlib>
#include <functional>

namespace Morvex
{
namespace HW
{

using Tools::trace;
using Tools::Tracer;

namespace
{

void fatal(const char *text, const Tools::String &name)
{
    Tracer::writeEntry(Tracer::Fatal, Tracer::s_processName, true, text, name);
}

void fatal(const char *text, const char *name, int error)
{
    Tracer::writeEntry(Tracer::Fatal, Tracer::s_processName, true, text, name, ":", error);
}

// The library context and the lookup list of one name, released together.
class ModuleLookup
{
public:
    explicit ModuleLookup(const Tools::String &name)
    {
        const char *noConfig = nullptr;
        // A null directory makes libkmod use the running kernel's module directory.
        m_context = kmod_new(nullptr, &noConfig);
        if (m_context)
            kmod_module_new_from_lookup(m_context, name.c_str(), &m_list);
    }
    ~ModuleLookup()
    {
        if (m_list)
            kmod_module_unref_list(m_list);
        if (m_context)
            kmod_unref(m_context);
    }
    ModuleLookup(const ModuleLookup &) = delete;
    ModuleLookup &operator=(const ModuleLookup &) = delete;

    kmod_list *list() const { return m_list; }

private:
    kmod_ctx *m_context = nullptr;
    kmod_list *m_list = nullptr;
};

// Tries the modules the name resolves to, in order, until one succeeds; an empty name succeeds at
// once, a name that resolves to nothing is fatal.
bool tryModules(const Tools::String &name, const std::function<bool(kmod_module *, const char *)> &tryOne)
{
    if (name.empty())
        return true;
    ModuleLookup lookup(name);
    // A name that matches no module also leaves the list null, so both cases end up here.
    if (!lookup.list()) {
        fatal("cannot find module:", name);
        return false;
    }
    kmod_list *entry = nullptr;
    kmod_list_foreach(entry, lookup.list())
    {
        kmod_module *module = kmod_module_get_module(entry);
        const bool done = tryOne(module, kmod_module_get_name(module));
        // The reference taken by kmod_module_get_module is dropped after each try, whether it
        // succeeded or not.
        kmod_module_unref(module);
        if (done)
            return true;
    }
    // Reached only when every module the name resolved to was refused by the callback.
    return false;
}

} // namespace

KernelModuleLoader::KernelModuleLoader(bool switchAlsaControls)
    : m_mode(switchAlsaControls ? ModuleAndControls : ModuleOnly)
{
    // Only the variable's presence is tested, so any value selects Nothing.
    if (Tools::Hardware::isRunningVirtualised() || std::getenv("SONAVERA_MOCK_ALSA") != nullptr)
        m_mode = Nothing;
}

void KernelModuleLoader::loadKernelModule()
{
    if (m_mode == Nothing)
        return;
    // The result is not checked: the real controls are switched back even when loading failed.
    Load(c_soundDriverModule);
    // The real controls come back only once the driver is in (or has failed to come).
    if (m_mode == ModuleAndControls)
        AlsaControlStore::get().disableMockedControls();
}

void KernelModuleLoader::unloadKernelModule()
{
    if (m_mode == Nothing)
        return;
    // The store lets go of the sound card before the driver goes.
    if (m_mode == ModuleAndControls)
        AlsaControlStore::get().enableMockedControls();
    // The driver is removed only after the store has moved to mocked controls.
    Unload(c_soundDriverModule);
}

bool KernelModuleLoader::Load(const Tools::String &name)
{
    return tryModules(name, [](kmod_module *module, const char *moduleName) {
        const int result =
            kmod_module_probe_insert_module(module, KMOD_PROBE_APPLY_BLACKLIST, nullptr, nullptr, nullptr, nullptr);
        if (result == 0) {
            trace(Tracer::Info, "Module", moduleName, "loaded successfully");
            return true;
        }
        // A blacklisted module counts as not loaded, so the next module in the lookup list is
        // tried.
        if (result == KMOD_PROBE_APPLY_BLACKLIST)
            trace(Tracer::Info, "Module", moduleName, "is blacklisted");
        else
            fatal("Couldn't load module", moduleName, result);
        return false;
    });
}

bool KernelModuleLoader::Unload(const Tools::String &name)
{
    return tryModules(name, [](kmod_module *module, const char *moduleName) {
        const int result = kmod_module_remove_module(module, 0);
        // A module that was not loaded counts as removed, so unloading twice succeeds.
        if (result == 0 || result == -ENOENT) {
            trace(Tracer::Info, "Module", moduleName,
                  result == 0 ? "removed successfully" : "not removed: it wasn't loaded");
            return true;
        }
        trace(Tracer::Warning, "Couldn't remove module", moduleName, ":", result);
        return false;
    });
}

} // namespace HW
} // namespace Morvex
