#!/usr/bin/python3
"""A desktop notification service for tests: owns
org.freedesktop.Notifications on the session bus and writes each Notify
call as one JSON line (app, summary, body) to the file given, answering
with a fresh id. Ends on SIGTERM.
Usage: notify_listener.py OUTPUT-FILE"""
import json
import signal
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"


class Notifications(dbus.service.Object):
    def __init__(self, bus, out):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.out = out
        self.next_id = 1

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        self.out.write(json.dumps({"app": str(app), "summary": str(summary),
                                   "body": str(body)}, ensure_ascii=False) + "\n")
        self.out.flush()
        self.next_id += 1
        return self.next_id - 1

    @dbus.service.method(NAME, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["body"]

    @dbus.service.method(NAME, in_signature="u", out_signature="")
    def CloseNotification(self, nid):
        pass

    @dbus.service.method(NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ["test-listener", "tests", "1", "1.2"]


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    out = open(sys.argv[1], "a", encoding="utf-8")
    Notifications(bus, out)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    # Taken last: whoever waits for the name finds the object in place.
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    loop.run()
    del name


if __name__ == "__main__":
    main()
