#pragma once

#include <sonaveracpp/CallbackExceptionHandler.h>
#include <sonaveracpp/Connection.h>
#include <sonaveracpp/DbusMethodInvoker.h>
#include <sonaveracpp/DbusPropertyConverter.h>
#include <sonaveracpp/DbusProxyAsync.h>
#include <sonaveracpp/DbusSignalArgument.h>
#include <sonaveracpp/ErasedPointer.h>
#include <sonaveracpp/GObjectSignalConnection.h>
#include <sonaveracpp/MainThreadJob.h>
#include <sonaveracpp/Signal.h>
#include <sonaveracpp/String.h>
#include <sonaveracpp/TwoPhasePointer.h>

#include <gio/gio.h>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace Morvex
{
namespace Tools
{

namespace Detail
{

template <typename T> struct NonDeduced {
    using Type = T;
};

} // namespace Detail

// The client side of one service on the system bus. A watcher follows the service's bus name:
// whenever the name gets an owner it creates the generated proxy for one object path, and when
// the name loses its owner it drops the proxy again; the bus is never asked to start the service.
// While a proxy is held, calls go out through the DbusMethodInvoker base; when it goes, calls in
// flight are cancelled without reporting.
//
// Property and D-Bus signal bridges turn the proxy's "notify::" notifications and GObject signals
// into typed Signals. Bridges and their listeners live as long as the watcher, across restarts of
// the service; a property listener hears a value only when it differs from the last one sent, so
// a restart with unchanged values is silent.
//
// Config ties the watcher to one binding (see SONAVERACPP_DBUS_PROXY_CONFIG); Proxy is the
// binding's instance structure. Runs on the main loop of the thread that starts it.
template <typename Config, typename Proxy> class DbusServiceWatcher : public DbusMethodInvoker<Proxy>
{
public:
    // Sent each time a proxy has become ready, after afterProxyHasBeenCreated().
    Signal<void()> proxyAvailable;
    // Sent first thing when a ready proxy goes away.
    Signal<void()> proxyUnavailable;

    ~DbusServiceWatcher() override
    {
        if (m_watchId != 0) {
            g_bus_unwatch_name(m_watchId);
            m_watchId = 0;
        }
    }

    // Starts following the bus name; again after stopWatching().
    void startWatching()
    {
        stopWatching();
        trace(Tracer::Info, "DbusServiceWatcher: waiting for", m_name, "to appear on", busTypeWord(), "D-Bus ...");
        m_watchId = g_bus_watch_name(m_busType, m_busName.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE, &appeared, &vanished,
                                     this, nullptr);
    }

    // Stops following the bus name; a proxy already held stays until the watcher goes. Safe from
    // the watcher's own appeared and vanished hooks.
    void stopWatching()
    {
        if (m_watchId != 0) {
            g_bus_unwatch_name(m_watchId);
            m_watchId = 0;
        }
    }

    bool isWatching() const { return m_watchId != 0; }

    bool hasProxy() const { return m_proxyAsync.getReady() != nullptr; }

    template <typename T> void registerGObjectPropertyToSonaveraSignalTranslator(const String &propertyName)
    {
        RecordEntry &entry = *m_records.try_emplace(propertyName).first;
        Record &record = entry.second;
        record.signal = Detail::ErasedPointer::adopt(new Signal<void(T)>());
        record.refresh = [this, &entry] { refreshProperty<T>(entry); };
        record.attach = [this, &entry] { attachProperty(entry); };
        if (hasProxy()) {
            record.attach();
        }
    }

    template <typename... Args> void registerDbusSignalToSonaveraSignalTranslator(const String &signalName)
    {
        RecordEntry &entry = *m_records.try_emplace(signalName).first;
        Record &record = entry.second;
        record.signal = Detail::ErasedPointer::adopt(new Signal<void(Args...)>());
        record.refresh = nullptr;
        record.attach = [this, &entry] { attachSignal<Args...>(entry); };
        if (hasProxy()) {
            record.attach();
        }
    }

    // Calls the callback with every value the property's bridge sends until the Connection is
    // dropped; with deliverInitialValue it also receives the current value once, later, from the
    // main loop (or a newer value through the bridge, never both).
    template <typename T>
    Connection onPropertyChanged(const String &propertyName,
                                 typename Detail::NonDeduced<std::function<void(const T &)>>::Type callback,
                                 bool deliverInitialValue = false)
    {
        auto found = m_records.find(propertyName);
        if (found == m_records.end()) {
            registerGObjectPropertyToSonaveraSignalTranslator<T>(propertyName);
            found = m_records.find(propertyName);
        }
        RecordEntry &entry = *found;
        auto *signal = entry.second.signal.template get<Signal<void(T)>>();
        if (signal == nullptr) {
            trace(Tracer::Error, "DbusServiceWatcher: property", propertyName, "is bridged with another value type");
            return Connection();
        }
        Connection connection = signal->connect(callback);
        if (deliverInitialValue) {
            Connection::WeakHandle weak = connection.getWeakHandle();
            m_initProperties.push_back(
                InitProperty{entry.second.changeCount, &entry, [this, callback, weak](const String &key) {
                                 Connection alive = Connection::fromWeakHandle(weak);
                                 if (alive.isConnected()) {
                                     callback(getProperty<T>(key));
                                 }
                             }});
            if (hasProxy()) {
                m_initJob = [this] { deliverInitialValues(); };
            }
        }
        return connection;
    }

    template <typename... Args>
    Connection onDbusSignal(const String &signalName,
                            typename Detail::NonDeduced<std::function<void(Args...)>>::Type callback)
    {
        auto found = m_records.find(signalName);
        if (found == m_records.end()) {
            registerDbusSignalToSonaveraSignalTranslator<Args...>(signalName);
            found = m_records.find(signalName);
        }
        auto *signal = found->second.signal.template get<Signal<void(Args...)>>();
        if (signal == nullptr) {
            trace(Tracer::Error, "DbusServiceWatcher: signal", signalName, "is bridged with other argument types");
            return Connection();
        }
        return signal->connect(callback);
    }

    // The proxy's cached value of the property; never a bus call.
    template <typename T> T getProperty(const String &propertyName) const
    {
        Proxy *proxy = readyProxy();
        if (proxy == nullptr) {
            trace(Tracer::Warning, "DbusServiceWatcher::getProperty: property", propertyName, " - no proxy.");
            return DbusPropertyConverter<T>::neutral();
        }
        GParamSpec *paramSpec = g_object_class_find_property(G_OBJECT_GET_CLASS(proxy), propertyName.c_str());
        if (paramSpec == nullptr) {
            trace(Tracer::Warning, "DbusServiceWatcher::getProperty: property", propertyName, "does not exist (yet).");
            return DbusPropertyConverter<T>::neutral();
        }
        GValue value = G_VALUE_INIT;
        g_value_init(&value, G_PARAM_SPEC_VALUE_TYPE(paramSpec));
        g_object_get_property(G_OBJECT(proxy), propertyName.c_str(), &value);
        T result = DbusPropertyConverter<T>::fromGValue(value);
        g_value_unset(&value);
        return result;
    }

    void onServiceAppearedOnDbus()
    {
        if (hasProxy()) {
            return;
        }
        trace(Tracer::Notice, "DbusServiceWatcher:", m_name, "appeared on", busTypeWord(), "D-Bus");
        try {
            auto creation = std::make_unique<ProxyCreation>(
                m_busType, G_DBUS_PROXY_FLAGS_NONE, m_busName, m_objectPath, [this] { onProxyReady(); },
                [this](const GError &error) { onProxyFailed(error); });
            m_proxyAsync.reset(creation.release());
        } catch (const std::exception &e) {
            trace(Tracer::Warning, "DbusServiceWatcher: failed to setup D-Bus-proxy for", m_name, "- error:", e.what());
        }
    }

    void onServiceVanishedFromDbus()
    {
        if (!hasProxy()) {
            trace(Tracer::Notice, "DbusServiceWatcher:", m_name, "vanished from D-Bus before proxy was created");
            m_proxyAsync.reset(nullptr);
            return;
        }
        trace(Tracer::Warning, "DbusServiceWatcher:", m_name, "vanished from D-Bus");
        std::weak_ptr<char> alive = m_lifeToken;
        proxyUnavailable.send();
        if (alive.expired()) {
            return;
        }
        this->setProxy(nullptr);
        beforeProxyIsDestroyed();
        if (alive.expired()) {
            return;
        }
        for (auto &entry : m_records) {
            entry.second.connection.reset();
        }
        m_initJob = std::function<void()>();
        m_proxyAsync.reset(nullptr);
    }

protected:
    DbusServiceWatcher(const std::string &busName, const std::string &objectPath)
        : m_busType(G_BUS_TYPE_SYSTEM), m_busName(busName), m_objectPath(objectPath), m_name(busName),
          m_initJob(G_PRIORITY_DEFAULT)
    {
    }

    virtual void afterProxyHasBeenCreated() = 0;
    virtual void beforeProxyIsDestroyed() = 0;

    // The ready proxy, or null.
    Proxy *readyProxy() const
    {
        ProxyCreation *ready = m_proxyAsync.getReady();
        return ready ? ready->getProxy() : nullptr;
    }

private:
    using ProxyCreation = DbusProxyAsync<Config, Proxy>;

    struct Record {
        Detail::ErasedPointer signal;
        Detail::ErasedPointer connection;
        Detail::ErasedPointer propertyCache;
        std::function<void()> refresh;
        std::function<void()> attach;
        guint32 changeCount = 0;
    };
    using RecordEntry = typename std::map<String, Record>::value_type;

    struct InitProperty {
        guint32 changeCount;
        RecordEntry *record;
        std::function<void(const String &)> deliver;
    };

    const char *busTypeWord() const { return m_busType == G_BUS_TYPE_SYSTEM ? "system" : "session"; }

    static void appeared(GDBusConnection *, const gchar *, const gchar *, gpointer data)
    {
        invokeCatching("DbusServiceWatcher",
                       [data] { static_cast<DbusServiceWatcher *>(data)->onServiceAppearedOnDbus(); });
    }

    static void vanished(GDBusConnection *, const gchar *, gpointer data)
    {
        invokeCatching("DbusServiceWatcher",
                       [data] { static_cast<DbusServiceWatcher *>(data)->onServiceVanishedFromDbus(); });
    }

    void onProxyReady()
    {
        m_proxyAsync.promote();
        for (auto &entry : m_records) {
            if (entry.second.attach) {
                entry.second.attach();
            }
        }
        this->setProxy(readyProxy());
        // Hooks and listeners may destroy the watcher; stop touching it then.
        std::weak_ptr<char> alive = m_lifeToken;
        afterProxyHasBeenCreated();
        if (alive.expired()) {
            return;
        }
        proxyAvailable.send();
        if (alive.expired()) {
            return;
        }
        m_initJob = std::function<void()>();
        for (auto &entry : m_records) {
            if (entry.second.refresh) {
                std::function<void()> refresh = entry.second.refresh;
                refresh();
                if (alive.expired()) {
                    return;
                }
            }
        }
        deliverInitialValues();
    }

    void onProxyFailed(const GError &error)
    {
        trace(Tracer::Error, "DbusServiceWatcher: unable to create D-Bus-proxy for", m_name,
              "- error:", error.message ? error.message : "");
    }

    template <typename T> void refreshProperty(RecordEntry &entry)
    {
        if (!hasProxy()) {
            return;
        }
        Record &record = entry.second;
        T value = getProperty<T>(entry.first);
        T *cached = record.propertyCache.template get<T>();
        if (cached != nullptr && *cached == value) {
            return;
        }
        ++record.changeCount;
        // Cached before sending: a listener may destroy the watcher.
        if (cached != nullptr) {
            *cached = value;
        } else {
            record.propertyCache = Detail::ErasedPointer::adopt(new T(value));
        }
        if (auto *signal = record.signal.template get<Signal<void(T)>>()) {
            signal->send(value);
        }
    }

    void attachProperty(RecordEntry &entry)
    {
        Record &record = entry.second;
        auto connection = std::make_unique<GObjectSignalConnection<void()>>();
        const std::string signalName = "notify::" + entry.first;
        connection->connect(readyProxy(), signalName.c_str(), record.refresh);
        record.connection = Detail::ErasedPointer::adopt(connection.release());
    }

    template <typename... Args> void attachSignal(RecordEntry &entry)
    {
        using SignalConnection = GObjectSignalConnection<void(typename DbusSignalArgument<Args>::Raw...)>;
        Proxy *proxy = readyProxy();
        entry.second.connection.reset();
        if (!signalMatches<Args...>(proxy, entry.first)) {
            trace(Tracer::Error, "DbusServiceWatcher:", m_name, "has no signal", entry.first,
                  "with the bridged argument types");
            return;
        }
        auto connection = std::make_unique<SignalConnection>();
        connection->connect(proxy, entry.first.c_str(), [&entry](typename DbusSignalArgument<Args>::Raw... raw) {
            if (auto *signal = entry.second.signal.template get<Signal<void(Args...)>>()) {
                signal->send(DbusSignalArgument<Args>::convert(raw)...);
            }
        });
        entry.second.connection = Detail::ErasedPointer::adopt(connection.release());
    }

    // Connecting a handler whose arguments differ from the signal's would call it with the wrong
    // types, so the GObject signal's parameters are checked first.
    template <typename... Args> static bool signalMatches(Proxy *proxy, const String &signalName)
    {
        guint id = proxy ? g_signal_lookup(signalName.c_str(), G_OBJECT_TYPE(proxy)) : 0;
        if (id == 0) {
            return false;
        }
        GSignalQuery query;
        g_signal_query(id, &query);
        const GType expected[] = {DbusSignalArgument<Args>::gtype()..., G_TYPE_NONE};
        if (query.n_params != sizeof...(Args)) {
            return false;
        }
        for (guint i = 0; i < query.n_params; ++i) {
            if ((query.param_types[i] & ~G_SIGNAL_TYPE_STATIC_SCOPE) != expected[i]) {
                return false;
            }
        }
        return true;
    }

    void deliverInitialValues()
    {
        if (!hasProxy()) {
            return;
        }
        std::weak_ptr<char> alive = m_lifeToken;
        // Entries appended by a callback during the walk are served in the same walk.
        for (std::size_t i = 0; i < m_initProperties.size(); ++i) {
            InitProperty request = m_initProperties[i];
            if (request.changeCount == request.record->second.changeCount) {
                request.deliver(request.record->first);
                if (alive.expired()) {
                    return;
                }
            }
        }
        m_initProperties.clear();
    }

    std::shared_ptr<char> m_lifeToken = std::make_shared<char>(0);
    TwoPhasePointer<ProxyCreation> m_proxyAsync;
    std::map<String, Record> m_records;
    GBusType m_busType;
    std::string m_busName;
    std::string m_objectPath;
    String m_name;
    std::vector<InitProperty> m_initProperties;
    MainThreadJob m_initJob;
    guint m_watchId = 0;
};

} // namespace Tools
} // namespace Morvex
