// Stand-in of a playback program for tests of the audio-resource arbitration: serves the consumer
// interface under "com.sonavera.consumer.<CONSUMER>" on the system bus through ConsumerService, and
// is driven line by line.
//
//   consumer-stub CONSUMER [--release-on-revoke]
//
//   CONSUMER             the consumer's name: Renderer, GoogleCast, Bluetooth, SpotifySingleRoom
//   --release-on-revoke  publish released as soon as the daemon revokes, as a player that stops
//
// Commands, one per line on standard input (the end of input ends the program):
//   request | release | keep | abandon SECONDS | quit
// Lines on standard output:
//   ready                  the bus name is owned
//   granted | revoked | denied | changed OWNER    what the daemon called
//   done COMMAND           a command was carried out

#include <sonaveracpp/ConsumerService.h>
#include <sonaveracpp/EnumStrings.h>

#include <glib-unix.h>
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

using namespace Morvex;
using HW::getStringFromValue;
using HW::getValueFromString;

namespace
{

GMainLoop *s_loop = nullptr;
HW::ConsumerService *s_service = nullptr;

void say(const std::string &line)
{
    std::cout << line << std::endl;
}

void runCommand(const std::string &line)
{
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "request") {
        s_service->requestResources();
    } else if (command == "release") {
        s_service->releaseResources();
    } else if (command == "keep") {
        s_service->keepResources();
    } else if (command == "abandon") {
        unsigned delay = 0;
        words >> delay;
        s_service->abandonResources(delay);
    } else if (command == "quit") {
        g_main_loop_quit(s_loop);
    } else if (command.empty()) {
        return;
    } else {
        say("unknown " + command);
        return;
    }
    say("done " + line);
}

gboolean onInput(GIOChannel *channel, GIOCondition, gpointer)
{
    gchar *text = nullptr;
    gsize length = 0;
    const GIOStatus status = g_io_channel_read_line(channel, &text, &length, nullptr, nullptr);
    if (status == G_IO_STATUS_NORMAL && text) {
        std::string line(text, length);
        g_free(text);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.pop_back();
        }
        runCommand(line);
        return G_SOURCE_CONTINUE;
    }
    g_free(text);
    if (status == G_IO_STATUS_AGAIN) {
        return G_SOURCE_CONTINUE;
    }
    g_main_loop_quit(s_loop);
    return G_SOURCE_REMOVE;
}

gboolean waitForName(gpointer)
{
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    if (!bus) {
        return G_SOURCE_CONTINUE;
    }
    const std::string name = "com.sonavera.consumer." + std::string(getStringFromValue(s_service->getConsumer()));
    GVariant *reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
        g_variant_new("(s)", name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    g_object_unref(bus);
    if (!reply) {
        return G_SOURCE_CONTINUE;
    }
    g_variant_unref(reply);
    say("ready");
    return G_SOURCE_REMOVE;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::cerr << "usage: consumer-stub CONSUMER [--release-on-revoke]" << std::endl;
        return 2;
    }
    const bool releaseOnRevoke = argc > 2 && std::strcmp(argv[2], "--release-on-revoke") == 0;
    HW::Resource::Consumer consumer;
    try {
        consumer = getValueFromString<HW::Resource::Consumer>(argv[1]);
    } catch (const std::exception &e) {
        std::cerr << e.what() << std::endl;
        return 2;
    }

    s_loop = g_main_loop_new(nullptr, FALSE);
    auto service = std::make_unique<HW::ConsumerService>(consumer);
    s_service = service.get();
    Tools::Connection granted = service->granted.connect([] { say("granted"); });
    Tools::Connection revoked = service->revoked.connect([releaseOnRevoke] {
        say("revoked");
        if (releaseOnRevoke) {
            s_service->releaseResources();
        }
    });
    Tools::Connection denied = service->denied.connect([] { say("denied"); });
    Tools::Connection changed = service->consumerChanged.connect(
        [](HW::Resource::Consumer owner) { say("changed " + std::string(getStringFromValue(owner))); });

    g_timeout_add(20, &waitForName, nullptr);
    GIOChannel *input = g_io_channel_unix_new(0);
    g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), &onInput, nullptr);
    g_unix_signal_add(
        SIGTERM,
        [](gpointer) -> gboolean {
            g_main_loop_quit(s_loop);
            return G_SOURCE_REMOVE;
        },
        nullptr);

    g_main_loop_run(s_loop);
    g_io_channel_unref(input);
    service.reset();
    g_main_loop_unref(s_loop);
    return 0;
}
