// Serves com.sonavera.chassisd, com.sonavera.consumer (as the consumer Renderer),
// com.sonaveradsp.Chain and com.sonavera.MediaPlayer (as the context Sonavera) on the system bus,
// for the whole-program D-Bus tests: the interfaces as the bus shows them, and the system-bus
// policy. With --outside it also serves the interfaces defined for programs outside the system:
// the cast daemon's under its own name, and com.sonavera.Startup, com.sonavera.StreamcastdInfo
// and com.sonavera.TestService under their interface names at /com/sonavera/<Name>. Prints
// "acquired NAME" or "lost NAME" for each name, then "ready" when it owns all of them or
// "refused" when it does not, and runs until SIGTERM.
//
// Handlers: SetProperty accepts "volume" with a whole number (and publishes it), answers other
// keys from the status table; GrantResources publishes the owning state; PlaySystemSound and
// the media player's Play answer.

#include <sonaveracpp/DbusService.h>
#include <sonaveracpp/GObjectSignalConnection.h>
#include <sonaveracpp/dbus/chassisd/ChassisdStatusReply.h>
#include <sonaveracpp/dbus/chassisd/SonaveraChassisdDbus.h>
#include <sonaveracpp/dbus/chassisd/SonaveraConsumerDbus.h>
#include <sonaveracpp/dbus/google-cast/GoogleCastDaemonDbus.h>
#include <sonaveracpp/dbus/media-player/SonaveraMediaPlayerDbus.h>
#include <sonaveracpp/dbus/sonaveradsp/SonaveraDspChainDbus.h>
#include <sonaveracpp/dbus/startup/SonaveraStartupDbus.h>
#include <sonaveracpp/dbus/streamcastd-info/SonaveraStreamcastdInfoDbus.h>
#include <sonaveracpp/dbus/test-service/SonaveraTestServiceDbus.h>

#include <glib-unix.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Morvex::Tools;

namespace
{

// One entry per requested bus name. reported and owned hold the outcome of the first name callback
// only.
struct Service {
    std::unique_ptr<DbusService> service;
    std::string name;
    // Set on the first acquired or lost report. Later reports still print their line but change
    // neither owned nor the verdict.
    bool reported = false;
    bool owned = false;
};

// Filled by addService before any callback is set. Callbacks hold raw pointers to entries, so no
// entry may be added after main takes them.
std::vector<Service> s_services;

// Prints a line for every event, but prints ready or refused only once, when the last entry gets
// its first report. With four names, if chassisd is lost and the other three are acquired,
// "refused" follows the fourth report. A later loss after "ready" prints only "lost NAME".
void report(Service &entry, bool owned)
{
    std::printf("%s %s\n", owned ? "acquired" : "lost", entry.name.c_str());
    if (!entry.reported) {
        entry.reported = true;
        entry.owned = owned;
        bool allReported = true;
        bool allOwned = true;
        // The current entry is already marked, so the loop checks it too.
        for (const Service &s : s_services) {
            allReported = allReported && s.reported;
            allOwned = allOwned && s.owned;
        }
        if (allReported) {
            std::printf("%s\n", allOwned ? "ready" : "refused");
        }
    }
    // Flushing after each line lets a test reading a pipe see it at once, since stdout is fully
    // buffered when not a terminal.
    std::fflush(stdout);
}

void addService(const char *name, const char *path, GType skeletonType)
{
    Service entry;
    entry.name = name;
    entry.service = std::make_unique<DbusService>(G_BUS_TYPE_SYSTEM, name, path, skeletonType);
    // Service holds a unique_ptr and can only be moved, not copied.
    s_services.push_back(std::move(entry));
}

} // namespace

