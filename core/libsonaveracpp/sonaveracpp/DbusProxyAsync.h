#pragma once

#include <sonaveracpp/CPointer.h>
#include <sonaveracpp/CallbackExceptionHandler.h>
#include <sonaveracpp/TrackedDbusCall.h>

#include <gio/gio.h>

#include <functional>
#include <string>

// Declares the configuration type of a DbusServiceWatcher for one generated binding: it hands the
// binding's asynchronous proxy constructor and its finish function to the watcher. Example:
//   SONAVERACPP_DBUS_PROXY_CONFIG(SonaveraChassisdDbusProxyConfig, sonavera_chassisd_dbus);
#define SONAVERACPP_DBUS_PROXY_CONFIG(TypeName, prefix)                                                                \
    struct TypeName {                                                                                                  \
        static constexpr auto proxyNewForBus = &prefix##_proxy_new_for_bus;                                            \
        static constexpr auto proxyNewForBusFinish = &prefix##_proxy_new_for_bus_finish;                               \
    }

namespace Morvex
{
namespace Tools
{

// One asynchronous creation of a generated proxy, started on construction. Destroying it cancels
// a creation still running, whose completion then touches nothing.
template <typename Config, typename Proxy> class DbusProxyAsync
{
public:
    DbusProxyAsync(GBusType busType, GDBusProxyFlags flags, const std::string &busName, const std::string &objectPath,
                   const std::function<void()> &onReady, const std::function<void(const GError &)> &onError)
        : m_cancellable(g_cancellable_new()), m_onReady(onReady), m_onError(onError)
    {
        Config::proxyNewForBus(busType, flags, busName.c_str(), objectPath.c_str(), m_cancellable.get(),
                               &DbusProxyAsync::completion, this);
    }
    DbusProxyAsync(const DbusProxyAsync &) = delete;
    DbusProxyAsync &operator=(const DbusProxyAsync &) = delete;
    ~DbusProxyAsync() { g_cancellable_cancel(m_cancellable.get()); }

    Proxy *getProxy() const { return m_proxy.get(); }

private:
    static void completion(GObject *, GAsyncResult *result, gpointer data)
    {
        CPointer<GError> error;
        Proxy *proxy = Config::proxyNewForBusFinish(result, error.assign());
        if (proxy == nullptr && Detail::isCancelledError(error.get())) {
            // Cancelled by the destructor: the creation is gone.
            return;
        }
        auto *self = static_cast<DbusProxyAsync *>(data);
        // The callbacks may destroy this creation: run copies and touch nothing afterwards.
        if (proxy != nullptr) {
            self->m_proxy.reset(proxy);
            std::function<void()> onReady = self->m_onReady;
            invokeCatching("DbusProxyAsync", [&] {
                if (onReady) {
                    onReady();
                }
            });
        } else {
            std::function<void(const GError &)> onError = self->m_onError;
            invokeCatching("DbusProxyAsync", [&] {
                if (onError && error) {
                    onError(*error);
                }
            });
        }
    }

    CPointer<Proxy> m_proxy;
    CPointer<GCancellable> m_cancellable;
    std::function<void()> m_onReady;
    std::function<void(const GError &)> m_onError;
};

} // namespace Tools
} // namespace Morvex
