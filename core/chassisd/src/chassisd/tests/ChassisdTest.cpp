// ctest: net
// ctest: private-bus
// The daemon object with the stub device handler on a private system bus, in a network namespace of
// its own (the configuration-service discovery looks at the network): start-up order, what a
// release of the resource means for standby, the line-in request, a second start-up, and the
// hardware type given on the command line. Hardware type 0 (SONAVERA_VIRTUALISED_HARDWARE_ID).

#include "Chassisd.h"
#include "ChassisdDbusService.h"
#include "HardwareHandler.h"
#include "Options.h"
#include "ResourceLock.h"

#include <DbusTestSupport.h>
#include <LogLinesCapture.h>
#include <MainLoopTestSupport.h>
#include <TestSessionProvider.h>

#include <sonaveracpp/Hardware.h>

#include <glib.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Morvex;
using namespace Morvex::HW;
using Tools::CPointer;
using Tools::Hardware;

namespace
{

class ChassisdTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!std::getenv("SANDBOX_DIR"))
            GTEST_SKIP() << "runs in testing/sandbox only: it uses the daemon's real /var files";
        // Every test assumes hardware type 0 on entry. The last test also checks that the type
        // returns to 0 once its daemon is gone.
        ASSERT_EQ(0, Hardware::getType());
        // SetUp runs for every test, but the session is installed only once per process.
        static bool sessionInstalled = false;
        if (!sessionInstalled) {
            MessagingTestSupport::installTestSession();
            sessionInstalled = true;
        }
        // Makes sure the daemon's directory under /var exists before any daemon starts.
        g_mkdir_with_parents("/var/sonavera-1.0", 0755);
    }

    // A daemon object whose D-Bus service owns its name.
    std::unique_ptr<Chassisd> startDaemon()
    {
        auto daemon = std::make_unique<Chassisd>();
        // The resource lock is built only once the handler is ready, so right after construction
        // it must still be null.
        EXPECT_EQ(nullptr, daemon->getResourceLock()) << "nothing is built before the handler is ready";
        // EXPECT is used because this function returns a value, which ASSERT cannot do. Callers
        // check the lock with ASSERT before they use it.
        EXPECT_TRUE(MainLoopTestSupport::runUntil(
            [&] { return daemon->getDbusService() && daemon->getDbusService()->isNameOwned(); }));
        return daemon;
    }

    // Counts the RequestLineIn signals the daemon sends.
    struct LineInRequests {
        explicit LineInRequests(GDBusConnection *connection) : m_connection(connection)
        {
            // Passes this as the signal's user data, so the object must stay in place while
            // subscribed. The destructor unsubscribes before the object goes away.
            m_id = g_dbus_connection_signal_subscribe(
                connection, nullptr, ChassisdDbusService::c_busName, "RequestLineIn", ChassisdDbusService::c_objectPath,
                nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                [](GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *, GVariant *,
                   gpointer data) { ++static_cast<LineInRequests *>(data)->count; },
                this, nullptr);
        }
        ~LineInRequests() { g_dbus_connection_signal_unsubscribe(m_connection, m_id); }
        GDBusConnection *m_connection;
        guint m_id = 0;
        int count = 0;
    };
};

TEST_F(ChassisdTest, StartsUpIdleWithNoneAsOwnerAndTheActiveState)
{
    LogLinesTesting::LogLinesCapture log;
    std::unique_ptr<Chassisd> daemon = startDaemon();
    ASSERT_NE(nullptr, daemon->getResourceLock());
    EXPECT_EQ(Resource::Consumer::None, daemon->getResourceLock()->getCurrentConsumer());
    EXPECT_EQ(PowerState::Active, daemon->getHardwareHandler()->getDesiredPowerState());
    EXPECT_FALSE(daemon->isStandbyPending());
    EXPECT_TRUE(log.containsText("Running on personal computer,"));
    // The values are applied before the name is claimed.
    const std::vector<std::string> lines = log.lines();
    // Returns the index of the first captured line that contains text, or -1 when no line does.
    auto position = [&](const std::string &text) {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].find(text) != std::string::npos)
                return int(i);
        return -1;
    };
    // The power state is forced to active before the initial values are applied. The values are
    // applied before the D-Bus service starts, and the service starts before the bus name is
    // acquired.
    EXPECT_LT(position("PowerStateHandler: forcePowerState called with active"),
              position("Applying initial values..."));
    EXPECT_LT(position("Applying initial values..."), position("Starting dbus service"));
    EXPECT_LT(position("Starting dbus service"), position("DbusService: name com.sonavera.chassisd acquired"));
}

