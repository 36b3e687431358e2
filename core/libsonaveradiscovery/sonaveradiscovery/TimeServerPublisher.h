#pragma once

// Announces one time server of this device to the household while it lives (renewed every 55 s,
// sent again after every reconnect, withdrawn when destroyed). Main-loop thread only, like
// Publisher.

#include <sonaveradiscovery/Publisher.h>

#include <sonaveracpp/String.h>

#include <cstdint>

namespace Morvex
{
namespace Discovery
{

class TimeServerPublisher : public Publisher
{
public:
    TimeServerPublisher(const Tools::String &deviceId, const Tools::String &ip, std::uint16_t port);
};

} // namespace Discovery
} // namespace Morvex