int main(int argc, char **argv)
{
    // Only an exact "--outside" as the first argument counts; any other arguments are ignored.
    const bool outside = argc > 1 && std::strcmp(argv[1], "--outside") == 0;
    // Declared in main because the bus-acquired lambdas capture them by reference. They must stay
    // alive until the loop ends.
    GObjectSignalConnection<gboolean(GDBusMethodInvocation *, const char *, const char *)> setProperty;
    GObjectSignalConnection<gboolean(GDBusMethodInvocation *)> grantResources;
    GObjectSignalConnection<gboolean(GDBusMethodInvocation *, int)> playSystemSound;
    GObjectSignalConnection<gboolean(GDBusMethodInvocation *)> play;

    // The order is fixed: main reaches these four entries by indices 0 to 3 below.
    addService("com.sonavera.chassisd", "/com/sonavera/chassisd", sonavera_chassisd_dbus_skeleton_get_type());
    addService("com.sonavera.consumer.Renderer", "/com/sonavera/consumer/Renderer",
               sonavera_consumer_dbus_skeleton_get_type());
    addService("com.sonaveradsp.Chain", "/com/sonaveradsp/Chain", sonavera_dsp_chain_dbus_skeleton_get_type());
    addService("com.sonavera.MediaPlayer.Sonavera", "/com/sonavera/media_player/Sonavera",
               sonavera_media_player_dbus_skeleton_get_type());
    // These extra entries get no handlers; they only take part in the name reports.
    if (outside) {
        addService("com.streamunlimited.StreamCastDaemon1", "/com/streamunlimited/StreamCastDaemon1",
                   google_cast_daemon_dbus_skeleton_get_type());
        addService("com.sonavera.Startup", "/com/sonavera/Startup", sonavera_startup_dbus_skeleton_get_type());
        addService("com.sonavera.StreamcastdInfo", "/com/sonavera/StreamcastdInfo",
                   sonavera_streamcastd_info_dbus_skeleton_get_type());
        addService("com.sonavera.TestService", "/com/sonavera/TestService",
                   sonavera_test_service_dbus_skeleton_get_type());
    }

    auto *chassisd = SONAVERA_CHASSISD_DBUS(s_services[0].service->getInterface());
    auto *consumer = SONAVERA_CONSUMER_DBUS(s_services[1].service->getInterface());
    auto *chain = SONAVERA_DSP_CHAIN_DBUS(s_services[2].service->getInterface());
    auto *mediaPlayer = SONAVERA_MEDIA_PLAYER_DBUS(s_services[3].service->getInterface());
    // Sets an initial volume of 25 before the main loop runs.
    sonavera_chassisd_dbus_set_volume(chassisd, 25);

    // Connects the handler only inside the bus-acquired callback. [&] reaches setProperty, which
    // lives as long as the loop runs.
    s_services[0].service->setBusAcquiredCallback([&] {
        setProperty.connect(
            chassisd, "handle-set-property",
            [chassisd](GDBusMethodInvocation *invocation, const char *name, const char *json) {
                gint64 value = 0;
                // The value must be a decimal integer in int32 range, whatever the key. "25"
                // passes, while "25.5", "true" or "3000000000" get the invalid-JSON error even for
                // an unknown key.
                if (!g_ascii_string_to_signed(json, 10, G_MININT32, G_MAXINT32, &value, nullptr)) {
                    ChassisdStatusReply::completeWithError(invocation, ChassisdStatusReply::errorForInvalidJson(name));
                } else if (std::string(name) == "volume") {
                    // The range check above makes this cast exact.
                    sonavera_chassisd_dbus_set_volume(chassisd, static_cast<int>(value));
                    ChassisdStatusReply::complete(invocation, ChassisdStatusReply::c_accepted, name);
                } else {
                    ChassisdStatusReply::complete(invocation, ChassisdStatusReply::c_unknownProperty, name);
                }
                // Returning TRUE tells the generated skeleton that the call was handled here.
                return TRUE;
            });
    });
    s_services[1].service->setBusAcquiredCallback([&] {
        grantResources.connect(consumer, "handle-grant-resources", [consumer](GDBusMethodInvocation *invocation) {
            // The property is set to (2, 0) before the reply goes out.
            sonavera_consumer_dbus_set_resource_request_state(consumer, g_variant_new("(uu)", 2u, 0u));
            sonavera_consumer_dbus_complete_grant_resources(consumer, invocation);
            return TRUE;
        });
    });
    s_services[2].service->setBusAcquiredCallback([&] {
        // The sound number is ignored; the call is only answered.
        playSystemSound.connect(chain, "handle-play-system-sound", [chain](GDBusMethodInvocation *invocation, int) {
            sonavera_dsp_chain_dbus_complete_play_system_sound(chain, invocation);
            return TRUE;
        });
    });
    s_services[3].service->setBusAcquiredCallback([&] {
        play.connect(mediaPlayer, "handle-play", [mediaPlayer](GDBusMethodInvocation *invocation) {
            sonavera_media_player_dbus_complete_play(mediaPlayer, invocation);
            return TRUE;
        });
    });
    // Pointers to entries are stable from here on, because the vector no longer grows.
    for (Service &entry : s_services) {
        Service *e = &entry;
        entry.service->setNameAcquiredCallback([e] { report(*e, true); });
        entry.service->setNameLostCallback([e] { report(*e, false); });
    }

    GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
    // A captureless lambda converts to a GSourceFunc. Returning G_SOURCE_REMOVE drops the signal
    // source after its first signal.
    auto quit = [](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop *>(data));
        return G_SOURCE_REMOVE;
    };
    g_unix_signal_add(SIGTERM, quit, loop);
    g_unix_signal_add(SIGINT, quit, loop);
    g_main_loop_run(loop);
    // Destroys every DbusService before the loop is unreferenced.
    s_services.clear();
    g_main_loop_unref(loop);
    return 0;
}
