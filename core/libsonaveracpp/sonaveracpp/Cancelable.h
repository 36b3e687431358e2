#pragma once

namespace Morvex
{

// The interface of everything that can be cancelled.
class Cancelable
{
public:
    virtual ~Cancelable() = default;
    virtual void cancel() = 0;
};

} // namespace Morvex
