/*
 * Mirrors the broker's store of one kind in an id-ordered map and turns session reports and topic
 * events into appeared and disappeared signals. The constructor connects the state slot and both
 * topic subscriptions, then replays the current state. A connect starts the get call, whose result
 * feeds each element through onDiscoverableAppeared. A loss reports and forgets everything.
 * Appearances pass checkReceived, a duplicate filter and the size and count bounds before they are
 * stored and signalled. Disappearances look up the id and signal the stored form.
 */
#include <sonaveradiscovery/Subscriber.h>

#include "DiscoveryPrivate.h"

#include <utility>

namespace Morvex
{
namespace Discovery
{

using Messaging::Session;
using Tools::NoSpace;
using Tools::trace;
using Tools::Tracer;

Subscriber::Subscriber(const Tools::String &basePath, const Tools::String &discoverableType,
                       ValidityCheck isValidDiscoverable)
    : m_basePath(basePath), m_discoverableType(discoverableType), m_isValidDiscoverable(std::move(isValidDiscoverable))
{
    Session &session = Messaging::getSession();
    m_connections.push_back(
        session.stateChanged.connect([this](Session::State state) { onSessionStateChanged(state); }));
    m_connections.push_back(session.subscribe(PubSub::getEndpointForDiscoverableAdded(m_basePath),
                                              [this](const json &value) { onDiscoverableAppeared(value); }));
    m_connections.push_back(session.subscribe(PubSub::getEndpointForDiscoverableRemoved(m_basePath),
                                              [this](const json &value) { onDiscoverableDisappeared(value); }));
    onSessionStateChanged(session.isConnected() ? Session::Connected : Session::Disconnected);
}

Subscriber::~Subscriber()
{
    if (m_pendingGetCall) {
        // The get result lambda captures this, so cancelling keeps it from running into a
        // destroyed subscriber.
        m_pendingGetCall->cancel();
    }
    // The members go in reverse order: the get call's handle, both signals (which disconnects
    // their slots), the known discoverables without a report, then the state slot and the two
    // subscriptions.
}

Tools::Connection Subscriber::connectDiscoverableAppeared(Callback callback)
{
    return m_discoverableAppeared.connect(std::move(callback));
}

Tools::Connection Subscriber::connectDiscoverableDisappeared(Callback callback)
{
    return m_discoverableDisappeared.connect(std::move(callback));
}

void Subscriber::onSessionStateChanged(Session::State state)
{
    if (state == Session::Connected) {
        // An earlier get belongs to an earlier connection: its answer is stale, and it must not
        // come back into this subscriber.
        if (m_pendingGetCall) {
            m_pendingGetCall->cancel();
        }
        m_pendingGetCall =
            Messaging::getSession().callFunction(Function::getEndpointForGetDiscoverables(m_basePath), json(),
                                                 [this](std::error_code, const json &result) { onGetResult(result); });
        // A null handle means the call was not started, so nothing is pending and only the warning
        // is left.
        if (!m_pendingGetCall) {
            trace(Tracer::Warning, "unable to get all instances of", m_discoverableType, "at", m_basePath);
        }
        return;
    }
    // Slots see each known discoverable, in ascending id order, before the map is cleared.
    // Resetting both flags lets the size and number warnings be written once more.
    for (const auto &entry : m_discoverables) {
        m_discoverableDisappeared.send(entry.second);
    }
    m_discoverables.clear();
    m_warnedOfSize = false;
    m_warnedOfNumber = false;
}

void Subscriber::onGetResult(const json &result)
{
    // An array or an object is walked element by element (for an object, its values). For example,
    // [{"id":"a"},{"id":"b"}] gives two appearances. Any other non-null value is taken as one
    // discoverable.
    if (result.is_array() || result.is_object()) {
        for (const json &element : result) {
            onDiscoverableAppeared(element);
        }
    } else if (!result.is_null()) {
        onDiscoverableAppeared(result);
    }
}

const Subscriber::json::string_t *Subscriber::checkReceived(const json &value, const char *what) const
{
    const json::string_t *id = findDiscoverableId(value);
    if (!id) {
        trace(Tracer::Warning, "Subscriber: ignoring a", m_discoverableType, what,
              "without a string \"id\":", Detail::printCompact(value).substr(0, 200));
        return nullptr;
    }
    // An empty check accepts every value that has a string "id".
    if (!m_isValidDiscoverable) {
        return id;
    }
    bool valid = false;
    try {
        valid = m_isValidDiscoverable(value);
    } catch (const std::exception &) {
        valid = false;
    }
    if (!valid) {
        trace(Tracer::Warning, "Subscriber: ignoring an invalid", m_discoverableType, what, *id);
        return nullptr;
    }
    return id;
}

void Subscriber::onDiscoverableAppeared(const json &value)
{
    const json::string_t *id = checkReceived(value, "appearance");
    if (!id) {
        return;
    }
    auto it = m_discoverables.find(*id);
    // An identical repeat of what is stored is dropped before the bounds are checked, so it
    // neither logs nor signals.
    if (it != m_discoverables.end() && it->second == value) {
        return;
    }
    // The bounds of the broker's store hold here too, whoever published the event.
    const size_t size = Detail::printCompact(value).size();
    // For example, compact text of 4097 bytes is refused while exactly 4096 is kept. For a known
    // id the stored form stays as it was.
    if (size > c_maxDiscoverableSize) {
        if (!m_warnedOfSize) {
            m_warnedOfSize = true;
            trace(Tracer::Warning, "Subscriber: ignoring a", m_discoverableType, "of", size, "bytes (at most",
                  c_maxDiscoverableSize, "are kept)");
        }
        return;
    }
    if (it == m_discoverables.end()) {
        // Only a new id is counted: with 256 known, a 257th id is refused, while updates to the
        // 256 still pass.
        if (m_discoverables.size() >= c_maxDiscoverables) {
            if (!m_warnedOfNumber) {
                m_warnedOfNumber = true;
                trace(Tracer::Warning, "Subscriber: ignoring", m_discoverableType, *id, "-", c_maxDiscoverables,
                      "are known already");
            }
            return;
        }
        // The null placeholder is overwritten below; emplacing first gives one iterator for both
        // the new and the known case.
        it = m_discoverables.emplace(*id, json()).first;
    }
    trace(Tracer::Notice, NoSpace, "Subscriber: ", m_discoverableType, " appeared:\n", Detail::printIndented(value));
    it->second = value;
    m_discoverableAppeared.send(value);
}

void Subscriber::onDiscoverableDisappeared(const json &value)
{
    const json::string_t *id = findDiscoverableId(value);
    if (!id) {
        // This call is made only for its warning line; its result is already known to be null.
        checkReceived(value, "disappearance");
        return;
    }
    auto it = m_discoverables.find(*id);
    // An unknown id, including one that was refused when it appeared, reports nothing.
    if (it == m_discoverables.end()) {
        return;
    }
    // Only the "id" of a removed event counts: the slots get the discoverable as it was reported
    // appeared, which passed the checks, whatever else a publisher put into the event.
    const json known = std::move(it->second);
    m_discoverables.erase(it);
    trace(Tracer::Notice, NoSpace, "Subscriber: ", m_discoverableType, " disappeared:\n", Detail::printIndented(known));
    m_discoverableDisappeared.send(known);
}

void Subscriber::warnUnconvertible(const json &value, const std::exception &error) const
{
    const json::string_t *id = findDiscoverableId(value);
    // A value without a string "id" is logged with empty text in its place.
    trace(Tracer::Warning, "Subscriber: leaving out a", m_discoverableType, id ? *id : json::string_t(),
          "that does not convert -", error.what());
}

} // namespace Discovery
} // namespace Morvex
