#pragma once

#include <sonaveracpp/TrackedDbusCall.h>

#include <gio/gio.h>

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

// Declares a method type for DbusMethodInvoker::invokeMethod: the generated asynchronous call
// prefix_call_method, its finish function and the call function's name for log lines. Example:
//   SONAVERACPP_DBUS_METHOD(PlaySystemSound, sonavera_dsp_chain_dbus, play_system_sound);
#define SONAVERACPP_DBUS_METHOD(TypeName, prefix, method)                                                              \
    struct TypeName {                                                                                                  \
        static constexpr auto call = &prefix##_call_##method;                                                          \
        static constexpr auto finish = &prefix##_call_##method##_finish;                                               \
        static constexpr const char *name = #prefix "_call_" #method;                                                  \
    }

namespace Morvex
{
namespace Tools
{

namespace Detail
{

// Arguments go to the generated call as the binding takes them: texts as const char*.
template <typename T> decltype(auto) toCallArgument(T &&value)
{
    if constexpr (std::is_base_of_v<std::string, std::decay_t<T>>) {
        return static_cast<const std::string &>(value).c_str();
    } else {
        return std::forward<T>(value);
    }
}

} // namespace Detail

// Sends the D-Bus calls of one client through its current proxy and keeps every call until it
// completes. Clearing the proxy (the service went away) and destroying the invoker cancel all
// calls in flight: their callbacks never run. Proxy is the binding's instance structure
// (_SonaveraChassisdDbus and the like). Runs on the main loop of the client's thread only.
template <typename Proxy> class DbusMethodInvoker
{
public:
    using CallList = std::list<std::shared_ptr<DbusCallInFlight>>;
    using Key = typename CallList::iterator;

    DbusMethodInvoker() = default;
    DbusMethodInvoker(const DbusMethodInvoker &) = delete;
    DbusMethodInvoker &operator=(const DbusMethodInvoker &) = delete;
    virtual ~DbusMethodInvoker() { cancelAllCalls(); }

    // Sends MethodT with the in-arguments, followed by the success callback (taking the method's
    // out-arguments) and the error callback (taking the GError); either callback may be empty.
    // Without a proxy nothing is sent, neither callback is ever called and the handle is empty.
    // The caller may drop the handle: the call stays in flight until it completes.
    template <typename MethodT, typename... Args> std::shared_ptr<DbusCallInFlight> invokeMethod(Args &&...args)
    {
        static_assert(sizeof...(Args) >= 2, "invokeMethod takes the in-arguments, then two callbacks");
        trace(Tracer::Info, "DbusMethodInvoker: trying to invoke D-Bus method", MethodT::name);
        if (m_proxy == nullptr) {
            trace(Tracer::Warning, "DbusMethodInvoker: proxy unavailable for method", MethodT::name);
            return {};
        }
        auto all = std::forward_as_tuple(std::forward<Args>(args)...);
        return send<MethodT>(all, std::make_index_sequence<sizeof...(Args) - 2>());
    }

    // The watcher hands over its current proxy; null cancels every call in flight.
    void setProxy(Proxy *proxy)
    {
        m_proxy = proxy;
        if (proxy == nullptr) {
            cancelAllCalls();
        }
    }

    Proxy *getProxy() const { return m_proxy; }
    std::size_t getCallsInFlight() const { return m_calls.size(); }

    // A call leaves the list (completed or cancelled); drops the list's reference.
    void forgetCall(Key key) { m_calls.erase(key); }

protected:
    void cancelAllCalls()
    {
        for (auto it = m_calls.begin(); it != m_calls.end();) {
            auto next = std::next(it);
            // Removes the entry, and may destroy the call.
            std::shared_ptr<DbusCallInFlight> call = *it;
            call->cancel();
            it = next;
        }
        m_calls.clear();
    }

private:
    template <typename MethodT> struct CallTypeFor {
        template <typename... OutT> static TrackedDbusCall<DbusMethodInvoker, Key, OutT...> pick(std::tuple<OutT...> *);
        using OutTuple = typename Detail::DbusFinishTraits<std::decay_t<decltype(MethodT::finish)>>::OutTuple;
        using Type = decltype(pick(static_cast<OutTuple *>(nullptr)));
    };

    template <typename MethodT, typename Tuple, std::size_t... I>
    std::shared_ptr<DbusCallInFlight> send(Tuple &all, std::index_sequence<I...>)
    {
        using Call = typename CallTypeFor<MethodT>::Type;
        constexpr std::size_t n = std::tuple_size_v<Tuple>;
        auto call = std::make_shared<Call>(typename Call::SuccessCallback(std::get<n - 2>(all)),
                                           typename Call::ErrorCallback(std::get<n - 1>(all)));
        m_calls.push_back(call);
        GCancellable *cancellable = call->track(this, std::prev(m_calls.end()));
        MethodT::call(m_proxy, Detail::toCallArgument(std::get<I>(all))..., cancellable,
                      &Call::template finishHandler<Proxy, MethodT>, Call::completionData(call));
        return call;
    }

    Proxy *m_proxy = nullptr;
    CallList m_calls;
};

} // namespace Tools
} // namespace Morvex
