/*
 * Implements the preferences listener: it follows the configuration service a discovery reports,
 * passes change announcements and synchronised snapshots to the derived class, and runs
 * read-modify-store cycles. A cycle is a shared StoreCycle that moves through a queued snapshot
 * callback, the modification, a PendingStoreData waiting for the snapshot's store result and,
 * after a refusal, a one-shot timer that starts it again from a fresh synchronisation. The
 * listener owns every pending store, timer and waiting callback in its lists, so destroying it
 * drops cycles still in flight. Waiting snapshot callbacks all run from the next synchronised
 * callback.
 */
#include <sonaveracpp/Preferences.h>

#include <sonaveracpp/CallbackExceptionHandler.h>
#include <sonaveracpp/Tracer.h>

#include <algorithm>

namespace Morvex
{
namespace Tools
{

// With 200 ms first and 30000 ms maximum, the delay limits after refusals 1, 2 and 3 are 200, 400
// and 800 ms, reaching the 30000 cap at the ninth refusal; the failure callback runs at the fifth.
const PreferencesListener::StoreRetryPolicy PreferencesListener::c_defaultStoreRetryPolicy = {
    c_firstStoreRetryDelay, c_maxStoreRetryDelay, c_storeRefusalsBeforeFailure};

// --- PendingStoreData ----------------------------------------------------------------------------

PreferencesListener::PendingStoreData::PendingStoreData(PreferencesListener *listener,
                                                        ToolsPreferencesSnapshot *snapshot, CyclePointer cycle)
    : m_listener(listener), m_snapshot(CPointer<ToolsPreferencesSnapshot>::fromBorrowed(snapshot)),
      m_cycle(std::move(cycle))
{
    // The handler is bound to this entry, so a result reaches the cycle it belongs to even when
    // several stores are in flight.
    m_storeResult.connect(m_snapshot, "store-result",
                          [this](ToolsPreferencesSnapshotStoreResult result) { onStoreResult(result); });
}

void PreferencesListener::PendingStoreData::onStoreResult(ToolsPreferencesSnapshotStoreResult result)
{
    // This object goes first; only what was copied out is used afterwards.
    PreferencesListener *listener = m_listener;
    CyclePointer cycle = m_cycle;
    // onPendingStoreDataFinished erases this entry from the listener's list, which destroys it;
    // the local cycle pointer keeps the StoreCycle alive for the steps below.
    listener->onPendingStoreDataFinished(this);
    // Only STORE_RESULT_FAILED counts as a refusal; any other result ends the cycle as stored.
    if (result == STORE_RESULT_FAILED) {
        listener->afterRefusal(cycle);
        return;
    }
    if (cycle->done) {
        // done is called through a local copy, so the running function does not depend on the
        // StoreCycle field staying unchanged during the call.
        DoneCallback done = cycle->done;
        done();
    }
}

// --- construction and the configuration service --------------------------------------------------

PreferencesListener::PreferencesListener(CPointer<ToolsConfigServiceDiscovery> discovery, bool syncOnDiscovery)
    : m_storeAction([this](const CyclePointer &cycle) { syncModifyAndStore(cycle); }),
      m_syncOnDiscovery(syncOnDiscovery), m_discovery(std::move(discovery)), m_retryPolicy(c_defaultStoreRetryPolicy)
{
    // Services found later arrive through this signal and go straight to onConfigServiceFound.
    m_discoveredHandler.connect(m_discovery, "config-service-discovered",
                                [this](ToolsConfigServiceProxy *proxy) { onConfigServiceFoundCB(proxy); });
    // A service discovered before this listener existed sends no signal, so the idle phase of the
    // main loop asks the discovery once for its current proxy; running from idle rather than here
    // lets a derived class finish construction before its overrides are called.
    if (m_syncOnDiscovery) {
        m_initialCallbackSource = g_idle_add(&PreferencesListener::doInitialCallback, this);
    }
}

// Withdraws from the service before dropping references: the synced job is cancelled with this
// listener as its data, the idle source is removed if it has not run, and only then are the
// discovery and proxy released.
PreferencesListener::~PreferencesListener()
{
    m_pendingStores.clear();
    withdrawFromProxy();
    m_discoveredHandler.disconnect();
    // A nonzero id means the idle callback has not run yet; doInitialCallback zeroes it when it
    // runs, so a source that is already gone is never removed.
    if (m_initialCallbackSource != 0) {
        g_source_remove(m_initialCallbackSource);
        m_initialCallbackSource = 0;
    }
    m_pendingTimers.clear();
    m_waitingCallbacks.clear();
    m_discovery.reset();
    m_proxy.reset();
}

// Used before switching to another proxy and on destruction: cancels the synced job this listener
// asked of the current proxy and stops its change announcements.
void PreferencesListener::withdrawFromProxy()
{
    if (m_proxy) {
        tools_config_service_proxy_cancel_do_synced_job(m_proxy.get(), &PreferencesListener::onPreferencesSyncedCB,
                                                        this);
    }
    m_changedHandler.disconnect();
}

// Exceptions from initialCallback are caught by invokeCatching instead of unwinding through the
// GLib main loop, and returning G_SOURCE_REMOVE makes the source run once.
gboolean PreferencesListener::doInitialCallback(gpointer self)
{
    auto *listener = static_cast<PreferencesListener *>(self);
    listener->m_initialCallbackSource = 0;
    invokeCatching("PreferencesListener", [listener] { listener->initialCallback(); });
    return G_SOURCE_REMOVE;
}

void PreferencesListener::initialCallback()
{
    if (!m_discovery) {
        return;
    }
    // A null proxy means no service is known yet; the listener then waits for the discovery
    // signal.
    if (ToolsConfigServiceProxy *proxy = tools_config_service_discovery_get_proxy(m_discovery.get())) {
        onConfigServiceFound(proxy);
    }
}

void PreferencesListener::onConfigServiceFoundCB(ToolsConfigServiceProxy *proxy)
{
    onConfigServiceFound(proxy);
}

void PreferencesListener::onConfigServiceFound(ToolsConfigServiceProxy *proxy)
{
    // Leaving the old proxy first means change announcements come from one proxy only.
    withdrawFromProxy();
    if (!proxy) {
        return;
    }
    m_proxy = CPointer<ToolsConfigServiceProxy>::fromBorrowed(proxy);
    m_changedHandler.connect(m_proxy, "preferences-changed",
                             [this](const char *key) { onPreferencesChangedCB(m_proxy.get(), key); });
    // Without syncOnDiscovery no snapshot is requested here; one arrives after a change
    // announcement or an explicit synchronisation.
    if (m_syncOnDiscovery) {
        tools_config_service_proxy_do_synced(proxy, &PreferencesListener::onPreferencesSyncedCB, this, nullptr);
    }
}

// By default a named key never triggers a synchronisation; derived classes return true for the
// keys they care about.
bool PreferencesListener::onPreferencesChanged(const String &)
{
    return false;
}

void PreferencesListener::onPreferencesSynced(ToolsPreferencesSnapshot *) {}

void PreferencesListener::onPreferencesChangedCB(ToolsConfigServiceProxy *proxy, const char *key)
{
    // A null key always leads to a synchronisation; a named key only when onPreferencesChanged
    // accepts it.
    if (key && !onPreferencesChanged(String(key))) {
        return;
    }
    tools_config_service_proxy_do_synced(proxy, &PreferencesListener::onPreferencesSyncedCB, this, nullptr);
}

// --- synchronising -------------------------------------------------------------------------------

void PreferencesListener::syncPreferences()
{
    // Without a proxy the request is dropped, but callbacks queued by syncPreferencesAndCall stay
    // in m_waitingCallbacks and run at whatever synchronisation comes next.
    if (!m_proxy) {
        return;
    }
    // The revision check in onPreferencesSyncedCB uses strictly greater, so zeroing it lets a
    // snapshot whose revision equals the one already reported reach onPreferencesSynced again.
    m_lastRevision = 0;
    tools_config_service_proxy_do_synced(m_proxy.get(), &PreferencesListener::onPreferencesSyncedCB, this, nullptr);
}

void PreferencesListener::syncPreferencesAndCall(SnapshotCallback callback)
{
    if (callback) {
        m_waitingCallbacks.push_back(std::move(callback));
    }
    syncPreferences();
}

void PreferencesListener::onPreferencesSyncedCB(ToolsConfigServiceProxy *, ToolsPreferencesSnapshot *snapshot,
                                                gpointer self)
{
    auto *listener = static_cast<PreferencesListener *>(self);
    invokeCatching("PreferencesListener", [listener, snapshot] {
        // Callbacks queued from here on wait for the next synchronisation.
        std::list<SnapshotCallback> callbacks;
        callbacks.swap(listener->m_waitingCallbacks);
        if (snapshot) {
            const guint32 revision = tools_preferences_snapshot_get_revision(snapshot);
            // After revision 7 has been reported, another snapshot of revision 7 goes only to the
            // waiting callbacks, while revision 8 also reaches onPreferencesSynced.
            if (revision > listener->m_lastRevision) {
                listener->m_lastRevision = revision;
                listener->onPreferencesSynced(snapshot);
            }
        }
        // Every waiting callback gets the snapshot, null or not and whatever its revision; a cycle
        // that queues itself again from here lands in the emptied member list, not in this local
        // one.
        for (SnapshotCallback &callback : callbacks) {
            callback(snapshot);
        }
    });
}

// --- read-modify-store cycles --------------------------------------------------------------------

PreferencesListener::CyclePointer PreferencesListener::newCycle(Modification modification, DoneCallback done,
                                                                FailureCallback failed)
{
    // Shared because one cycle is referenced from queued callbacks, pending stores and timers in
    // turn, and its refusal count must survive from attempt to attempt.
    auto cycle = std::make_shared<StoreCycle>();
    cycle->modification = std::move(modification);
    cycle->done = std::move(done);
    cycle->failed = std::move(failed);
    return cycle;
}

void PreferencesListener::syncModifyAndStore(Modification modification, DoneCallback done, FailureCallback failed)
{
    syncModifyAndStore(newCycle(std::move(modification), std::move(done), std::move(failed)));
}

void PreferencesListener::syncModifyAndStore(const CyclePointer &cycle)
{
    // The modification waits for the next synchronised snapshot; while no service is known it
    // waits until one is found and synchronised.
    syncPreferencesAndCall([this, cycle](ToolsPreferencesSnapshot *snapshot) { modifyAndStore(snapshot, cycle); });
}

void PreferencesListener::scheduleSyncModifyAndStore(Modification modification, DoneCallback done,
                                                     FailureCallback failed)
{
    // g_random_int_range excludes its upper end, so with the 200 ms limit the start falls between
    // 0 and 199 ms; the cycle then begins with a synchronisation, as a retry does.
    startLater(std::chrono::milliseconds(g_random_int_range(0, int(c_scheduledStartDelayLimit.count()))),
               newCycle(std::move(modification), std::move(done), std::move(failed)));
}

void PreferencesListener::modifyAndStore(ToolsPreferencesSnapshot *snapshot, Modification modification,
                                         DoneCallback done, FailureCallback failed)
{
    modifyAndStore(snapshot, newCycle(std::move(modification), std::move(done), std::move(failed)));
}

void PreferencesListener::modifyAndStore(ToolsPreferencesSnapshot *snapshot, const CyclePointer &cycle)
{
    // No snapshot could be read: the cycle goes straight back to synchronising, with no delay and
    // without counting a refusal.
    if (!snapshot) {
        m_storeAction(cycle);
        return;
    }
    cycle->modification(snapshot);
    // A non-null least common changed node means the modification changed something, so only then
    // is a store sent.
    if (tools_preferences_snapshot_get_least_common_changed_node(snapshot)) {
        // The entry owns the cycle until the store result removes it.
        m_pendingStores.push_back(std::make_unique<PendingStoreData>(this, snapshot, cycle));
        // The result may arrive before this returns.
        storeSnapshot(snapshot);
        return;
    }
    // Nothing was changed and no one is waiting: the cycle simply ends.
    if (!cycle->done) {
        return;
    }
    // Nothing to store: done runs from the next idle cycle, never inside this call.
    auto timer = std::make_shared<Expiration>(Expiration::OneShot);
    // The timer finds itself in m_pendingTimers by address, because capturing its own shared
    // pointer would make it own itself and never be freed.
    const void *identity = timer.get();
    *timer = [this, identity, cycle] {
        erasePendingExpiration(identity);
        DoneCallback done = cycle->done;
        done();
    };
    m_pendingTimers.push_back(timer);
    timer->refresh();
}

bool PreferencesListener::storeSnapshot(ToolsPreferencesSnapshot *snapshot)
{
    if (!snapshot || !m_proxy) {
        return false;
    }
    tools_config_service_proxy_store_preferences(m_proxy.get(), snapshot, FALSE);
    return true;
}

void PreferencesListener::afterRefusal(const CyclePointer &cycle)
{
    // The count is per cycle and is never reset, since a successful store ends the cycle.
    const unsigned refusals = ++cycle->refusals;
    const auto limit = storeRetryDelayLimit(m_retryPolicy, refusals);
    // g_random_int_range excludes its end, hence the +1: after the third refusal under the default
    // rule the limit is 800 ms and the delay is drawn from 400 to 800 ms inclusive.
    const auto delay = std::chrono::milliseconds(g_random_int_range(int(limit.count() / 2), int(limit.count()) + 1));
    trace(Tracer::Info, "PreferencesListener: store refused", refusals, "times in a row, trying again in",
          int(delay.count()), "ms");
    // A retry is scheduled on every refusal, including the one that reports failure, so a cycle
    // keeps trying until stored or until the listener goes.
    startLater(delay, cycle);
    // Equality makes the failure report happen once, at the fifth refusal by default; with
    // refusalsBeforeFailure 0 it never happens, since refusals starts at 1.
    if (refusals != m_retryPolicy.refusalsBeforeFailure) {
        return;
    }
    trace(Tracer::Warning, "PreferencesListener: the configuration service refused the store", refusals,
          "times in a row; still trying");
    // Last: the callback may destroy this listener, which cancels the attempt just scheduled.
    if (cycle->failed) {
        FailureCallback failed = cycle->failed;
        failed();
    }
}

std::chrono::milliseconds PreferencesListener::storeRetryDelayLimit(const StoreRetryPolicy &policy, unsigned refusals)
{
    // Starting at the smaller of the two keeps a firstDelay above maxDelay under the cap. By
    // default refusals 1 to 8 give 200 to 25600 ms and the ninth and later 30000 ms; refusals 0
    // gives the first delay.
    std::chrono::milliseconds limit = std::min(policy.firstDelay, policy.maxDelay);
    for (unsigned n = 1; n < refusals && limit < policy.maxDelay; ++n) {
        limit = std::min(limit * 2, policy.maxDelay);
    }
    return limit;
}

void PreferencesListener::setStoreRetryPolicy(const StoreRetryPolicy &policy)
{
    // Cycles already running read the policy at their next refusal, so they take up the new values
    // too.
    m_retryPolicy = policy;
}

void PreferencesListener::startLater(std::chrono::milliseconds delay, const CyclePointer &cycle)
{
    auto timer = std::make_shared<Expiration>(Expiration::OneShot);
    const void *identity = timer.get();
    *timer = [this, identity, cycle] { delayedSyncModifyAndStore(identity, cycle); };
    m_pendingTimers.push_back(timer);
    // A one-shot timer at the default priority that fires after delay milliseconds; it stays in
    // m_pendingTimers until it fires.
    timer->refresh(0, unsigned(delay.count()), G_PRIORITY_DEFAULT);
}

void PreferencesListener::delayedSyncModifyAndStore(const void *timer, const CyclePointer &cycle)
{
    // The retry starts with a fresh synchronisation, so the modification runs on the service's
    // current preferences rather than on the refused snapshot.
    erasePendingExpiration(timer);
    syncModifyAndStore(cycle);
}

void PreferencesListener::onPendingStoreDataFinished(PendingStoreData *data)
{
    // Called from the entry's own onStoreResult: erasing the unique pointer destroys the caller,
    // which must not touch its members afterwards.
    m_pendingStores.remove_if([data](const std::unique_ptr<PendingStoreData> &entry) { return entry.get() == data; });
}

void PreferencesListener::erasePendingExpiration(const void *timer)
{
    // Entries are matched by address; an address not in the list changes nothing.
    m_pendingTimers.remove_if([timer](const std::shared_ptr<Expiration> &entry) { return entry.get() == timer; });
}

// --- values --------------------------------------------------------------------------------------

String PreferencesListener::getValue(ToolsPreferencesSnapshot *snapshot, const String &path, const String &object,
                                     const String &id, const String &key)
{
    UniqueGChars<char> value;
    tools_preferences_snapshot_get_value(snapshot, path.c_str(), object.c_str(), id.c_str(), key.c_str(),
                                         value.assign());
    return String(value);
}

bool PreferencesListener::isTrue(ToolsPreferencesSnapshot *snapshot, const String &path, const String &object,
                                 const String &id, const String &key)
{
    const String value = getValue(snapshot, path, object, id, key);
    // The empty check comes first, so for a missing key both isTrue and isFalse return false.
    return !value.empty() && tools_prefs_value_is_true(value.c_str());
}

bool PreferencesListener::isFalse(ToolsPreferencesSnapshot *snapshot, const String &path, const String &object,
                                  const String &id, const String &key)
{
    const String value = getValue(snapshot, path, object, id, key);
    return !value.empty() && tools_prefs_value_is_false(value.c_str());
}

CPointer<ToolsConfigServiceProxy> PreferencesListener::getConfigServiceProxy() const
{
    return m_proxy;
}

CPointer<ToolsConfigServiceDiscovery> PreferencesListener::getConfigServiceDiscovery() const
{
    return m_discovery;
}

} // namespace Tools
} // namespace Morvex
