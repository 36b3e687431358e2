#pragma once

// Loads and unloads the platform's sound-driver module through libkmod, and keeps the ALSA
// control store on mocked controls while the driver is out. In a virtualised environment or with
// SONAVERA_MOCK_ALSA set it does nothing at all.

#include <sonaveracpp/String.h>

namespace Morvex
{
namespace HW
{

class KernelModuleLoader
{
public:
    enum Mode {
        ModuleOnly = 0,        // loads and unloads the module
        ModuleAndControls = 1, // and switches the ALSA control store with it
        Nothing = 2,           // virtualised or mocked ALSA
    };

    static constexpr const char *c_soundDriverModule = "snd-soc-q240";

    explicit KernelModuleLoader(bool switchAlsaControls);

    void loadKernelModule();
    void unloadKernelModule();
    Mode getMode() const { return m_mode; }

    // Whether the module (or one of those its name resolves to) was loaded or removed; an empty
    // name is true at once. A name that resolves to no module is a fatal log.
    static bool Load(const Tools::String &name);
    static bool Unload(const Tools::String &name);

private:
    Mode m_mode;
};

} // namespace HW
} // namespace Morvex
