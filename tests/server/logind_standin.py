#!/usr/bin/python3
# A login manager stand-in on a bus of its own, for the sleep and wake
# test: starts a bus daemon in the folder given, owns
# org.freedesktop.login1, grants inhibitors as pipes, and sends
# PrepareForSleep when told "sleep" or "wake" on standard input.  Given
# "late" as its third argument, it owns the name only when told "own",
# and says "client <name>" for each other client on the bus (those there
# already when it looked, and each that connects meanwhile).  Given "mute",
# it answers no Inhibit call until told "own", which has it let go of the
# name and own it again (a login manager that restarted); it never answers
# the calls it sat on, and says "pending <n>" when told "pending <what>":
# those for that lock whose callers are still on the bus.
# Told "clients <n>", it connects n short clients one after another, and
# says "clients gone" once the bus has told of each one's end.  Like the
# login manager, it sleeps once every delay inhibitor of sleep is released
# or its InhibitDelayMaxSec (the second argument, 5 s by default) has
# passed.  It says "bus <address>", "inhibit <who> <what> <mode>",
# "released <what>", "slept" (or "slept past the delay"), "woke" and "owned" on
# standard output; it ends, the bus daemon with it, when its input closes.
import os
import subprocess
import sys

from gi.repository import Gio, GLib

IFACE = "org.freedesktop.login1.Manager"
PATH = "/org/freedesktop/login1"
NODE = Gio.DBusNodeInfo.new_for_xml(
    '<node><interface name="%s"><method name="Inhibit">'
    '<arg type="s" direction="in"/><arg type="s" direction="in"/>'
    '<arg type="s" direction="in"/><arg type="s" direction="in"/>'
    '<arg type="h" direction="out"/></method>'
    '<signal name="PrepareForSleep"><arg type="b"/></signal>'
    "</interface></node>" % IFACE)
CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:path=%s/bus</listen><auth>EXTERNAL</auth>
<policy context="default"><allow user="*"/><allow own="*"/><allow send_destination="*"/>
<allow receive_sender="*"/></policy></busconfig>
"""


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def main():
    folder = sys.argv[1]
    delay = float(sys.argv[2]) if len(sys.argv) > 2 else 5.0
    mode = sys.argv[3] if len(sys.argv) > 3 else ""
    with open(os.path.join(folder, "bus.conf"), "w") as f:
        f.write(CONFIG % folder)
    daemon = subprocess.Popen(["dbus-daemon", "--nofork", "--print-address",
                               "--config-file=" + os.path.join(folder, "bus.conf")],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        serve(daemon.stdout.readline().strip(), delay, mode)
    finally:
        daemon.terminate()
        daemon.wait()


def serve(address, delay, mode):
    flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
             Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
    bus = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)
    loop = GLib.MainLoop()
    delaying = set()  # the read ends of the delay inhibitors of sleep
    going = {"timer": None}
    held = []  # the Inhibit calls sat on while mute
    muted = [mode == "mute"]
    seen = set()  # the clients said
    short = set()  # the short clients not yet gone

    def driver(method, args, reply):
        return bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             method, args, GLib.VariantType(reply), Gio.DBusCallFlags.NONE, -1,
                             None).unpack()[0]

    def slept(line):
        if going["timer"] is not None:
            GLib.source_remove(going["timer"])
            going["timer"] = None
            say(line)

    def past_delay():
        going["timer"] = None
        say("slept past the delay")
        return False

    def released(fd, _cond, what):
        os.close(fd)
        delaying.discard(fd)
        say("released " + what)
        if not delaying:
            slept("slept")
        return False

    def call(_conn, _sender, _path, _iface, method, args, invocation):
        if method != "Inhibit":
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)
            return
        what, who, _why, how = args.unpack()
        # Said before the reply goes: a test that has the reply has the line.
        say("inhibit %s %s %s" % (who.replace(" ", "_"), what, how))
        if muted[0]:
            held.append((invocation, what))
            return
        r, w = os.pipe()
        GLib.io_add_watch(r, GLib.IO_HUP | GLib.IO_ERR, released, what)
        if what == "sleep" and how == "delay":
            delaying.add(r)
        fds = Gio.UnixFDList.new_from_array([w])
        invocation.return_value_with_unix_fd_list(GLib.Variant("(h)", (0,)), fds)

    bus.register_object(PATH, NODE.interfaces[0], call, None, None)

    def own():
        bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "RequestName", GLib.Variant("(su)", ("org.freedesktop.login1", 4)),
                      None, Gio.DBusCallFlags.NONE, -1, None)

    def client(name):
        if mode == "late" and name.startswith(":") and name != bus.get_unique_name() and name not in seen:
            seen.add(name)
            say("client " + name)

    def owner_changed(_conn, _sender, _path, _iface, _signal, args):
        name, old, new = args.unpack()
        if not old and new:
            client(name)
        elif old and not new and name in short:
            short.discard(name)
            if not short:
                say("clients gone")

    bus.signal_subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                         "/org/freedesktop/DBus", None, Gio.DBusSignalFlags.NONE, owner_changed)
    if mode != "late":
        own()

    def clients(n):
        for _ in range(n):
            c = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)
            short.add(c.get_unique_name())
            c.close_sync(None)

    def pending(lock):
        return sum(driver("NameHasOwner", GLib.Variant("(s)", (i.get_sender(),)), "(b)")
                   for i, what in held if what == lock)

    def command(_fd, cond):
        line = sys.stdin.readline() if not cond & (GLib.IO_HUP | GLib.IO_ERR) else ""
        if not line:
            loop.quit()
            return False
        if line.strip() == "own":
            if muted[0]:
                muted[0] = False
                driver("ReleaseName", GLib.Variant("(s)", ("org.freedesktop.login1",)), "(u)")
            own()
            say("owned")
            return True
        if line.startswith("clients "):
            clients(int(line.split()[1]))
            return True
        if line.startswith("pending "):
            say("pending %d" % pending(line.split()[1]))
            return True
        asleep = line.strip() == "sleep"
        bus.emit_signal(None, PATH, IFACE, "PrepareForSleep", GLib.Variant("(b)", (asleep,)))
        bus.flush_sync(None)
        if not asleep:
            say("woke")
        elif not delaying:
            say("slept")
        else:
            going["timer"] = GLib.timeout_add(int(delay * 1000), past_delay)
        return True

    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR, command)
    say("bus " + address)
    if mode == "late":
        # A client that came before the subscription is there already; said
        # after the bus line, which a test waits for, passing what comes
        # before it.
        for name in driver("ListNames", None, "(as)"):
            client(name)
    loop.run()


main()
