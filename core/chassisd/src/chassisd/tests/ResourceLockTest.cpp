// The audio-resource lock against a recording power-state side and fake consumers: every call the
// lock makes lands in one journal, so the tests read the order of events as well as the events.

#include "ResourceLock.h"

#include "LogLinesCapture.h"
#include "MainLoopTestSupport.h"

#include <sonaveracpp/EnumStrings.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace Morvex;
using namespace Morvex::HW;
using Consumer = Resource::Consumer;

namespace
{

using Journal = std::vector<std::string>;

// Turns a consumer enum into its string name; every journal line is built with it, so expected
// entries such as "Renderer changed None" spell the enum names as they are.
std::string nameOf(Consumer consumer)
{
    return getStringFromValue(consumer);
}

// Stands in for the power-state side: it journals each consumer-change preparation as "prefs X"
// and each requested state as "state Y", and can hold back the lock's continuation so a test
// decides when the lock goes on.
class RecordingPowerSide : public AbstractPowerStateHandler
{
public:
    explicit RecordingPowerSide(Journal &journal) : m_journal(journal) {}

    // The journal line is written before the continuation runs, so without holding, "prefs X"
    // always comes before anything the lock does inside done; an empty done is skipped.
    void prepareForConsumerChange(Consumer consumer, std::function<void()> done) override
    {
        m_journal.push_back("prefs " + nameOf(consumer));
        // Held continuations queue in arrival order; continueFirst runs them oldest first, and
        // tests that clear the vector drop them without ever running them.
        if (holdContinuations) {
            continuations.push_back(std::move(done));
        } else if (done) {
            done();
        }
    }
    void prepareForState(ResourceRequest::State state) override
    {
        m_journal.push_back("state " + std::string(ResourceRequest::getStateString(state)));
    }
    // The lock reads this flag before an abandon; a test sets it to make the lock refuse, as in
    // the standby case further down.
    bool isStandbyPending() const override { return standbyPending; }

    // Runs the oldest continuation held back.
    void continueFirst()
    {
        // ASSERT_FALSE in a void helper returns only from this helper, so the calling test goes on
        // after the failure is recorded.
        ASSERT_FALSE(continuations.empty());
        // The callback is taken out and erased before it runs, because running it can make the
        // lock call prepareForConsumerChange again and push a new entry onto this same vector.
        std::function<void()> done = continuations.front();
        continuations.erase(continuations.begin());
        if (done) {
            done();
        }
    }

    // Public so tests can switch it on after own(); own() relies on continuations running at once.
    bool holdContinuations = false;
    bool standbyPending = false;
    std::vector<std::function<void()>> continuations;

private:
    Journal &m_journal;
};

// Fake consumer that journals each callback as "<name> <verb>", with consumerChanged also naming
// the new owner.
class FakeConsumer : public ResourceConsumer
{
public:
    FakeConsumer(Consumer consumer, Journal &journal) : m_name(nameOf(consumer)), m_journal(journal) {}
    void revokeResources() override { m_journal.push_back(m_name + " revoke"); }
    void denyResources() override { m_journal.push_back(m_name + " deny"); }
    void grantResources() override { m_journal.push_back(m_name + " grant"); }
    void consumerChanged(Consumer owner) override { m_journal.push_back(m_name + " changed " + nameOf(owner)); }

private:
    std::string m_name;
    Journal &m_journal;
};

class ResourceLockTest : public ::testing::Test
{
protected:
    // Members are built in declaration order: journal comes before power and lock, and power
    // before lock, so each reference handed over already points at a built object.
    ResourceLockTest() : power(journal), lock(power)
    {
        // SpotifySingleRoom gets a fake but none of the helpers register it by default; the
        // disconnected-grant test requests it without registering it.
        for (Consumer consumer :
             {Consumer::Renderer, Consumer::GoogleCast, Consumer::Bluetooth, Consumer::SpotifySingleRoom}) {
            consumers.emplace(consumer, std::make_unique<FakeConsumer>(consumer, journal));
        }
        // The handler journals "signal X"; the tests show this entry after every consumerChanged
        // line, and the returned connection is kept in a member for the fixture's lifetime.
        signalConnection = lock.connectToConsumerChangedSignal(
            [this](Consumer consumer) { journal.push_back("signal " + nameOf(consumer)); });
    }

