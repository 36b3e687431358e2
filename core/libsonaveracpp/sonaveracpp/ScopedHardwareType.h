#pragma once

#include <sonavera/systems/sonavera_platform.h>

namespace Morvex
{
namespace Tools
{

// Makes every Hardware answer follow another hardware type (and, when given, revision) for
// its lifetime; the values in force before are restored afterwards.
class ScopedHardwareType
{
public:
    explicit ScopedHardwareType(Platform type, int revision = -1);
    ~ScopedHardwareType();
    ScopedHardwareType(const ScopedHardwareType &) = delete;
    ScopedHardwareType &operator=(const ScopedHardwareType &) = delete;

    // Switches the type alone; the saved values stay.
    ScopedHardwareType &operator=(Platform type);

private:
    int m_savedType;
    int m_savedRevision;
};

} // namespace Tools
} // namespace Morvex
