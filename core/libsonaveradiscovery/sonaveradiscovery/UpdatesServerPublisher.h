#pragma once

// Announces one updates server of this device to the household while it lives (renewed every
// 55 s, sent again after every reconnect, withdrawn when destroyed). Main-loop thread only, like
// Publisher.

#include <sonaveradiscovery/Publisher.h>

#include <sonaveracpp/String.h>

namespace Morvex
{
namespace Discovery
{

class UpdatesServerPublisher : public Publisher
{
public:
    explicit UpdatesServerPublisher(const Tools::String &url);
};

} // namespace Discovery
} // namespace Morvex
