#pragma once

#include <sonaveracpp/Cancelable.h>
#include <sonaveracpp/Expiration.h>

#include <chrono>
#include <functional>

namespace Morvex
{
namespace Tools
{

// A cancellable action that is fulfilled as soon as all its dependency predicates hold, not
// before an optional start delay, and given up after an optional timeout. The owner calls
// handleChangedDependencies() whenever something a predicate looks at may have changed.
// Main loop only.
class Intent : public Cancelable
{
public:
    enum State {
        NotRunning = 0,
        Running = 1,
        Fulfilled = 2,
    };
    // true when fulfilled, false when the timeout ended the intent.
    using DoneCb = std::function<void(bool)>;

    Intent();
    ~Intent() override;

    // Predicates are evaluated in the order added; a later one only when the earlier ones hold.
    void addDependency(std::function<bool()> predicate);
    // The start delay expires no earlier than delay from now; a longer pending one is kept.
    void setStartDelay(std::chrono::milliseconds delay);
    // (Re)starts the intent; a timeout of 0 or less means none. A fulfilled intent cannot run again.
    void run(DoneCb done, std::chrono::milliseconds timeout);
    void handleChangedDependencies();
    bool isFulfilled() const { return m_state == Fulfilled; }

    // Ends a running intent without calling its done callback.
    void cancel() override;
    // Ends the intent; with notify, a done callback is called with false.
    void cancel(bool notify);

protected:
    // The action, run when the intent is fulfilled.
    virtual void doFulfill() {}

private:
    void fulfill();

    State m_state = NotRunning;
    std::function<bool()> m_dependencies;
    DoneCb m_doneCallback;
    Expiration m_timeout;
    Expiration m_startDelay;
};

} // namespace Tools
} // namespace Morvex
