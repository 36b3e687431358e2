#!/usr/bin/python3
"""A stand-in cast daemon for the client tests: serves the interface of the given introspection
document on the system bus under the daemon's name and path.

Prints "ready" once it owns the name and one line "RequestCastStatus" per call of that method.
--fail N answers the first N calls with an error; --exit-after N quits once N calls have been
answered; --applications emits ActiveApplicationsChanged after the first successful answer.
Runs until SIGTERM."""

import argparse
import signal
import sys

from gi.repository import Gio, GLib

NAME = "com.streamunlimited.StreamCastDaemon1"
PATH = "/com/streamunlimited/StreamCastDaemon1"

APPLICATIONS = [
    {"app_id": "only-id"},
    {"display_name": "Radio", "app_id": "radio", "session_id": "s-1", "is_idle_screen": "false", "x": "y"},
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--xml", required=True)
    parser.add_argument("--fail", type=int, default=0)
    parser.add_argument("--exit-after", type=int, default=0)
    parser.add_argument("--applications", action="store_true")
    args = parser.parse_args()

    with open(args.xml, encoding="utf-8") as document:
        interface = Gio.DBusNodeInfo.new_for_xml(document.read()).interfaces[0]
    loop = GLib.MainLoop()
    calls = 0

    def method_call(connection, _sender, _path, _interface, method, _parameters, invocation):
        nonlocal calls
        if method != "RequestCastStatus":
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)
            return
        calls += 1
        print("RequestCastStatus", flush=True)
        if calls <= args.fail:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.Failed", "not ready yet")
        else:
            invocation.return_value(None)
            if args.applications and calls == args.fail + 1:
                connection.emit_signal(None, PATH, interface.name, "ActiveApplicationsChanged",
                                       GLib.Variant("(aa{ss})", (APPLICATIONS,)))
        if args.exit_after and calls >= args.exit_after:
            connection.flush_sync(None)
            loop.quit()

    def bus_acquired(connection, _name):
        connection.register_object(PATH, interface, method_call, None, None)

    def name_acquired(_connection, _name):
        print("ready", flush=True)

    def name_lost(_connection, _name):
        print("lost", flush=True)
        loop.quit()

    owner = Gio.bus_own_name(Gio.BusType.SYSTEM, NAME, Gio.BusNameOwnerFlags.NONE, bus_acquired, name_acquired,
                             name_lost)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    loop.run()
    Gio.bus_unown_name(owner)
    return 0


if __name__ == "__main__":
    sys.exit(main())
