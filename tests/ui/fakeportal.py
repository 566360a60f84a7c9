#!/usr/bin/python3
"""A desktop portal with a file chooser only, on the session bus, for the folder picker's test.

It answers every OpenFile with the folder given on the command line, as a desktop's chooser does when
the player picks that folder, and writes each call's title and options (one line each) to the log
file given. Qt subscribes to the request's Response signal only after OpenFile has returned, so the
answer is sent again every 100 ms until the caller's connection goes. Writes the ready file once the
portal's name is owned.

    fakeportal.py --answer FOLDER --log FILE --ready FILE
"""

import argparse
import sys

from gi.repository import Gio, GLib

NODE = """
<node>
  <interface name="org.freedesktop.portal.FileChooser">
    <method name="OpenFile">
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="s" name="title" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""

PORTAL_PATH = "/org/freedesktop/portal/desktop"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--answer", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--ready", required=True)
    args = parser.parse_args()

    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    info = Gio.DBusNodeInfo.new_for_xml(NODE).interfaces[0]
    requests = [0]

    def method_call(connection, sender, path, interface, method, parameters, invocation):
        parent, title, options = parameters.unpack()
        with open(args.log, "a", encoding="utf-8") as log:
            log.write("OpenFile title=%r directory=%r\n" % (title, options.get("directory")))
        requests[0] += 1
        token = options.get("handle_token", "t%d" % requests[0])
        handle = "/org/freedesktop/portal/desktop/request/%s/%s" % (
            sender.lstrip(":").replace(".", "_"), token)
        invocation.return_value(GLib.Variant("(o)", (handle,)))
        uri = Gio.File.new_for_path(args.answer).get_uri()
        answer = GLib.Variant("(ua{sv})", (0, {"uris": GLib.Variant("as", [uri])}))

        def respond():
            connection.emit_signal(sender, handle, "org.freedesktop.portal.Request", "Response", answer)
            return True

        GLib.timeout_add(100, respond)

    def get_property(connection, sender, path, interface, name):
        return GLib.Variant("u", 3) if name == "version" else None

    bus.register_object(PORTAL_PATH, info, method_call, get_property, None)

    def acquired(connection, name):
        with open(args.ready, "w", encoding="utf-8") as ready:
            ready.write("ready\n")

    def lost(connection, name):
        print("fakeportal: could not own " + name, file=sys.stderr)
        loop.quit()

    Gio.bus_own_name_on_connection(bus, "org.freedesktop.portal.Desktop", Gio.BusNameOwnerFlags.NONE,
                                   acquired, lost)
    loop.run()


if __name__ == "__main__":
    main()
