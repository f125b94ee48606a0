#!/usr/bin/python3
"""A stand-in for the desktop's RemoteDesktop portal (org.freedesktop.portal.Desktop) on a private bus.

It answers like the real portal: each request returns a request object whose Response signal carries the
outcome; Start plays the user's dialog unless SelectDevices brought a restore token it handed out before.
Every call is printed to stdout as one JSON line, so a test can check what was asked and in which order.
The first line is {"ready": true} once the service name is owned.
"""
import argparse
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

DESKTOP_PATH = "/org/freedesktop/portal/desktop"
REMOTE_DESKTOP = "org.freedesktop.portal.RemoteDesktop"
PROPERTIES = "org.freedesktop.DBus.Properties"
CONTROL = "org.quillpost.PortalStandIn"
GRANTS = {"accept": 0, "refuse": 1, "cancel": 2}


def plain(value):
    """D-Bus values as JSON values."""
    if isinstance(value, dict):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (int, dbus.Byte)):
        return int(value)
    return str(value)


def log(**event):
    print(json.dumps(event, ensure_ascii=False), flush=True)


def sender_part(sender):
    return sender[1:].replace(".", "_")


class Request(dbus.service.Object):
    @dbus.service.signal("org.freedesktop.portal.Request", signature="ua{sv}")
    def Response(self, response, results):
        pass

    @dbus.service.method("org.freedesktop.portal.Request")
    def Close(self):
        self.remove_from_connection()


class Session(dbus.service.Object):
    def __init__(self, bus, path):
        super().__init__(bus, path)
        self.path = path
        self.restored = False
        self.started = False

    @dbus.service.signal("org.freedesktop.portal.Session", signature="a{sv}")
    def Closed(self, details):
        pass

    @dbus.service.method("org.freedesktop.portal.Session")
    def Close(self):
        log(call="Session.Close", session=self.path)
        Portal.instance.sessions.pop(self.path, None)
        self.remove_from_connection()


class Portal(dbus.service.Object):
    instance = None

    def __init__(self, bus, options):
        super().__init__(bus, DESKTOP_PATH)
        Portal.instance = self
        self.bus = bus
        self.options = options
        self.sessions = {}
        self.issued_tokens = set()
        self.next_token = 1

    def answer(self, sender, token, code, results):
        """The request object, answered once the method call has returned (as the real portal does)."""
        path = "%s/request/%s/%s" % (DESKTOP_PATH, sender_part(sender), token)
        request = Request(self.bus, path)

        def respond():
            request.Response(dbus.UInt32(code), results)
            request.remove_from_connection()
            return False

        if code is not None:
            GLib.timeout_add(5, respond)
        return dbus.ObjectPath(path)

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        log(call="GetAll", interface=interface)
        if interface != REMOTE_DESKTOP:
            raise dbus.exceptions.DBusException("no such interface", name="org.freedesktop.DBus.Error.UnknownInterface")
        return {"AvailableDeviceTypes": dbus.UInt32(self.options.devices),
                "version": dbus.UInt32(self.options.version)}

    @dbus.service.method(REMOTE_DESKTOP, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        log(call="CreateSession", options=plain(options))
        path = "%s/session/%s/%s" % (DESKTOP_PATH, sender_part(sender), options["session_handle_token"])
        self.sessions[path] = Session(self.bus, path)
        return self.answer(sender, options["handle_token"], 0, {"session_handle": dbus.String(path)})

    @dbus.service.method(REMOTE_DESKTOP, in_signature="oa{sv}", out_signature="o", sender_keyword="sender")
    def SelectDevices(self, session, options, sender=None):
        log(call="SelectDevices", options=plain(options))
        token = options.get("restore_token")
        self.sessions[str(session)].restored = token is not None and str(token) in self.issued_tokens
        if token is not None:
            self.issued_tokens.discard(str(token))
        return self.answer(sender, options["handle_token"], 0, {})

    @dbus.service.method(REMOTE_DESKTOP, in_signature="osa{sv}", out_signature="o", sender_keyword="sender")
    def Start(self, session, parent_window, options, sender=None):
        state = self.sessions[str(session)]
        dialog = not state.restored
        log(call="Start", dialog=dialog)
        if dialog and self.options.grant == "hold":
            return self.answer(sender, options["handle_token"], None, {})
        code = 0 if not dialog else GRANTS[self.options.grant]
        results = {}
        if code == 0:
            state.started = True
            results["devices"] = dbus.UInt32(self.options.started_devices)
            token = "token-%d" % self.next_token
            self.next_token += 1
            self.issued_tokens.add(token)
            results["restore_token"] = dbus.String(token)
        return self.answer(sender, options["handle_token"], code, results)

    @dbus.service.method(REMOTE_DESKTOP, in_signature="oa{sv}iu")
    def NotifyKeyboardKeysym(self, session, options, keysym, state):
        started = str(session) in self.sessions and self.sessions[str(session)].started
        if self.options.fail_keys or not started:
            raise dbus.exceptions.DBusException("stand-in refuses keys", name="org.freedesktop.portal.Error.Failed")
        log(call="NotifyKeyboardKeysym", keysym=int(keysym), state=int(state))

    @dbus.service.method(CONTROL)
    def CloseSessions(self):
        """The desktop ends every session (the user stopped sharing)."""
        for session in list(self.sessions.values()):
            session.Closed({})
            session.remove_from_connection()
        self.sessions.clear()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", required=True)
    parser.add_argument("--grant", choices=["accept", "refuse", "cancel", "hold"], default="accept")
    parser.add_argument("--devices", type=int, default=7)
    parser.add_argument("--started-devices", type=int, default=1)
    parser.add_argument("--version", type=int, default=2)
    parser.add_argument("--fail-keys", action="store_true")
    options = parser.parse_args()

    DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(options.address)
    name = dbus.service.BusName("org.freedesktop.portal.Desktop", bus)
    Portal(bus, options)
    log(ready=True)
    loop = GLib.MainLoop()
    GLib.io_add_watch(sys.stdin, GLib.IO_HUP, lambda *args: loop.quit())
    loop.run()
    del name


if __name__ == "__main__":
    main()
