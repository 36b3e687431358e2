#pragma once

#include <sonaveracpp/Cancelable.h>

#include <functional>
#include <memory>

namespace Morvex
{
namespace Tools
{

// Chains an extra callback behind the cancelling of another Cancelable.
class ExtendedCancelable : public Cancelable
{
public:
    ExtendedCancelable(std::shared_ptr<Cancelable> inner, std::function<void()> extra);
    // Cancels the inner Cancelable; the extra callback is not called.
    ~ExtendedCancelable() override;

    // Cancels the inner Cancelable, then calls the extra callback.
    void cancel() override;

private:
    std::shared_ptr<Cancelable> m_inner;
    std::function<void()> m_extra;
};

} // namespace Tools
} // namespace Morvex
