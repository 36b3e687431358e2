#pragma once

// The base of every part of a program that reads or changes the household preferences: it follows a
// configuration-service discovery, tells the derived class when the preferences changed or were
// synchronised, and runs read-modify-store cycles that try again, ever more slowly, while the
// service refuses the store.

#include <sonaveracpp/CPointer.h>
#include <sonaveracpp/Expiration.h>
#include <sonaveracpp/GObjectSignalConnection.h>
#include <sonaveracpp/String.h>

#include <sonavera/tools/tools_config_service_discovery.h>

#include <chrono>
#include <functional>
#include <list>
#include <memory>

namespace Morvex
{
namespace Tools
{

class PreferencesListener
{
public:
    // Changes a snapshot; must not be empty. It runs again on a fresh snapshot after a refusal.
    using Modification = std::function<void(ToolsPreferencesSnapshot *)>;
    // Runs once the change is stored (or nothing needed storing); may be empty.
    using DoneCallback = std::function<void()>;
    // Runs at most once per cycle, when the service refused the store too often in a row; the cycle
    // goes on trying. May be empty.
    using FailureCallback = std::function<void()>;
    // Receives a synchronised snapshot (null when the service's copy could not be read).
    using SnapshotCallback = std::function<void(ToolsPreferencesSnapshot *)>;

    // The store rule. After the n-th refusal in a row of one cycle the next attempt waits a delay
    // drawn evenly from [d/2, d], d = firstDelay * 2^(n-1), at most maxDelay. At refusal number
    // refusalsBeforeFailure one warning is logged and the cycle's failure callback runs.
    struct StoreRetryPolicy {
        std::chrono::milliseconds firstDelay;
        std::chrono::milliseconds maxDelay;
        unsigned refusalsBeforeFailure;
    };
    static constexpr std::chrono::milliseconds c_firstStoreRetryDelay{200};
    static constexpr std::chrono::milliseconds c_maxStoreRetryDelay{30000};
    static constexpr unsigned c_storeRefusalsBeforeFailure = 5;
    static const StoreRetryPolicy c_defaultStoreRetryPolicy;
    // scheduleSyncModifyAndStore starts its cycle after a delay drawn from [0, this).
    static constexpr std::chrono::milliseconds c_scheduledStartDelayLimit{200};

    // With syncOnDiscovery, every configuration service found is synchronised at once, and one
    // already found is looked for once from the main loop after construction.
    PreferencesListener(CPointer<ToolsConfigServiceDiscovery> discovery, bool syncOnDiscovery);
    virtual ~PreferencesListener();
    PreferencesListener(const PreferencesListener &) = delete;
    PreferencesListener &operator=(const PreferencesListener &) = delete;

    // A configuration service was found: the listener follows it from now on.
    virtual void onConfigServiceFound(ToolsConfigServiceProxy *proxy);
    // The service announced a change of the area key; true asks for a synchronisation.
    virtual bool onPreferencesChanged(const String &key);
    // A snapshot newer than the last one reported has arrived.
    virtual void onPreferencesSynced(ToolsPreferencesSnapshot *snapshot);

    // Nothing happens while no service is known; the next snapshot is reported to onPreferencesSynced
    // whatever its revision.
    void syncPreferences();
    // The callback gets the next synchronised snapshot (it waits while no service is known).
    void syncPreferencesAndCall(SnapshotCallback callback);
    // Synchronise, modify, store; on refusal again after the store rule's delay, until stored.
    void syncModifyAndStore(Modification modification, DoneCallback done, FailureCallback failed = {});
    // The same, started after a short random delay.
    void scheduleSyncModifyAndStore(Modification modification, DoneCallback done, FailureCallback failed = {});
    // A cycle that starts at the modify step on the given snapshot.
    void modifyAndStore(ToolsPreferencesSnapshot *snapshot, Modification modification, DoneCallback done,
                        FailureCallback failed = {});
    // Hands the snapshot to the service; false without a service (or without a snapshot).
    bool storeSnapshot(ToolsPreferencesSnapshot *snapshot);

