#pragma once

#include <sonaveracpp/Cancelable.h>

namespace Morvex
{
namespace Tools
{

// One asynchronous D-Bus call as its caller sees it. After cancel() neither of the call's callbacks
// ever runs.
class DbusCallInFlight : public Cancelable
{
public:
    ~DbusCallInFlight() override;
    void cancel() override = 0;
    virtual bool isCanceled() const = 0;
};

} // namespace Tools
} // namespace Morvex
