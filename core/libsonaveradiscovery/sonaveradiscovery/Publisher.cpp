/*
 * Keeps, per id, the discoverable's JSON and a one-shot renewal timer, and drives the broker's add
 * and remove procedures from them. addDiscoverable stores or replaces an entry and calls add when
 * the session is connected. doAddDiscoverable makes that call and rearms the timer, whose action,
 * renewDiscoverable, repeats it. A connect re-adds every entry and any other state cancels every
 * timer. Removal erases the entry before calling remove.
 */
#include <sonaveradiscovery/Publisher.h>

#include <sonaveracpp/Tracer.h>

#include <utility>

namespace Morvex
{
namespace Discovery
{

using Messaging::Session;
using Tools::trace;
using Tools::Tracer;

namespace
{

Tools::String readId(const nlohmann::json &value)
{
    // at() throws when "id" is missing or the value is no object, and get throws when "id" is no
    // string. Callers read the id first, so they stop before touching the map.
    return value.at(Key::Id).get<Tools::String>();
}

} // namespace

Publisher::Publisher(const Tools::String &basePath, const Tools::String &discoverableType, seconds renewalInterval)
    : m_basePath(basePath), m_discoverableType(discoverableType), m_renewalInterval(renewalInterval)
{
    Session &session = Messaging::getSession();
    m_connections.push_back(
        session.stateChanged.connect([this](Session::State state) { onSessionStateChanged(state); }));
    // Runs the slot once by hand so that a session already connected at construction is treated
    // like a connect; with the map still empty, it does nothing yet.
    onSessionStateChanged(session.isConnected() ? Session::Connected : Session::Disconnected);
}

Publisher::~Publisher()
{
    while (!m_discoverables.empty()) {
        // The value is copied because removeDiscoverable erases the entry it would refer to. Each
        // pass erases the smallest id, so the loop ends once the map is empty.
        const json value = m_discoverables.begin()->second.value;
        removeDiscoverable(value);
    }
    m_connections.clear();
}

void Publisher::addDiscoverable(const json &value)
{
    const Tools::String id = readId(value);
    auto it = m_discoverables.find(id);
    if (it == m_discoverables.end()) {
        // A new id gets an entry built in place with its one-shot timer. An existing id keeps its
        // node and only has its value and action overwritten.
        it =
            m_discoverables.emplace(std::piecewise_construct, std::forward_as_tuple(id), std::forward_as_tuple()).first;
    }
    Entry &entry = it->second;
    entry.value = value;
    // The action captures the id, not the entry, so when it fires it renews whatever is then
    // stored under that id.
    entry.timer = [this, id] { renewDiscoverable(id); };
    trace(Tracer::Notice, "Publisher: adding", m_discoverableType, id, "to sonavera-session");
    if (Messaging::getSession().isConnected()) {
        doAddDiscoverable(entry);
    }
}

void Publisher::doAddDiscoverable(Entry &entry)
{
    const Tools::String id = readId(entry.value);
    auto done = [type = m_discoverableType, id](std::error_code error, const json &) {
        if (error) {
            trace(Tracer::Error, "Publisher: error adding", type, id, ":", error.message());
        }
    };
    if (!Messaging::getSession().callFunction(Function::getEndpointForAddDiscoverable(m_basePath), entry.value, done)) {
        trace(Tracer::Warning, "Publisher: unable to add/renew", m_discoverableType, id);
    }
    // The timer is refreshed whether or not the call could be made, so a failed add is tried again
    // one interval later, for example after 55 seconds with the default.
    entry.timer.refresh(std::chrono::duration_cast<std::chrono::milliseconds>(m_renewalInterval));
}

void Publisher::renewDiscoverable(const Tools::String &id)
{
    auto it = m_discoverables.find(id);
    if (it == m_discoverables.end()) {
        trace(Tracer::Warning, "Publisher: attempt to renew the non-existing", m_discoverableType, id, "is ignored");
        return;
    }
    doAddDiscoverable(it->second);
}

void Publisher::onSessionStateChanged(Session::State state)
{
    if (state == Session::Connected) {
        for (auto &entry : m_discoverables) {
            trace(Tracer::Info, "Publisher: registering", m_discoverableType, entry.first,
                  "with sonavera-session after session has been (re-)connected");
            doAddDiscoverable(entry.second);
        }
        return;
    }
    // On any state other than Connected the timers stop, so nothing is renewed while disconnected.
    // The entries stay and are re-added on the next connect.
    for (auto &entry : m_discoverables) {
        entry.second.timer.cancel();
    }
}

void Publisher::removeDiscoverable(const json &value)
{
    const Tools::String id = readId(value);
    // The entry goes first, whatever the call's outcome. Erasing an unknown id changes nothing,
    // and the remove call is still made.
    m_discoverables.erase(id);
    trace(Tracer::Notice, "Publisher: removing", m_discoverableType, id, "from sonavera-session");
    auto done = [type = m_discoverableType, id](std::error_code error, const json &) {
        if (error) {
            trace(Tracer::Error, "Publisher: error removing", type, id, ":", error.message());
        }
    };
    if (!Messaging::getSession().callFunction(Function::getEndpointForRemoveDiscoverable(m_basePath),
                                              json{{Key::Id, id}}, done)) {
        trace(Tracer::Warning, "Publisher: unable to remove", m_discoverableType, id);
    }
}

} // namespace Discovery
} // namespace Morvex
