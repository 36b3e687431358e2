#pragma once

// Announces the discoverables of one kind that this process offers, through the process-wide
// WAMP session (Messaging::getSession(), fetched anew for every call): each one is added at the
// kind's broker at once when the session is connected, added again every renewal interval so that
// the broker's validity never runs out, added again after every (re)connect, and withdrawn with
// the broker's remove procedure when it is removed here or the publisher is destroyed.
//
// Main-loop thread only: the session reports its state and call results there and the renewal
// timers are main-loop timers. Calls in flight are never cancelled; their result callbacks hold
// copies of the type name and the id only, so a publisher may be destroyed at any time.

#include <sonaveradiscovery/Discoverable.h>

#include <sonaveramessaging/Session.h>

#include <sonaveracpp/Connection.h>
#include <sonaveracpp/Expiration.h>
#include <sonaveracpp/String.h>

#include <glib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <vector>

namespace Morvex
{
namespace Discovery
{

class Publisher
{
public:
    using json = nlohmann::json;
    using seconds = std::chrono::seconds;

    // Time between two adds of one discoverable, for every kind of the system.
    static constexpr seconds c_defaultRenewalInterval{55};

    Publisher(const Tools::String &basePath, const Tools::String &discoverableType, seconds renewalInterval);
    Publisher(const Publisher &) = delete;
    Publisher &operator=(const Publisher &) = delete;
    // Withdraws every discoverable still announced, in ascending id order.
    ~Publisher();

    // Starts announcing the discoverable, or replaces the one with the same id. Throws the JSON
    // library's type error (and changes nothing) when it is no object with a string "id".
    void addDiscoverable(const json &value);
    // Stops announcing the discoverable with the "id" of value and calls the broker's remove
    // procedure, also for an id that was never added. Throws like addDiscoverable.
    void removeDiscoverable(const json &value);
    // The renewal timer's action: adds the stored discoverable again.
    void renewDiscoverable(const Tools::String &id);
    // The slot on the session's state signal.
    void onSessionStateChanged(Messaging::Session::State state);

    // The same for the kind's info type; the kind must be the publisher's own (a GLib assertion
    // ends the program otherwise).
    template <typename Discoverable> void addDiscoverable(const Discoverable &value)
    {
        g_assert(getDiscoverableType<Discoverable>() == m_discoverableType);
        addDiscoverable(json(value));
    }
    template <typename Discoverable> void removeDiscoverable(const Discoverable &value)
    {
        g_assert(getDiscoverableType<Discoverable>() == m_discoverableType);
        removeDiscoverable(json(value));
    }

private:
    struct Entry {
        json value;
        Tools::Expiration timer{Tools::Expiration::OneShot};
    };

    void doAddDiscoverable(Entry &entry);

    Tools::String m_basePath;
    Tools::String m_discoverableType;
    seconds m_renewalInterval;
    std::vector<Tools::Connection> m_connections;
    std::map<Tools::String, Entry> m_discoverables;
};

} // namespace Discovery
} // namespace Morvex
