#pragma once

#include <sonaveracpp/CallbackExceptionHandler.h>
#include <sonaveracpp/MainThreadJob.h>
#include <sonaveracpp/Signal.h>

#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace Morvex
{
namespace Tools
{

template <typename Signature> class InitializingSignal;

// A Signal that also delivers an initial value, once, to each new client, later on the main loop,
// unless a send() comes first or the client has disconnected by then. Belongs to the main thread.
template <typename... Args> class InitializingSignal<void(Args...)>
{
public:
    InitializingSignal() = default;
    explicit InitializingSignal(std::function<void(SignalState)> stateCallback) : m_signal(std::move(stateCallback)) {}

    template <typename F, typename... Values> Connection connect(F &&callable, Values &&...initialValue)
    {
        static_assert(sizeof...(Values) == sizeof...(Args), "one initial value per argument");
        std::function<void(Args...)> callback(std::forward<F>(callable));
        Connection connection = m_signal.connect(callback);
        if (!connection.isConnected()) {
            return connection;
        }
        m_pending.emplace_back(connection.getWeakHandle(), [callback, values = std::tuple<std::decay_t<Args>...>(
                                                                          std::forward<Values>(initialValue)...)]() {
            std::apply(callback, values);
        });
        m_job = [this] { initPendingClients(); };
        return connection;
    }

    // Clients still waiting for their initial value get only this value and later ones.
    void send(Args... args) const
    {
        m_pending.clear();
        m_signal.send(args...);
    }

private:
    void initPendingClients()
    {
        auto pending = std::move(m_pending);
        m_pending.clear();
        for (auto &entry : pending) {
            Connection connection = Connection::fromWeakHandle(entry.first);
            if (connection.isConnected()) {
                invokeCatching("InitializingSignal", entry.second);
            }
        }
    }

    Signal<void(Args...)> m_signal;
    mutable std::vector<std::pair<Connection::WeakHandle, std::function<void()>>> m_pending;
    MainThreadJob m_job{G_PRIORITY_DEFAULT};
};

} // namespace Tools
} // namespace Morvex
