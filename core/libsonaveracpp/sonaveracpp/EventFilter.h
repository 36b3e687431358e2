#pragma once

#include <sonaveracpp/Expiration.h>

namespace Morvex
{
namespace Tools
{

// Lets one kind of trigger through and holds every other kind back until the first kind has been
// quiet for a time window. Main loop only.
class EventFilter
{
public:
    enum Trigger {
        None = -1,
        Local = 0,
        Remote = 1,
    };

    explicit EventFilter(unsigned windowMs);

    // False while another trigger is active; otherwise makes this one active, restarts the
    // window and returns true.
    bool shouldHandle(Trigger trigger);

private:
    unsigned m_windowMs;
    Trigger m_active = None;
    Expiration m_timer;
};

} // namespace Tools
} // namespace Morvex
