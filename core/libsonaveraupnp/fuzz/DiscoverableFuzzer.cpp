// Discoverables from any WAMP client: arbitrary bytes parsed as JSON, the value (and, for an
// array, each of its first elements) handed to the add, remove and get handlers of a broker of
// each kind, to a subscriber's two event slots (with and without the kind's check) and to every
// kind's from_json.
//
// Oracle: nothing throws out of a handler or a slot; every handler call is answered exactly once;
// a refused call answers EINVAL and leaves the stored entries as they were; every stored entry is
// an object whose string "id" is its key, and a broker keeps at most 256. The updates-server
// broker starts every input nearly full, so that the limit is in reach.

#include <sonaveraupnp/UpnpDeviceInfo.h>

#include <sonaveradiscovery/Broker.h>
#include <sonaveradiscovery/Subscriber.h>
#include <sonaveradiscovery/TimeServerInfo.h>
#include <sonaveradiscovery/UpdatesServerInfo.h>

#include <sonaveracpp/Tracer.h>

#include "TestSessionProvider.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace Morvex::Discovery;
using Morvex::Upnp::UpnpDeviceInfo;
using json = nlohmann::json;

namespace
{

constexpr size_t c_maxValues = 64;
constexpr size_t c_prefilled = Broker::c_maxEntries - 2;

void require(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "DiscoverableFuzzer: %s\n", what);
        std::abort();
    }
}

struct Answer {
    int calls = 0;
    std::error_code error;
    json result;
};

template <typename Handler> Answer answer(Handler handler, const json &argument)
{
    Answer got;
    handler(argument, [&got](std::error_code error, const json &result) {
        ++got.calls;
        got.error = error;
        got.result = result;
    });
    require(got.calls == 1, "a handler did not answer exactly once");
    require(!got.error || got.error == std::error_code(EINVAL, std::generic_category()),
            "a refusal that is not EINVAL");
    return got;
}

void checkInvariant(const Broker &broker)
{
    const json all = broker.getDiscoverables();
    require(all.is_array() && all.size() <= Broker::c_maxEntries, "more entries than allowed");
    const json::string_t *previous = nullptr;
    for (const json &entry : all) {
        const json::string_t *id = findDiscoverableId(entry);
        require(id != nullptr, "an entry without a string id");
        require(!previous || *previous < *id, "entries out of order");
        previous = id;
    }
}

bool isPrefilled(const json::string_t &id)
{
    return id.rfind("\x01prefilled-", 0) == 0;
}

struct Fixture {
    Fixture()
    {
        // Broker lines would cost more than the work they describe.
        Morvex::Tools::Tracer::s_minLevel = Morvex::Tools::Tracer::Fatal;
        MessagingTestSupport::installTestSession(); // never connected
        brokers.push_back(std::make_unique<Broker>(Morvex::Tools::Reify<TimeServerInfo>(), router, "com.example.Time"));
        brokers.push_back(
            std::make_unique<Broker>(Morvex::Tools::Reify<UpdatesServerInfo>(), router, "com.example.Updates"));
        brokers.push_back(std::make_unique<Broker>(Morvex::Tools::Reify<UpnpDeviceInfo>(), router, "com.example.Upnp"));
        for (size_t i = 0; i < c_prefilled; ++i) {
            const std::string id = "\x01prefilled-" + std::to_string(1000 + i);
            require(brokers[1]->addDiscoverable(id, json{{"id", id}}), "prefilling");
        }
        checked =
            std::make_unique<Subscriber>("com.example.Checked", "time-server", &isValidDiscoverable<TimeServerInfo>);
        unchecked = std::make_unique<Subscriber>("com.example.Unchecked", "time-server");
        for (Subscriber *subscriber : {checked.get(), unchecked.get()}) {
            connections.push_back(subscriber->connectDiscoverableAppeared([](const json &value) {
                require(findDiscoverableId(value) != nullptr, "a reported discoverable without a string id");
            }));
            connections.push_back(subscriber->connectDiscoverableAppeared<TimeServerInfo>(
                [](const TimeServerInfo &info) { require(info.port != 0, "a time server on port 0"); }));
            connections.push_back(
                subscriber->connectDiscoverableDisappeared<TimeServerInfo>([](const TimeServerInfo &) {}));
        }
    }