TEST_F(ChassisdTest, ReleasedResourceStartsTheCountdownForPlayersAndRevokesOtherOwners)
{
    LogLinesTesting::LogLinesCapture log;
    std::unique_ptr<Chassisd> daemon = startDaemon();
    ResourceLock &lock = *daemon->getResourceLock();

    lock.request(Resource::Consumer::Renderer);
    ASSERT_EQ(Resource::Consumer::Renderer, lock.getCurrentConsumer());
    // With Renderer as owner, Released keeps the owner and starts the standby timer instead.
    daemon->prepareForState(ResourceRequest::Released);
    EXPECT_EQ(Resource::Consumer::Renderer, lock.getCurrentConsumer());
    EXPECT_TRUE(log.containsText("Chassisd: starting standby timer (Renderer has abandoned resource)"));

    // GoogleCast asks while Renderer holds the lock, and after Renderer releases, GoogleCast is
    // the owner. For that owner, Released sets the owner to None.
    lock.request(Resource::Consumer::GoogleCast);
    lock.release(Resource::Consumer::Renderer);
    ASSERT_EQ(Resource::Consumer::GoogleCast, lock.getCurrentConsumer());
    daemon->prepareForState(ResourceRequest::Released);
    EXPECT_EQ(Resource::Consumer::None, lock.getCurrentConsumer());
    EXPECT_TRUE(log.containsText("Chassisd: setting consumer to None (GoogleCast has abandoned resource)"));
}

TEST_F(ChassisdTest, OwnerNoneAsksForLineInWithoutManualSourceSelection)
{
    ASSERT_FALSE(Hardware::hasManualInputSourceSelection());
    std::unique_ptr<Chassisd> daemon = startDaemon();
    CPointer<GDBusConnection> peer = DbusTestSupport::newPeerConnection();
    LineInRequests requests(peer.get());
    // The round trip lets the signal subscription take effect before the lock changes.
    DbusTestSupport::roundTrip(peer.get(), ChassisdDbusService::c_busName, ChassisdDbusService::c_objectPath,
                               ChassisdDbusService::c_busName);

    ResourceLock &lock = *daemon->getResourceLock();
    lock.request(Resource::Consumer::Bluetooth);
    // Revoking leaves None as owner. On this hardware, which has no manual source selection, that
    // makes the daemon send exactly one RequestLineIn signal and mark line-in as active.
    lock.revoke();
    ASSERT_EQ(Resource::Consumer::None, lock.getCurrentConsumer());
    ASSERT_TRUE(MainLoopTestSupport::runUntil([&] { return requests.count == 1; }));
    EXPECT_TRUE(daemon->isLineInActive());
}

TEST_F(ChassisdTest, SecondStartReplacesLockAndServiceWithoutDoublingTheConnections)
{
    std::unique_ptr<Chassisd> daemon = startDaemon();
    const size_t connections = daemon->getConnectionCount();
    // There are three connections after the first start. A second startDbusService must reuse
    // them, so the count stays the same.
    EXPECT_EQ(3u, connections);
    daemon->getResourceLock()->request(Resource::Consumer::Renderer);

    daemon->startDbusService();
    EXPECT_EQ(connections, daemon->getConnectionCount());
    ASSERT_TRUE(MainLoopTestSupport::runUntil([&] { return daemon->getDbusService()->isNameOwned(); }));
    // The new lock starts free and hears the power state.
    EXPECT_EQ(Resource::Consumer::None, daemon->getResourceLock()->getCurrentConsumer());
    // Forcing automatic standby shows up in the data model as power-state 1, which the test waits
    // for before making the next request.
    daemon->getHardwareHandler()->forcePowerState(PowerState::AutomaticStandby);
    ASSERT_TRUE(MainLoopTestSupport::runUntil(
        [&] { return daemon->getHardwareHandler()->getDataModel().getProperty("power-state") == Json(1); }));
    // A request in standby wakes the device first: the lock knows the state.
    daemon->getResourceLock()->request(Resource::Consumer::Renderer);
    ASSERT_TRUE(MainLoopTestSupport::runUntil(
        [&] { return daemon->getResourceLock()->getCurrentConsumer() == Resource::Consumer::Renderer; }));
    // The request moved the desired power state back to active.
    EXPECT_EQ(PowerState::Active, daemon->getHardwareHandler()->getDesiredPowerState());
}

TEST_F(ChassisdTest, HardwareTypeOptionHoldsForTheDaemonsLifetime)
{
    LogLinesTesting::LogLinesCapture log;
    // parseCommandLine takes mutable char pointers, so argv points into the characters of strings
    // that stay alive, and it ends with a null entry.
    std::vector<std::string> words = {"chassisd", "-H", "12"};
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);
    char **arguments = argv.data();
    int count = 3;
    // -H 12 sets the type for the Chassisd constructed in the block below.
    ASSERT_TRUE(Options::parseCommandLine(arguments, count));
    {
        // The block ends the daemon's lifetime before the type is checked again. The check after
        // it shows the type back at 0.
        Chassisd daemon;
        EXPECT_EQ(12, Hardware::getType());
        // The factory builds the handler while the type holds.
        EXPECT_EQ(Json(12), daemon.getHardwareHandler()->getDataModel().getProperty("hardware-id"));
    }
    EXPECT_EQ(0, Hardware::getType());

    // words is reassigned first and argv is then rebuilt from the new strings, because the old
    // pointers referred to the strings that were replaced.
    words = {"chassisd", "--hardware-type=-1"};
    argv = {&words[0][0], &words[1][0], nullptr};
    arguments = argv.data();
    count = 2;
    ASSERT_TRUE(Options::parseCommandLine(arguments, count));
    // -1 parses without error but leaves the type as s_hardwareTypeNotSet.
    EXPECT_EQ(Options::s_hardwareTypeNotSet, Options::getHardwareType());
}

} // namespace