    // While nobody owns, each registration journals "X changed None" for the newcomer; map::at
    // needs the consumer to be one of the four built above.
    void registerAll(std::initializer_list<Consumer> list)
    {
        for (Consumer consumer : list) {
            lock.registerConsumer(consumer, *consumers.at(consumer));
        }
    }

    // Active and free, every consumer registered and the journal empty.
    void startActive(std::initializer_list<Consumer> list = {Consumer::Renderer, Consumer::GoogleCast,
                                                             Consumer::Bluetooth})
    {
        // Registering before the first Active state means the Active transition announces None to
        // every consumer; clearing the journal afterwards leaves each test with only its own
        // events.
        registerAll(list);
        lock.onPowerStateChanged(PowerState::Active);
        journal.clear();
    }

    // Makes c the owner through a request with the device active.
    void own(Consumer consumer)
    {
        // With the device active and free, the request is granted at once. If someone else owned,
        // the request only starts a revoke, and the owner's release lets the grant go through.
        // Both paths need continuations to run at once, so this is called before holdContinuations
        // is set.
        lock.request(consumer);
        if (lock.getCurrentConsumer() != consumer) {
            lock.release(lock.getCurrentConsumer());
        }
        ASSERT_EQ(consumer, lock.getCurrentConsumer());
        journal.clear();
    }

    // Returns and clears the journal, so each expectation sees only the events since the previous
    // take.
    Journal take()
    {
        Journal copy = journal;
        journal.clear();
        return copy;
    }