    // The value of key of the object (kind object, id) under path; empty when missing or ambiguous.
    static String getValue(ToolsPreferencesSnapshot *snapshot, const String &path, const String &object,
                           const String &id, const String &key);
    // A missing value is neither true nor false.
    static bool isTrue(ToolsPreferencesSnapshot *snapshot, const String &path, const String &object, const String &id,
                       const String &key);
    static bool isFalse(ToolsPreferencesSnapshot *snapshot, const String &path, const String &object, const String &id,
                        const String &key);

    CPointer<ToolsConfigServiceProxy> getConfigServiceProxy() const;
    CPointer<ToolsConfigServiceDiscovery> getConfigServiceDiscovery() const;

    // For tests and special users: other delays or another refusal count for cycles from now on.
    void setStoreRetryPolicy(const StoreRetryPolicy &policy);
    // The upper end d of the delay after the n-th refusal in a row (n >= 1).
    static std::chrono::milliseconds storeRetryDelayLimit(const StoreRetryPolicy &policy, unsigned refusals);

private:
    // One read-modify-store cycle, carried from attempt to attempt.
    struct StoreCycle {
        Modification modification;
        DoneCallback done;
        FailureCallback failed;
        unsigned refusals = 0;
    };
    using CyclePointer = std::shared_ptr<StoreCycle>;

    // One store in flight, waiting for the snapshot's "store-result".
    class PendingStoreData
    {
    public:
        PendingStoreData(PreferencesListener *listener, ToolsPreferencesSnapshot *snapshot, CyclePointer cycle);
        void onStoreResult(ToolsPreferencesSnapshotStoreResult result);

        PreferencesListener *m_listener;
        CPointer<ToolsPreferencesSnapshot> m_snapshot;
        CyclePointer m_cycle;
        GObjectSignalConnection<void(ToolsPreferencesSnapshotStoreResult)> m_storeResult;
    };

    static CyclePointer newCycle(Modification modification, DoneCallback done, FailureCallback failed);
    void syncModifyAndStore(const CyclePointer &cycle);
    void modifyAndStore(ToolsPreferencesSnapshot *snapshot, const CyclePointer &cycle);
    void afterRefusal(const CyclePointer &cycle);
    void startLater(std::chrono::milliseconds delay, const CyclePointer &cycle);
    void delayedSyncModifyAndStore(const void *timer, const CyclePointer &cycle);
    void initialCallback();
    static gboolean doInitialCallback(gpointer self);
    void onConfigServiceFoundCB(ToolsConfigServiceProxy *proxy);
    void onPreferencesChangedCB(ToolsConfigServiceProxy *proxy, const char *key);
    static void onPreferencesSyncedCB(ToolsConfigServiceProxy *proxy, ToolsPreferencesSnapshot *snapshot,
                                      gpointer self);
    void onPendingStoreDataFinished(PendingStoreData *data);
    void erasePendingExpiration(const void *timer);
    void withdrawFromProxy();

    std::function<void(const CyclePointer &)> m_storeAction;
    bool m_syncOnDiscovery;
    CPointer<ToolsConfigServiceProxy> m_proxy;
    CPointer<ToolsConfigServiceDiscovery> m_discovery;
    guint m_initialCallbackSource = 0;
    GObjectSignalConnection<void(ToolsConfigServiceProxy *)> m_discoveredHandler;
    GObjectSignalConnection<void(const char *)> m_changedHandler;
    std::list<SnapshotCallback> m_waitingCallbacks;
    std::list<std::unique_ptr<PendingStoreData>> m_pendingStores;
    std::list<std::shared_ptr<Expiration>> m_pendingTimers;
    guint32 m_lastRevision = 0;
    StoreRetryPolicy m_retryPolicy;
};

} // namespace Tools
} // namespace Morvex
