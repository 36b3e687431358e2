/*
 * Redirects the process-wide hardware type and revision from HardwarePrivate.h for one scope: the
 * values in force are saved at construction and written back at destruction.
 */
#include <sonaveracpp/ScopedHardwareType.h>

#include "HardwarePrivate.h"

namespace Morvex
{
namespace Tools
{

ScopedHardwareType::ScopedHardwareType(Platform type, int revision)
    : m_savedType(g_hardwareType), m_savedRevision(g_hardwareRevision)
{
    g_hardwareType = static_cast<int>(type);
    // -1 leaves the current revision in force, though the destructor still writes back the saved
    // one.
    if (revision != -1)
        g_hardwareRevision = revision;
}

ScopedHardwareType::~ScopedHardwareType()
{
    g_hardwareType = m_savedType;
    g_hardwareRevision = m_savedRevision;
}

ScopedHardwareType &ScopedHardwareType::operator=(Platform type)
{
    g_hardwareType = static_cast<int>(type);
    return *this;
}

} // namespace Tools
} // namespace Morvex
