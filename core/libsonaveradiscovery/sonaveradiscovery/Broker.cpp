/*
 * Keeps one kind of discoverable for the router's sessions: the constructor registers three
 * procedures whose handlers call addDiscoverable, removeDiscoverable and getDiscoverables. Entries
 * live in a map keyed by id, each with a one-shot timer that addDiscoverable re-arms on every add;
 * when it fires, onExpired removes the entry. Every change to the map goes out on the added or
 * removed topic, and every refusal answers with the same EINVAL error.
 */
#include <sonaveradiscovery/Broker.h>

#include "DiscoveryPrivate.h"

#include <sonaveracpp/Tracer.h>

#include <glib.h>

#include <cerrno>
#include <exception>

namespace Morvex
{
namespace Discovery
{

using Tools::NoSpace;
using Tools::trace;
using Tools::Tracer;

Broker::Broker(Router &router, const Tools::String &basePath, const Tools::String &discoverableType, seconds validity,
               ValidityCheck isValidDiscoverable)
    : m_router(router), m_basePath(basePath), m_discoverableType(discoverableType), m_validity(validity),
      m_isValidDiscoverable(std::move(isValidDiscoverable))
{
    // Each lambda captures this, so the connections must be released before the broker goes; they
    // are pushed in the order the member's comment gives.
    m_connections.push_back(
        m_router.addRpc(Function::getEndpointForAddDiscoverable(m_basePath),
                        [this](const json &argument, const Reply &reply) { onAddCalled(argument, reply); }));
    m_connections.push_back(
        m_router.addRpc(Function::getEndpointForRemoveDiscoverable(m_basePath),
                        [this](const json &argument, const Reply &reply) { onRemoveCalled(argument, reply); }));
    m_connections.push_back(
        m_router.addRpc(Function::getEndpointForGetDiscoverables(m_basePath),
                        [this](const json &argument, const Reply &reply) { onGetCalled(argument, reply); }));
    // Subscribers believe what arrives on the topics: only this broker, which checks and bounds
    // what it keeps, may publish there.
    m_connections.push_back(m_router.reserveTopic(PubSub::getEndpointForDiscoverableAdded(m_basePath)));
    m_connections.push_back(m_router.reserveTopic(PubSub::getEndpointForDiscoverableRemoved(m_basePath)));
    g_assert(m_isValidDiscoverable != nullptr);
}

Broker::~Broker()
{
    // The procedures go first, so that no call reaches a half-destroyed broker; the topics with
    // them.
    m_connections.clear();
    // Clearing the map destroys every entry's timer, so no expiry runs after this and nothing is
    // published.
    m_discoverables.clear();
}

std::error_code Broker::refused()
{
    // Every refusal reports EINVAL (22) in the generic category, whatever the cause.
    return std::error_code(EINVAL, std::generic_category());
}

bool Broker::addDiscoverable(const Tools::String &id, const json &value)
{
    const json::string_t *valueId = findDiscoverableId(value);
    // The value's own "id" must equal the key, so a direct caller cannot file a record under
    // another id.
    if (!valueId || *valueId != id) {
        return false;
    }
    const Tools::String text = Detail::printCompact(value);
    // The limit applies to the compact text, so indentation never counts; a text of
    // c_maxRecordSize + 1 bytes is refused.
    if (text.empty() || text.size() > c_maxRecordSize) {
        trace(Tracer::Warning, "Broker: refusing a", m_discoverableType, "of", text.size(), "bytes (at most",
              c_maxRecordSize, "are kept)");
        return false;
    }
    auto it = m_discoverables.find(id);
    if (it == m_discoverables.end()) {
        // The entry limit blocks only new ids; renewing a stored id still works when the map is
        // full.
        if (m_discoverables.size() >= c_maxEntries) {
            trace(Tracer::Warning, "Broker: refusing", m_discoverableType, id, "-", c_maxEntries, "are kept already");
            return false;
        }
        // A default Entry is built in place: a null value and an unarmed one-shot timer.
        it =
            m_discoverables.emplace(std::piecewise_construct, std::forward_as_tuple(id), std::forward_as_tuple()).first;
    }
    Entry &entry = it->second;
    // previous is null for a new entry, which is how the publishing below tells first adds from
    // changes.
    json previous = std::move(entry.value);
    entry.value = value;
    // The callback holds its own copies of id and value, so the expiry log shows the form last
    // added.
    entry.timer = [this, id, value] { onExpired(id, value); };
    // Every add restarts the timer, unchanged renewals included; 60 s becomes 60000 ms.
    entry.timer.refresh(std::chrono::duration_cast<std::chrono::milliseconds>(m_validity));
    if (previous == value) {
        return true;
    }
    trace(Tracer::Notice, NoSpace, "Broker: adding ", m_discoverableType, ":\n", Detail::printIndented(value));
    // A changed entry is published as removed in its old form and then added in its new form; a
    // new one is only added.
    if (!previous.is_null()) {
        m_router.publish(PubSub::getEndpointForDiscoverableRemoved(m_basePath), previous);
    }
    m_router.publish(PubSub::getEndpointForDiscoverableAdded(m_basePath), value);
    return true;
}

void Broker::onExpired(const Tools::String &id, const json &lastAdded)
{
    trace(Tracer::Notice, NoSpace, "Broker: a ", m_discoverableType, " has not been renewed in time, removing it:\n",
          Detail::printIndented(lastAdded));
    removeDiscoverable(id);
}

void Broker::removeDiscoverable(const Tools::String &id)
{
    auto it = m_discoverables.find(id);
    if (it == m_discoverables.end()) {
        return;
    }
    // The value is copied out because erasing destroys the entry that holds it.
    const json removed = it->second.value;
    trace(Tracer::Notice, NoSpace, "Broker: removing ", m_discoverableType, ":\n", Detail::printIndented(removed));
    // Erasing cancels the entry's timer; when this runs inside that timer's own callback, the
    // timer allows it (it runs a copy of its callback).
    m_discoverables.erase(it);
    m_router.publish(PubSub::getEndpointForDiscoverableRemoved(m_basePath), removed);
}

Broker::json Broker::getDiscoverables() const
{
    json all = json::array();
    // std::map iterates in ascending key order, which gives the promised id order.
    for (const auto &entry : m_discoverables) {
        all.push_back(entry.second.value);
    }
    return all;
}

void Broker::onAddCalled(const json &argument, const Reply &reply)
{
    bool added = false;
    try {
        // The kind's check runs first; only a value that passes it is searched for an id, and
        // addDiscoverable then applies the size and count limits.
        const json::string_t *id = m_isValidDiscoverable(argument) ? findDiscoverableId(argument) : nullptr;
        added = id && addDiscoverable(*id, argument);
    } catch (const std::exception &error) {
        // A check that throws refuses the call like one that says no.
        trace(Tracer::Warning, "Broker: refusing a", m_discoverableType, "-", error.what());
        added = false;
    }
    // Every path reaches this single reply, so the caller hears back exactly once.
    reply(added ? std::error_code() : refused(), json());
}

void Broker::onRemoveCalled(const json &argument, const Reply &reply)
{
    const json::string_t *id = findDiscoverableId(argument);
    if (!id) {
        reply(refused(), json());
        return;
    }
    // An unknown id still answers with success, since removeDiscoverable ignores it.
    removeDiscoverable(*id);
    reply(std::error_code(), json());
}

void Broker::onGetCalled(const json &, const Reply &reply)
{
    // The call's argument is not used; the reply carries every stored discoverable.
    reply(std::error_code(), getDiscoverables());
}

} // namespace Discovery
} // namespace Morvex
