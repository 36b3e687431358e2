#pragma once

// Reports the household's time servers as they appear: once for every one the broker keeps when
// the session connects, again whenever one appears or changes. Disappearances are not reported.
// Destroying it reports nothing and ends every report.
//
// Main-loop thread only; the callback runs there, also from within the constructor for the time
// servers already known (none right after construction, since the broker's answer comes later).

#include <sonaveradiscovery/Subscriber.h>

#include <sonaveracpp/Connection.h>
#include <sonaveracpp/String.h>

#include <cstdint>
#include <functional>

namespace Morvex
{
namespace Discovery
{

class TimeServerFinder
{
public:
    using Callback = std::function<void(const Tools::String &deviceId, const Tools::String &ip, std::uint16_t port)>;

    explicit TimeServerFinder(Callback callback);
    TimeServerFinder(const TimeServerFinder &) = delete;
    TimeServerFinder &operator=(const TimeServerFinder &) = delete;

private:
    Callback m_callback;
    Subscriber m_subscriber;
    Tools::Connection m_connection;
};

} // namespace Discovery
} // namespace Morvex
