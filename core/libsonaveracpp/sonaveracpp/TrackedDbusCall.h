#pragma once

#include <sonaveracpp/CPointer.h>
#include <sonaveracpp/CallbackExceptionHandler.h>
#include <sonaveracpp/DbusCallInFlight.h>
#include <sonaveracpp/Tracer.h>

#include <gio/gio.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

namespace Morvex
{
namespace Tools
{

namespace Detail
{

// GLib's precondition warning, in the tools library's log domain.
void dbusCritical(const char *function, const char *condition);

bool isCancelledError(const GError *error);

// What a generated finish function P_call_m_finish(proxy, out..., result, error) delivers: the
// out-arguments' types, without their pointers.
template <typename F> struct DbusFinishTraits;
template <typename P, typename... A> struct DbusFinishTraits<gboolean (*)(P *, A...)> {
    static_assert(sizeof...(A) >= 2, "a finish function ends with the result and the error");
    using Proxy = P;
    using All = std::tuple<A...>;
    template <std::size_t... I>
    static std::tuple<std::remove_pointer_t<std::tuple_element_t<I, All>>...> outs(std::index_sequence<I...>);
    using OutTuple = decltype(outs(std::make_index_sequence<sizeof...(A) - 2>()));
};

// Out-arguments the finish function hands over are owned by the completion: released after the
// success callback.
inline void releaseOut(char *text)
{
    g_free(text);
}
inline void releaseOut(GVariant *variant)
{
    if (variant) {
        g_variant_unref(variant);
    }
}
inline void releaseOut(char **texts)
{
    g_strfreev(texts);
}
template <typename T> void releaseOut(const T &) {}

} // namespace Detail

// One asynchronous call of a generated binding, tracked by the invoker that made it until it
// completes or is cancelled. InvokerT is the invoker type, KeyT the call's position in its list,
// OutT the method's out-argument types as the finish function delivers them (char* for a text,
// int for a boolean).
//
// The completion holds a weak reference to the call: a cancelled call may be gone when GIO
// completes it, and then nothing of it is touched. A call that is alive and was not cancelled
// reports whatever came back, also a "cancelled" error a peer sent.
template <typename InvokerT, typename KeyT, typename... OutT>
class TrackedDbusCall : public DbusCallInFlight,
                        public std::enable_shared_from_this<TrackedDbusCall<InvokerT, KeyT, OutT...>>
{
public:
    using SuccessCallback = std::function<void(OutT...)>;
    using ErrorCallback = std::function<void(const GError &)>;

    TrackedDbusCall(SuccessCallback onSuccess, ErrorCallback onError)
        : m_cancellable(g_cancellable_new()), m_onSuccess(std::move(onSuccess)), m_onError(std::move(onError))
    {
    }
    TrackedDbusCall(const TrackedDbusCall &) = delete;
    TrackedDbusCall &operator=(const TrackedDbusCall &) = delete;
    ~TrackedDbusCall() override = default;

    // Records the invoker and the list position; returns the cancellable to pass to the call.
    GCancellable *track(InvokerT *invoker, KeyT key)
    {
        if (m_invoker != nullptr) {
            Detail::dbusCritical("TrackedDbusCall::track", "m_invoker == nullptr");
            return nullptr;
        }
        m_invoker = invoker;
        m_key = key;
        return m_cancellable.get();
    }

    void cancel() override
    {
        g_cancellable_cancel(m_cancellable.get());
        leaveInvoker();
    }

    bool isCanceled() const override { return g_cancellable_is_cancelled(m_cancellable.get()); }

    // The data to hand to the generated call together with finishHandler: a weak reference to
    // the call, which finishHandler releases.
    static gpointer completionData(const std::shared_ptr<TrackedDbusCall> &call)
    {
        return new std::weak_ptr<TrackedDbusCall>(call);
    }

    // GAsyncReadyCallback of the generated call, with completionData as data.
    template <typename ProxyT, typename MethodT>
    static void finishHandler(GObject *source, GAsyncResult *result, gpointer data)
    {
        std::unique_ptr<std::weak_ptr<TrackedDbusCall>> weak(static_cast<std::weak_ptr<TrackedDbusCall> *>(data));
        auto *proxy = reinterpret_cast<ProxyT *>(source);
        if (proxy == nullptr) {
            Detail::dbusCritical("TrackedDbusCall::finishHandler", "proxy != nullptr");
            return;
        }
        std::tuple<OutT...> values{};
        CPointer<GError> error;
        gboolean ok =
            std::apply([&](auto &...out) { return MethodT::finish(proxy, &out..., result, error.assign()); }, values);
        std::shared_ptr<TrackedDbusCall> call = weak->lock();
        if (call && !call->isCanceled()) {
            invokeCatching(MethodT::name, [&] {
                if (ok) {
                    call->finishWithSuccess(values);
                } else {
                    call->finishWithError(*error);
                }
            });
        }
        if (ok) {
            std::apply([](auto &...out) { (Detail::releaseOut(out), ...); }, values);
        }
    }

    // Reports the outcome, then leaves the invoker's list. The call keeps itself alive meanwhile,
    // as the callback may drop the last handle, cancel the call or destroy the invoker.
    void finishWithSuccess(const std::tuple<OutT...> &values)
    {
        auto self = this->shared_from_this();
        if (m_onSuccess) {
            SuccessCallback callback = m_onSuccess;
            try {
                std::apply(callback, values);
            } catch (...) {
                leaveInvoker();
                throw;
            }
        }
        leaveInvoker();
    }

    void finishWithError(const GError &error)
    {
        auto self = this->shared_from_this();
        if (m_onError) {
            ErrorCallback callback = m_onError;
            try {
                callback(error);
            } catch (...) {
                leaveInvoker();
                throw;
            }
        }
        leaveInvoker();
    }

private:
    void leaveInvoker()
    {
        if (m_invoker != nullptr) {
            InvokerT *invoker = m_invoker;
            m_invoker = nullptr;
            // May destroy this call: nothing of it is touched afterwards.
            invoker->forgetCall(m_key);
        }
    }

    InvokerT *m_invoker = nullptr;
    KeyT m_key{};
    CPointer<GCancellable> m_cancellable;
    SuccessCallback m_onSuccess;
    ErrorCallback m_onError;
};

} // namespace Tools
} // namespace Morvex
