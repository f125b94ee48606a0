"""A stand-in for a desktop's system tray: the StatusNotifierWatcher on the session bus, with a host
registered, as a panel provides it. Items register with it; the tests then read an item's state and use
its menu over com.canonical.dbusmenu, as the panel would.

Prints "ready" once the watcher's name is taken, then answers one JSON line per command line on stdin:
  items            the registered items (bus name + object path)
  item             the first item's tooltip title, status and the colour of its icon's state dot
  menu             the labels of the first item's menu
  click LABEL      clicks that menu entry
  gone             waits until the first item's bus name has left the bus
"""
import json
import sys
import time

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
PROPERTIES = "org.freedesktop.DBus.Properties"
# Written out because Qt reads the watcher's properties through introspection, which dbus-python's own
# description leaves them out of.
INTROSPECTION = """<!DOCTYPE node PUBLIC "-//freedesktop//DTD D-BUS Object Introspection 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd">
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
  <interface name="org.freedesktop.DBus.Properties">
    <method name="Get"><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="v" direction="out"/></method>
    <method name="GetAll"><arg type="s" direction="in"/><arg type="a{sv}" direction="out"/></method>
  </interface>
  <interface name="org.freedesktop.DBus.Introspectable">
    <method name="Introspect"><arg type="s" direction="out"/></method>
  </interface>
</node>
"""


class Watcher(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.items = []

    @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        # The item names its bus name, or its object path on the caller's connection.
        name, path = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
        self.items.append({"service": str(name), "path": str(path)})
        self.StatusNotifierItemRegistered(f"{name}{path}")

    @dbus.service.method(WATCHER, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, item):
        pass

    def _properties(self):
        return {"RegisteredStatusNotifierItems": dbus.Array([f"{i['service']}{i['path']}" for i in self.items],
                                                            signature="s"),
                "IsStatusNotifierHostRegistered": dbus.Boolean(True),
                "ProtocolVersion": dbus.Int32(0)}

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self._properties()[name]

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self._properties()

    @dbus.service.method("org.freedesktop.DBus.Introspectable", in_signature="", out_signature="s")
    def Introspect(self):
        return INTROSPECTION


def dot_colour(pixmaps):
    """The colour at the state dot of the largest picture (ARGB32, network byte order)."""
    width, height, data = max(pixmaps, key=lambda p: int(p[0]))
    width, height = int(width), int(height)
    x = y = int(184 * width / 256)
    offset = (y * width + x) * 4
    a, r, g, b = (int(v) for v in data[offset:offset + 4])
    return f"#{r:02x}{g:02x}{b:02x}" if a else "transparent"


def labels_of(layout):
    _, _, children = layout
    return [(int(child[0]), str(child[1].get("label", ""))) for child in children]


def answer(bus, watcher, line):
    command, _, argument = line.partition(" ")
    if command == "items":
        return watcher.items
    if not watcher.items:
        raise RuntimeError("no item registered")
    first = watcher.items[0]
    if command == "gone":
        deadline = time.monotonic() + 30
        while bus.name_has_owner(first["service"]):
            if time.monotonic() > deadline:
                raise RuntimeError(f"{first['service']} is still on the bus")
            time.sleep(0.1)
        return "gone"
    item = bus.get_object(first["service"], first["path"])
    properties = dbus.Interface(item, PROPERTIES)
    if command == "item":
        tooltip = properties.Get(ITEM, "ToolTip")
        return {"title": str(tooltip[2]), "status": str(properties.Get(ITEM, "Status")),
                "dot": dot_colour(properties.Get(ITEM, "IconPixmap"))}
    menu = dbus.Interface(bus.get_object(first["service"], str(properties.Get(ITEM, "Menu"))), MENU)
    _, layout = menu.GetLayout(0, 1, dbus.Array([], signature="s"))
    entries = labels_of(layout)
    if command == "menu":
        return [label for _, label in entries]
    if command == "click":
        ids = [id for id, label in entries if label.replace("&", "") == argument]
        if not ids:
            raise RuntimeError(f"no menu entry {argument!r} among {entries}")
        menu.Event(ids[0], "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(int(time.time())))
        return "clicked"
    raise RuntimeError(f"unknown command {line!r}")


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    watcher = Watcher(bus)
    name = dbus.service.BusName(WATCHER, bus, do_not_queue=True)
    loop = GLib.MainLoop()

    def on_line(channel, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        try:
            reply = {"ok": True, "value": answer(bus, watcher, line.strip())}
        except Exception as error:
            reply = {"ok": False, "error": str(error)}
        print(json.dumps(reply, ensure_ascii=False), flush=True)
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_line)
    print("ready", flush=True)
    loop.run()
    del name


if __name__ == "__main__":
    main()
