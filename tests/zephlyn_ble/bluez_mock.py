#!/usr/bin/python3
# Runs a test program against a stand-in BlueZ on a private bus: a dbus-daemon of its own, python3-
# dbusmock's bluez5 template with one adapter and two devices (a Switch 2 Pro controller with the
# three GATT characteristics, and a speaker), and a private session bus without BlueZ; then the
# program with DBUS_SYSTEM_BUS_ADDRESS naming the first and KELO_TEST_EMPTY_BUS the second.
#
#   bluez_mock.py PROGRAM [ARGS...]     exits with the program's exit code
import os
import shutil
import subprocess
import sys
import tempfile
import xml.sax.saxutils

import dbus
import dbusmock

ADAPTER = "/org/bluez/hci0"
PAD = "98:B6:E9:00:00:01"
PAD_PATH = ADAPTER + "/dev_98_B6_E9_00_00_01"
SERVICE = PAD_PATH + "/service0010"
INPUT = "ab7de9be-89fe-49ad-828f-118f09df7fd2"
COMMAND = "649d4ac9-8eb7-4e6c-af44-1ea54fe5f005"
RESPONSE = "c765a961-d9d8-4d36-a20a-5315b111836a"
CHAR = "org.bluez.GattCharacteristic1"
MOCK = "org.freedesktop.DBus.Mock"

# An input report holding A (button word 0x00000008), both sticks centred.
REPORT = [0, 0, 0, 0, 0x08, 0, 0, 0, 0, 0, 0x00, 0x08, 0x80, 0x00, 0x08, 0x80]

# Emits a Value change of the characteristic at PATH with the bytes BYTES (Python expressions).
EMIT = ("objects[{path!r}].EmitSignal('org.freedesktop.DBus.Properties', 'PropertiesChanged', 'sa{{sv}}as', "
        "['" + CHAR + "', {{'Value': dbus.Array([dbus.Byte(b) for b in {bytes}], signature='y')}}, []])")


def characteristic(root, name, uuid, methods):
    path = SERVICE + "/" + name
    root.AddObject(path, CHAR, {"UUID": dbus.String(uuid), "Service": dbus.ObjectPath(SERVICE),
                                "Value": dbus.Array([], signature="y"), "Flags": dbus.Array([], signature="s")},
                   methods, dbus_interface=MOCK)
    return path


# A private bus of the kind ("session" or "system") that listens in the scratch folder: dbusmock's own
# configuration puts the bus's socket in /tmp.
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>{kind}</type>
  <keep_umask/>
  <listen>unix:tmpdir={folder}</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def start_bus(kind):
    conf = os.path.join(tempfile.tempdir, kind + ".conf")
    with open(conf, "w", encoding="utf-8") as f:
        f.write(BUS_CONFIG.format(kind=kind, folder=xml.sax.saxutils.escape(tempfile.tempdir)))
    pid, address = dbusmock.DBusTestCase.start_dbus(conf=conf)
    os.environ["DBUS_" + kind.upper() + "_BUS_ADDRESS"] = address
    return pid


def main():
    # dbusmock keeps the buses' configuration in a temporary folder of its own that it never removes:
    # made here inside one of ours, which goes at the end, with the buses' sockets.
    scratch = tempfile.mkdtemp(prefix="kelo-bluez-mock-")
    tempfile.tempdir = scratch
    try:
        return run()
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def run():
    # Both buses are private ones, so nothing here starts or reaches a bus of the machine.
    session_bus = start_bus("session")
    system_bus = start_bus("system")
    server, root = dbusmock.DBusTestCase.spawn_server_template("bluez5", {}, subprocess.DEVNULL)
    try:
        bus = dbusmock.DBusTestCase.get_dbus(system_bus=True)
        root.AddAdapter("hci0", "zephlyn-test", dbus_interface="org.bluez.Mock")
        root.AddDevice("hci0", PAD, "Pro Controller 2", dbus_interface="org.bluez.Mock")
        root.AddDevice("hci0", "00:11:22:33:44:55", "Speaker", dbus_interface="org.bluez.Mock")
        pad = bus.get_object("org.bluez", PAD_PATH)
        pad.UpdateProperties("org.bluez.Device1", {
            "RSSI": dbus.Int16(-62),
            "UUIDs": dbus.Array(["0000180f-0000-1000-8000-00805f9b34fb"], signature="s"),
            # The stand-in's Connect changes neither; a pad that connects has both.
            "Connected": dbus.Boolean(True),
            "ServicesResolved": dbus.Boolean(True),
        }, dbus_interface=MOCK)
        pad.Set("org.bluez.Device1", "ManufacturerData", dbus.Dictionary(
            {dbus.UInt16(0x0553): dbus.Array([0x01, 0x00, 0x03, 0x7E, 0x05, 0x69, 0x20], signature="y", variant_level=1)},
            signature="qv", variant_level=1), dbus_interface="org.freedesktop.DBus.Properties")
        root.AddObject(SERVICE, "org.bluez.GattService1", {"UUID": dbus.String("ab7de9be-0000-0000-0000-000000000000"),
                                                           "Primary": dbus.Boolean(True)}, [], dbus_interface=MOCK)
        response = SERVICE + "/char0003"
        characteristic(root, "char0001", INPUT, [
            ("StartNotify", "", "", EMIT.format(path=SERVICE + "/char0001", bytes=REPORT)),
            ("StopNotify", "", "", "")])
        # The player-LED command is answered on the response characteristic with its own first byte.
        characteristic(root, "char0002", COMMAND, [
            ("WriteValue", "aya{sv}", "",
             "if args[0][0] == 0x09: " + EMIT.format(path=response, bytes="[0x09, 0x91, 0x01, 0x07]"))])
        characteristic(root, "char0003", RESPONSE, [("StartNotify", "", "", ""), ("StopNotify", "", "", "")])
        # The private session bus: nobody owns org.bluez there.
        env = dict(os.environ, KELO_TEST_EMPTY_BUS=os.environ["DBUS_SESSION_BUS_ADDRESS"])
        code = subprocess.call(sys.argv[1:], env=env)
    finally:
        server.terminate()
        server.wait()
        dbusmock.DBusTestCase.stop_dbus(system_bus)
        dbusmock.DBusTestCase.stop_dbus(session_bus)
    return code


if __name__ == "__main__":
    sys.exit(main())