    Journal journal;
    RecordingPowerSide power;
    ResourceLock lock;
    std::map<Consumer, std::unique_ptr<FakeConsumer>> consumers;
    Tools::Connection signalConnection;
};

TEST_F(ResourceLockTest, FirstActiveStateAnnouncesNoneToEveryRegisteredConsumer)
{
    registerAll({Consumer::Bluetooth, Consumer::Renderer});
    // Registering while nobody owns tells the newcomer the owner None.
    EXPECT_EQ((Journal{"Bluetooth changed None", "Renderer changed None"}), take());

    lock.onPowerStateChanged(PowerState::Active);
    // Expected order: preferences, then the state, then announcements in ascending enum order (not
    // registration order), then the signal.
    EXPECT_EQ(
        (Journal{"prefs None", "state requesting", "Renderer changed None", "Bluetooth changed None", "signal None"}),
        take());
    EXPECT_EQ(Consumer::None, lock.getCurrentConsumer());
    // Undefined here means no request is waiting, which is distinct from None as an owner.
    EXPECT_EQ(Consumer::Undefined, lock.getPendingConsumer());

    // The same state again is no change.
    lock.onPowerStateChanged(PowerState::Active);
    EXPECT_TRUE(take().empty());
}

TEST_F(ResourceLockTest, RequestWhileFreeAndActiveIsGrantedAtOnceAndAnnouncedInAscendingOrder)
{
    startActive();
    lock.request(Consumer::Bluetooth);
    // A grant goes to the requester before any announcement; the requester also receives
    // consumerChanged about itself.
    EXPECT_EQ((Journal{"prefs Bluetooth", "state requesting", "Bluetooth grant", "Renderer changed Bluetooth",
                       "GoogleCast changed Bluetooth", "Bluetooth changed Bluetooth", "signal Bluetooth"}),
              take());
    EXPECT_EQ(Consumer::Bluetooth, lock.getCurrentConsumer());
    EXPECT_TRUE(lock.isLocked());
    EXPECT_FALSE(lock.isRevoking());
}

TEST_F(ResourceLockTest, RequestInStandbyWaitsForTheActiveState)
{
    registerAll({Consumer::Renderer});
    lock.onPowerStateChanged(PowerState::AutomaticStandby);
    take();

    lock.request(Consumer::Renderer);
    // None is released at once, but the grant waits: the daemon is asked to wake the device.
    EXPECT_EQ((Journal{"prefs Renderer", "state requesting", "state owning"}), take());
    EXPECT_EQ(Consumer::None, lock.getCurrentConsumer());
    EXPECT_EQ(Consumer::Renderer, lock.getPendingConsumer());

    lock.onPowerStateChanged(PowerState::Active);
    EXPECT_EQ((Journal{"Renderer grant", "Renderer changed Renderer", "signal Renderer"}), take());
    EXPECT_EQ(Consumer::Renderer, lock.getCurrentConsumer());
}

TEST_F(ResourceLockTest, HandOverWaitsForTheOwnersReleaseAndANewerRequestDeniesTheWaitingOne)
{
    startActive();
    own(Consumer::Renderer);
    power.holdContinuations = true;

    lock.request(Consumer::GoogleCast);
    // With the continuation held, only the preferences line appears; the owner is revoked only
    // once the continuation runs.
    EXPECT_EQ((Journal{"prefs GoogleCast"}), take());
    power.continueFirst();
    EXPECT_EQ((Journal{"Renderer revoke"}), take());

    // A third consumer comes before the owner has released.
    lock.request(Consumer::Bluetooth);
    // The waiting GoogleCast is denied at once, and Bluetooth's change starts with its own held
    // continuation.
    EXPECT_EQ((Journal{"GoogleCast deny", "prefs Bluetooth"}), take());
    // The first continuation was already taken, so this runs Bluetooth's, which revokes Renderer a
    // second time.
    power.continueFirst();
    EXPECT_EQ((Journal{"Renderer revoke"}), take());

    lock.release(Consumer::Renderer);
    // The release grants the newest waiting consumer with no further preferences line, since that
    // was written at request time.
    EXPECT_EQ((Journal{"state requesting", "Bluetooth grant", "Renderer changed Bluetooth",
                       "GoogleCast changed Bluetooth", "Bluetooth changed Bluetooth", "signal Bluetooth"}),
              take());
    EXPECT_EQ(Consumer::Bluetooth, lock.getCurrentConsumer());
}

TEST_F(ResourceLockTest, OwnerRequestingAgainIsRevokedAndGrantedAgain)
{
    startActive();
    own(Consumer::Renderer);
    lock.request(Consumer::Renderer);
    // A request from the current owner still goes through revoke; it is granted again only after
    // it releases.
    EXPECT_EQ((Journal{"prefs Renderer", "Renderer revoke"}), take());
    lock.release(Consumer::Renderer);
    const Journal after = take();
    // Only the grant position is checked; entry 0 and the announcements after it are left
    // unchecked.
    ASSERT_GE(after.size(), 2u);
    EXPECT_EQ("Renderer grant", after[1]);
    EXPECT_EQ(Consumer::Renderer, lock.getCurrentConsumer());
}

TEST_F(ResourceLockTest, ContinuationAfterTheOwnerChangedOnlyWarns)
{
    LogLinesTesting::LogLinesCapture log;
    startActive();
    own(Consumer::Renderer);
    power.holdContinuations = true;
    lock.request(Consumer::GoogleCast);
    // The owner goes away on its own before the preferences are written.
    lock.release(Consumer::Renderer);
    // Discards the events of the release, so only the late continuation's effect is left to check.
    take();
    power.continueFirst();
    // The stale continuation sees that the owner is no longer Renderer, logs a warning and
    // journals nothing.
    EXPECT_TRUE(take().empty());
    EXPECT_TRUE(
        log.containsText("ResourceLock: not revoking resources: current consumer is GoogleCast, expected Renderer"));
}

TEST_F(ResourceLockTest, AbandonReportsReleasedAfterItsDelayAndKeepCancelsIt)
{
    startActive();
    own(Consumer::Renderer);

    // A delay of 0 still goes through the main loop: "state released" arrives only when the loop
    // runs, and the owner stays Renderer afterwards.
    lock.abandon(Consumer::Renderer, 0);
    EXPECT_EQ((Journal{"state abandoning"}), take());
    EXPECT_TRUE(lock.isAbandonPending());
    ASSERT_TRUE(MainLoopTestSupport::runUntil([&] { return !journal.empty(); }));
    EXPECT_EQ((Journal{"state released"}), take());
    EXPECT_EQ(Consumer::Renderer, lock.getCurrentConsumer());

    lock.abandon(Consumer::Renderer, 0);
    // keep before the timer fires cancels it; draining the loop afterwards yields nothing.
    lock.keep(Consumer::Renderer);
    EXPECT_EQ((Journal{"state abandoning", "state owning"}), take());
    EXPECT_FALSE(lock.isAbandonPending());
    MainLoopTestSupport::drain();
    EXPECT_TRUE(take().empty());
}

TEST_F(ResourceLockTest, AbandonIsIgnoredFromOthersWhileAnotherWaitsAndWhileStandbyIsPending)
{
    LogLinesTesting::LogLinesCapture log;
    startActive();
    own(Consumer::Renderer);

    // An abandon from a consumer that does not own is dropped with no journal entry.
    lock.abandon(Consumer::Bluetooth, 0);
    EXPECT_TRUE(take().empty());

    power.holdContinuations = true;
    lock.request(Consumer::GoogleCast);
    take();
    // While a request waits, the owner's abandon is refused and logged, and no abandon timer
    // starts.
    lock.abandon(Consumer::Renderer, 5);
    EXPECT_TRUE(take().empty());
    EXPECT_TRUE(log.containsText("abandons resource while it is about to being revoked. Ignoring request."));
    EXPECT_FALSE(lock.isAbandonPending());

    // The pending request goes away; now standby is what refuses the abandon.
    lock.restoreOwner(Consumer::Renderer);
    power.continuations.clear();
    take();
    power.standbyPending = true;
    lock.abandon(Consumer::Renderer, 5);
    EXPECT_TRUE(take().empty());
    EXPECT_TRUE(log.containsText("ResourceLock: not abandoning because standby mode is pending"));
}

TEST_F(ResourceLockTest, KeepAndReleaseFromNonOwnersChangeNothing)
{
    LogLinesTesting::LogLinesCapture log;
    startActive();
    own(Consumer::Renderer);
    lock.keep(Consumer::Bluetooth);
    lock.release(Consumer::Bluetooth);
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(Consumer::Renderer, lock.getCurrentConsumer());
    // Only keep's warning is checked; release from a non-owner also journals nothing.
    EXPECT_TRUE(log.containsText("ResourceLock: Bluetooth keeps resource it does not even own!"));
}

TEST_F(ResourceLockTest, ConsumerRegisteringLearnsTheOwnerUnlessItIsTheOwner)
{
    startActive({Consumer::Renderer});
    own(Consumer::Renderer);
    lock.registerConsumer(Consumer::Bluetooth, *consumers.at(Consumer::Bluetooth));
    // Re-registering the owner brings no announcement; only Bluetooth, registered as a non-owner,
    // learns the owner.
    lock.registerConsumer(Consumer::Renderer, *consumers.at(Consumer::Renderer));
    EXPECT_EQ((Journal{"Bluetooth changed Renderer"}), take());
}

TEST_F(ResourceLockTest, VanishingPendingConsumerRevokesTheOwnerToo)
{
    startActive();
    own(Consumer::Renderer);
    power.holdContinuations = true;
    lock.request(Consumer::GoogleCast);
    take();

    // The pending slot becomes None rather than Undefined, and a change towards None starts
    // (journaled "prefs None"); its held continuation is dropped below and never runs.
    lock.unregisterConsumer(Consumer::GoogleCast);
    EXPECT_EQ(Consumer::None, lock.getPendingConsumer());
    EXPECT_FALSE(lock.hasRegisteredConsumer(Consumer::GoogleCast));
    power.continuations.clear();
    EXPECT_EQ((Journal{"prefs None"}), take());
}

TEST_F(ResourceLockTest, VanishedOwnerIsReleasedOnItsBehalf)
{
    startActive();
    own(Consumer::Bluetooth);
    lock.unregisterConsumer(Consumer::Bluetooth);
    // Journaled like a release: the other registered consumers hear None, and the vanished
    // Bluetooth is not told.
    EXPECT_EQ(
        (Journal{"prefs None", "state requesting", "Renderer changed None", "GoogleCast changed None", "signal None"}),
        take());
    EXPECT_EQ(Consumer::None, lock.getCurrentConsumer());
}

TEST_F(ResourceLockTest, RestoreOwner)
{
    startActive();
    // Nobody owns: announced and written, no grant.
    lock.restoreOwner(Consumer::Renderer);
    // Unlike a request, the announcements and the signal come first and the preferences last, and
    // there is no grant.
    EXPECT_EQ((Journal{"Renderer changed Renderer", "GoogleCast changed Renderer", "Bluetooth changed Renderer",
                       "signal Renderer", "prefs Renderer"}),
              take());
    EXPECT_EQ(Consumer::Renderer, lock.getCurrentConsumer());

    // The owner again: a running abandon stops.
    lock.abandon(Consumer::Renderer, 10);
    take();
    lock.restoreOwner(Consumer::Renderer);
    EXPECT_TRUE(take().empty());
    EXPECT_FALSE(lock.isAbandonPending());

    // And a waiting request is dropped without a word.
    power.holdContinuations = true;
    lock.request(Consumer::Bluetooth);
    take();
    lock.restoreOwner(Consumer::Renderer);
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(Consumer::Undefined, lock.getPendingConsumer());
    EXPECT_EQ(Consumer::Renderer, lock.getCurrentConsumer());
    power.continuations.clear();

    // Another consumer while one owns: a plain request.
    lock.restoreOwner(Consumer::GoogleCast);
    EXPECT_EQ((Journal{"prefs GoogleCast"}), take());
    EXPECT_EQ(Consumer::GoogleCast, lock.getPendingConsumer());
}

TEST_F(ResourceLockTest, GrantToADisconnectedConsumerStillSetsTheOwner)
{
    LogLinesTesting::LogLinesCapture log;
    startActive({Consumer::Renderer});
    // SpotifySingleRoom is not registered, so no grant callback exists, yet the owner changes and
    // a warning is logged.
    lock.request(Consumer::SpotifySingleRoom);
    EXPECT_EQ(Consumer::SpotifySingleRoom, lock.getCurrentConsumer());
    EXPECT_TRUE(log.containsText("ResourceLock: granting resource to disconnected consumer"));
}

TEST_F(ResourceLockTest, RevokeCompletion)
{
    startActive();
    bool done = false;
    // With no owner, the completion runs at once and nothing is journaled.
    lock.revoke([&] { done = true; });
    EXPECT_TRUE(done);
    EXPECT_TRUE(take().empty());

    own(Consumer::Renderer);
    int first = 0;
    int second = 0;
    lock.revoke([&] { ++first; });
    // The second revoke's completion replaces the first, so only the latest one runs when the
    // owner releases.
    lock.revoke([&] { ++second; });
    take();
    lock.release(Consumer::Renderer);
    EXPECT_EQ(0, first);
    EXPECT_EQ(1, second);
}

TEST_F(ResourceLockTest, StandbyRevokesTheOwnerFirstAndAnnouncesNoneOnlyAfterWakeUp)
{
    startActive();
    own(Consumer::Renderer);

    // The completion runs inside release, before the lock journals "state requesting", so the
    // standby switch lands between the two.
    lock.revoke([&] {
        // The power change runs here, before the lock grants anything.
        journal.push_back("standby entered");
        power.standbyPending = true;
        lock.onPowerStateChanged(PowerState::AutomaticStandby);
    });
    EXPECT_EQ((Journal{"prefs None", "Renderer revoke"}), take());
    lock.release(Consumer::Renderer);
    // Entering standby announces nothing; the None announcement waits for the next Active state.
    EXPECT_EQ((Journal{"standby entered", "state requesting"}), take());
    EXPECT_EQ(Consumer::None, lock.getCurrentConsumer());

    power.standbyPending = false;
    lock.onPowerStateChanged(PowerState::Active);
    EXPECT_EQ((Journal{"prefs None", "state requesting", "Renderer changed None", "GoogleCast changed None",
                       "Bluetooth changed None", "signal None"}),
              take());
}

TEST_F(ResourceLockTest, RequestStateChangesArriveAsTheirOperations)
{
    startActive();
    ResourceRequest request;
    request.state = ResourceRequest::Requesting;
    lock.onResourceRequest(Consumer::Renderer, request);
    EXPECT_EQ(Consumer::Renderer, lock.getCurrentConsumer());
    request.state = ResourceRequest::Abandoning;
    request.delay = 100;
    lock.onResourceRequest(Consumer::Renderer, request);
    EXPECT_TRUE(lock.isAbandonPending());
    request.state = ResourceRequest::Owning;
    lock.onResourceRequest(Consumer::Renderer, request);
    EXPECT_FALSE(lock.isAbandonPending());
    // State 9 is not one of the named states and is ignored without any journal entry.
    request.state = static_cast<ResourceRequest::State>(9);
    take();
    lock.onResourceRequest(Consumer::Renderer, request);
    EXPECT_TRUE(take().empty());
    request.state = ResourceRequest::Released;
    // Released from the owner frees the lock, leaving None as the owner.
    lock.onResourceRequest(Consumer::Renderer, request);
    EXPECT_EQ(Consumer::None, lock.getCurrentConsumer());
}

} // namespace
