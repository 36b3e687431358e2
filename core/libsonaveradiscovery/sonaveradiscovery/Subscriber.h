#pragma once

// Follows the discoverables of one kind that the household's broker keeps, through the
// process-wide WAMP session (Messaging::getSession(), fetched anew for every call): whenever the
// session connects it fetches them all with the kind's get procedure, in between it follows the
// kind's added and removed topics, and whenever the session is not connected it reports every
// discoverable it knew gone. Users connect to its appeared and disappeared signals, on JSON or,
// through the member templates, on the kind's info type.
//
// Any WAMP client may publish on the topics, so events are checked before use: one that is no
// object with a string "id", or that the subscriber's check refuses, is ignored with one warning
// line. A typed slot that cannot convert a discoverable skips it with a warning as well. Only the
// "id" of a removed event counts: disappeared slots get the discoverable as it was reported
// appeared.
//
// What it keeps is bounded like a broker's store, whoever sends it: a discoverable whose compact
// JSON text is longer than c_maxDiscoverableSize bytes is ignored (a known one keeps its last
// accepted form), and so is a new id while c_maxDiscoverables are known. Each of the two
// refusals writes one warning, again only after the subscriber has forgotten everything (the
// session was lost).
//
// Main-loop thread only: the session delivers state changes, events and call results there.
// Slots run synchronously inside the report, after the subscriber's own state was brought up to
// date (for a session loss: before the known discoverables are forgotten); signals call the newest
// slot first. The pending get call is cancelled when it is replaced and on destruction, so no
// result reaches a destroyed subscriber.

#include <sonaveradiscovery/Discoverable.h>

#include <sonaveramessaging/Session.h>

#include <sonaveracpp/Cancelable.h>
#include <sonaveracpp/Connection.h>
#include <sonaveracpp/Signal.h>
#include <sonaveracpp/String.h>
#include <sonaveracpp/Tracer.h>

#include <glib.h>
#include <nlohmann/json.hpp>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace Morvex
{
namespace Discovery
{

class Subscriber
{
public:
    using json = nlohmann::json;
    using Callback = std::function<void(const json &)>;
    using ValidityCheck = std::function<bool(const json &)>;

    // Subscribes to the kind's topics and, when the session is connected, starts fetching what the
    // broker keeps. isValidDiscoverable (may be empty) is the kind's check, applied to every
    // received discoverable besides the "id" check; isValidDiscoverable<Kind> fits.
    Subscriber(const Tools::String &basePath, const Tools::String &discoverableType,
               ValidityCheck isValidDiscoverable = nullptr);
    Subscriber(const Subscriber &) = delete;
    Subscriber &operator=(const Subscriber &) = delete;
    // Reports nothing: cancels the pending get call, disconnects every slot and unsubscribes.
    ~Subscriber();

    // The slot stays connected while the returned Connection lives.
    Tools::Connection connectDiscoverableAppeared(Callback callback);
    Tools::Connection connectDiscoverableDisappeared(Callback callback);

    // The same with a callback taking the kind's info type, which must be the subscriber's own
    // kind (a GLib assertion ends the program otherwise).
    template <typename Discoverable>
    Tools::Connection connectDiscoverableAppeared(std::function<void(const Discoverable &)> callback)
    {
        g_assert(getDiscoverableType<Discoverable>() == m_discoverableType);
        return connectDiscoverableAppeared(typedSlot<Discoverable>(std::move(callback)));
    }
    template <typename Discoverable>
    Tools::Connection connectDiscoverableDisappeared(std::function<void(const Discoverable &)> callback)
    {
        g_assert(getDiscoverableType<Discoverable>() == m_discoverableType);
        return connectDiscoverableDisappeared(typedSlot<Discoverable>(std::move(callback)));
    }

    // Every known discoverable as the kind's info type, in ascending id order (those that do not
    // convert are left out).
    template <typename Discoverable> std::vector<Discoverable> getAllDiscoverables() const
    {
        g_assert(getDiscoverableType<Discoverable>() == m_discoverableType);
        std::vector<Discoverable> all;
        for (const auto &entry : m_discoverables) {
            try {
                all.push_back(entry.second.template get<Discoverable>());
            } catch (const std::exception &error) {
                warnUnconvertible(entry.second, error);
            }
        }
        return all;
    }

    // The slots on the session's state signal and on the two topics, and the get result's road.
    void onSessionStateChanged(Messaging::Session::State state);
    void onDiscoverableAppeared(const json &value);
    void onDiscoverableDisappeared(const json &value);

private:
    template <typename Discoverable> Callback typedSlot(std::function<void(const Discoverable &)> callback)
    {
        const Tools::String type = m_discoverableType;
        return [type, callback = std::move(callback)](const json &value) {
            Discoverable converted;
            try {
                converted = value.get<Discoverable>();
            } catch (const std::exception &error) {
                Tools::trace(Tools::Tracer::Warning, "Subscriber: ignoring a", type, "that does not convert -",
                             error.what());
                return;
            }
            callback(converted);
        };
    }
    void warnUnconvertible(const json &value, const std::exception &error) const;
    // The string "id" of a received discoverable, or null (with the warning) when it is to be
    // ignored.
    const json::string_t *checkReceived(const json &value, const char *what) const;
    void onGetResult(const json &result);

    Tools::String m_basePath;
    Tools::String m_discoverableType;
    ValidityCheck m_isValidDiscoverable;
    // The state slot, then the subscriptions of the added and the removed topic.
    std::vector<Tools::Connection> m_connections;
    std::map<Tools::String, json> m_discoverables;
    Tools::Signal<void(const json &)> m_discoverableAppeared;
    Tools::Signal<void(const json &)> m_discoverableDisappeared;
    std::shared_ptr<Cancelable> m_pendingGetCall;
    // The refusals for size and for number were logged since everything was last forgotten.
    bool m_warnedOfSize = false;
    bool m_warnedOfNumber = false;
};

} // namespace Discovery
} // namespace Morvex