    Morvex::Messaging::Router router;
    std::vector<std::unique_ptr<Broker>> brokers;
    std::unique_ptr<Subscriber> checked;
    std::unique_ptr<Subscriber> unchecked;
    std::vector<Morvex::Tools::Connection> connections;
};

void feedBroker(Broker &broker, const std::vector<const json *> &values, const json &whole)
{
    for (const json *value : values) {
        const json before = broker.getDiscoverables();
        const Answer added = answer([&](const json &x, const Broker::Reply &r) { broker.onAddCalled(x, r); }, *value);
        if (added.error) {
            require(broker.getDiscoverables() == before, "a refused add changed the broker");
        } else {
            const json::string_t *id = findDiscoverableId(*value);
            require(id != nullptr, "an add without a string id was accepted");
            bool stored = false;
            for (const json &entry : broker.getDiscoverables()) {
                stored = stored || entry == *value;
            }
            require(stored, "an accepted add is not stored");
        }
        checkInvariant(broker);
    }
    const Answer got = answer([&](const json &x, const Broker::Reply &r) { broker.onGetCalled(x, r); }, whole);
    require(!got.error && got.result == broker.getDiscoverables(), "get does not answer what is stored");
    for (const json *value : values) {
        const json before = broker.getDiscoverables();
        const Answer removed =
            answer([&](const json &x, const Broker::Reply &r) { broker.onRemoveCalled(x, r); }, *value);
        if (removed.error) {
            require(broker.getDiscoverables() == before, "a refused remove changed the broker");
        }
        checkInvariant(broker);
    }
    // What the input left is removed by its id, one entry each time: each is kept under its own id.
    for (const json &entry : broker.getDiscoverables()) {
        const json::string_t &id = entry.at("id").get_ref<const json::string_t &>();
        if (isPrefilled(id)) {
            continue;
        }
        const size_t count = broker.getDiscoverables().size();
        answer([&](const json &x, const Broker::Reply &r) { broker.onRemoveCalled(x, r); }, json{{"id", id}});
        require(broker.getDiscoverables().size() == count - 1, "an entry is not kept under its own id");
    }
}

template <typename Kind> void convert(const json &value)
{
    try {
        (void)value.get<Kind>();
    } catch (const std::exception &) {
    }
    (void)isValidDiscoverable<Kind>(value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Fixture fixture;
    const json whole = json::parse(data, data + size, nullptr, false);
    if (whole.is_discarded()) {
        return 0;
    }
    std::vector<const json *> values{&whole};
    if (whole.is_array()) {
        for (const json &element : whole) {
            if (values.size() > c_maxValues) {
                break;
            }
            values.push_back(&element);
        }
    }
    for (const auto &broker : fixture.brokers) {
        feedBroker(*broker, values, whole);
    }
    require(fixture.brokers[1]->getDiscoverables().size() == c_prefilled, "the prefilled entries changed");
    for (Subscriber *subscriber : {fixture.checked.get(), fixture.unchecked.get()}) {
        for (const json *value : values) {
            subscriber->onDiscoverableAppeared(*value);
        }
        (void)subscriber->getAllDiscoverables<TimeServerInfo>();
        for (const json *value : values) {
            subscriber->onDiscoverableDisappeared(*value);
        }
        subscriber->onSessionStateChanged(Morvex::Messaging::Session::Disconnected);
    }
    for (const json *value : values) {
        convert<TimeServerInfo>(*value);
        convert<UpdatesServerInfo>(*value);
        convert<UpnpDeviceInfo>(*value);
    }
    return 0;
}
