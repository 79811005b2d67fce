#!/usr/bin/python3
"""A stand-in for the desktop's screen saver on a scenario's session bus.

It takes org.freedesktop.ScreenSaver, answers Inhibit with a new cookie and UnInhibit, and
prints one line for each call ("Inhibit COOKIE APPLICATION: REASON", "UnInhibit COOKIE").
Lines on its standard input, "active" or "inactive", have it say ActiveChanged as a screen
saver that comes on or goes off does.
"""

import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = "org.freedesktop.ScreenSaver"
PATH = "/org/freedesktop/ScreenSaver"


class ScreenSaver(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        self.cookies = 0
        self.active = False

    @dbus.service.method(NAME, in_signature="ss", out_signature="u")
    def Inhibit(self, application, reason):
        self.cookies += 1
        print(f"Inhibit {self.cookies} {application}: {reason}", flush=True)
        return self.cookies

    @dbus.service.method(NAME, in_signature="u")
    def UnInhibit(self, cookie):
        print(f"UnInhibit {cookie}", flush=True)

    @dbus.service.method(NAME, out_signature="b")
    def GetActive(self):
        return self.active

    @dbus.service.signal(NAME, signature="b")
    def ActiveChanged(self, active):
        pass


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    saver = ScreenSaver(bus)
    name = dbus.service.BusName(NAME, bus)
    loop = GLib.MainLoop()

    def command(source, _condition):
        line = source.readline()
        if not line:
            loop.quit()
            return False
        saver.active = line.strip() == "active"
        saver.ActiveChanged(saver.active)
        print(f"said {line.strip()}", flush=True)
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, command)
    print("ready", flush=True)
    loop.run()
    del name


if __name__ == "__main__":
    main()
