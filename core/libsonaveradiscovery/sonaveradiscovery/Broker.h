#pragma once

// The keeper of one kind of discoverable in the process that runs the household's WAMP router.
// It offers the kind's add, remove and get procedures inside the router, keeps every discoverable
// it is given under its "id", forgets each one that is not added again within its validity, and
// publishes every change on the kind's added and removed topics (the protocol is described in
// Discoverable.h). A changed discoverable is published as removed (old form) then added (new
// form); adding it again unchanged is a silent renewal.
//
// Entries are not bound to the session that added them: any session may renew or remove any
// discoverable, and one that nobody renews goes after its validity.
//
// What arrives from outside is checked before use: a discoverable must pass the kind's check and
// carry a string "id", its compact JSON text may not exceed c_maxRecordSize bytes, and at most
// c_maxEntries discoverables are kept; anything else is refused with error 22 (EINVAL) and leaves
// the stored entries as they were.
//
// Main-loop thread only: the router hands every call to the main loop, and the expiry timers are
// main-loop timers. Construct it with a router that outlives it.

#include <sonaveradiscovery/Discoverable.h>

#include <sonaveramessaging/Router.h>

#include <sonaveracpp/Connection.h>
#include <sonaveracpp/Expiration.h>
#include <sonaveracpp/Reify.h>
#include <sonaveracpp/String.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <system_error>
#include <vector>

namespace Morvex
{
namespace Discovery
{

class Broker
{
public:
    using Router = Messaging::Router;
    using json = nlohmann::json;
    using seconds = std::chrono::seconds;
    using ValidityCheck = std::function<bool(const json &)>;
    using Reply = std::function<void(std::error_code, const json &)>;

    // How long an entry lives without renewal, for every kind of the system.
    static constexpr seconds c_defaultValidity{60};
    // At most this many discoverables are kept; an add of a new id beyond it is refused.
    static constexpr std::size_t c_maxEntries = c_maxDiscoverables;
    // A discoverable whose compact JSON text is longer than this many bytes is refused.
    static constexpr std::size_t c_maxRecordSize = c_maxDiscoverableSize;

    // Offers the add, remove and get procedures below basePath in the router and keeps the added
    // and removed topics to itself (sessions may not publish there while it lives). The check must
    // not be empty (a GLib assertion ends the program otherwise). discoverableType names the kind
    // in log lines only.
    Broker(Router &router, const Tools::String &basePath, const Tools::String &discoverableType, seconds validity,
           ValidityCheck isValidDiscoverable);
    // The kind's broker: its type name, a validity of 60 s and its from_json as the check.
    template <typename Discoverable>
    Broker(Tools::Reify<Discoverable>, Router &router, const Tools::String &basePath)
        : Broker(router, basePath, getDiscoverableType<Discoverable>(), c_defaultValidity,
                 &isValidDiscoverable<Discoverable>)
    {
    }
    Broker(const Broker &) = delete;
    Broker &operator=(const Broker &) = delete;
    // Withdraws the procedures and frees the topics, then forgets the entries without publishing
    // anything.
    ~Broker();

    // Stores or renews one discoverable (value must be an object whose "id" is id) and restarts its
    // validity; publishes removed (the previous form, if any) and added when the content changed.
    // False, with nothing changed, when it is refused: no such object, larger than
    // c_maxRecordSize, or a new id while c_maxEntries are kept (the last two log a warning).
    bool addDiscoverable(const Tools::String &id, const json &value);
    // Forgets one discoverable and publishes it on the removed topic; an unknown id is ignored.
    void removeDiscoverable(const Tools::String &id);
    // Every stored discoverable, in ascending id order; [] when there is none.
    json getDiscoverables() const;

    // The procedure handlers: argument is the call's JSON value, reply is called exactly once.
    void onAddCalled(const json &argument, const Reply &reply);
    void onRemoveCalled(const json &argument, const Reply &reply);
    void onGetCalled(const json &argument, const Reply &reply);

private:
    struct Entry {
        json value;
        Tools::Expiration timer{Tools::Expiration::OneShot};
    };

    void onExpired(const Tools::String &id, const json &lastAdded);
    static std::error_code refused();

    Router &m_router;
    Tools::String m_basePath;
    Tools::String m_discoverableType;
    seconds m_validity;
    ValidityCheck m_isValidDiscoverable;
    std::map<Tools::String, Entry> m_discoverables;
    // The three procedures, then the two reserved topics.
    std::vector<Tools::Connection> m_connections;
};

} // namespace Discovery
} // namespace Morvex
