"""bluetoothctl 5.66, unchanged, against the simulated bluetoothd (list, scan, devices, info, pair,
connect, and in its gatt menu list-attributes, select-attribute, notify on, write)."""
import os
import re
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from simfixture import SimBus  # noqa: E402

RELAY_SIM = os.environ["QUENVALE_RELAY_SIM"]
BUS_CONF = os.environ["QUENVALE_SIM_BUS_CONF"]
MOTOR = "C4:7F:51:00:04:17"
PLAIN = "C4:7F:51:00:09:32"
OTHER = "E2:10:9A:33:5B:01"
DATA_READ = "f97b0003-4d90-f191-5841-31a1c844f24f"
DATA_WRITE = "f97b0002-4d90-f191-5841-31a1c844f24f"
ANSI = re.compile(r"\x1b\[[0-9;]*[A-Za-z]|\x01|\x02")


class Ctl:
    """bluetoothctl on a pipe, always under `timeout` (it waits forever without an org.bluez)."""

    def __init__(self, env, limit=90):
        self.p = subprocess.Popen(["timeout", str(limit), "bluetoothctl"], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
        self.buf = ""
        self.mark = 0
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for chunk in iter(lambda: self.p.stdout.read1(4096), b""):
            with self.lock:
                self.buf += ANSI.sub("", chunk.decode("utf-8", "replace"))

    def send(self, line):
        self.p.stdin.write((line + "\n").encode())
        self.p.stdin.flush()

    def expect(self, pattern, timeout=30.0):
        """Waits for `pattern` in the output after the last match; returns the match."""
        rx = re.compile(pattern)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self.lock:
                m = rx.search(self.buf, self.mark)
                if m:
                    self.mark = m.end()
                    return m
            time.sleep(0.02)
        with self.lock:
            tail = self.buf[self.mark:][-3000:]
        raise AssertionError("bluetoothctl never printed %r; after the last match it printed:\n%s" % (pattern, tail))

    def close(self):
        try:
            self.send("quit")
            self.p.wait(5)
        except Exception:
            self.p.kill()
            self.p.wait(5)
        self.reader.join(5)
        self.p.stdin.close()
        self.p.stdout.close()


class BluetoothctlAgainstSim(unittest.TestCase):
    def setUp(self):
        self.bus = SimBus(RELAY_SIM, BUS_CONF)
        self.bus.start()
        self.ctl = Ctl(self.bus.env())
        self.ctl.expect(r"Agent registered")

    def tearDown(self):
        self.ctl.close()
        self.bus.stop()

    def scan(self, *addresses):
        self.ctl.send("scan on")
        self.ctl.expect(r"Discovery started")
        for a in addresses:
            self.ctl.expect(r"\[NEW\] Device %s" % re.escape(a))

    def test_list_scan_devices_info(self):
        ctl = self.ctl
        ctl.send("list")
        ctl.expect(r"Controller 5C:F3:70:A1:00:01 quenvale-sim \[default\]")
        self.scan(MOTOR)
        ctl.expect(r"\[CHG\] Device %s RSSI: -?\d+" % MOTOR)
        ctl.send("devices")
        ctl.expect(r"Device %s QV-Relay 0932" % PLAIN)
        ctl.send("scan off")
        ctl.expect(r"Discovery stopped")
        ctl.send("info " + OTHER)
        ctl.expect(r"Name: Fitness Band")
        ctl.expect(r"Paired: no")

    def test_pair_connect_and_gatt(self):
        ctl = self.ctl
        self.bus.control("SetDeviceOption", MOTOR, "livePeriodMs", ("i", 0))
        self.scan(MOTOR)
        ctl.send("scan off")
        ctl.expect(r"Discovery stopped")
        ctl.send("pair " + MOTOR)
        ctl.expect(r"Confirm passkey \d+")
        ctl.send("yes")
        ctl.expect(r"Pairing successful")
        ctl.send("connect " + MOTOR)
        ctl.expect(r"Connection successful")
        ctl.send("info " + MOTOR)
        ctl.expect(r"Paired: yes")
        ctl.expect(r"Connected: yes")
        ctl.expect(r"ServicesResolved: yes|Vendor specific")

        ctl.send("menu gatt")
        ctl.send("list-attributes " + MOTOR)
        for uuid in (DATA_WRITE, DATA_READ, "00002902-0000-1000-8000-00805f9b34fb",
                     "f97b0005-4d90-f191-5841-31a1c844f24f", "f97b0030-4d90-f191-5841-31a1c844f24f"):
            ctl.expect(re.escape(uuid))
        ctl.send("select-attribute " + DATA_READ)
        ctl.send("notify on")
        ctl.expect(r"Notify started")
        ctl.send("select-attribute " + DATA_WRITE)
        ctl.send('write "0x09"')
        ctl.expect(r"Attempting to write")
        ctl.send("select-attribute " + DATA_READ)
        # The relay's type-9 answer (versions 3.2 and 2.5) becomes the characteristic's value; it
        # may take a while to arrive on a busy machine, so ask again until it shows.
        deadline = time.monotonic() + 30
        while True:
            ctl.send("attribute-info")
            try:
                ctl.expect(r"Value:\s*\n?\s*09 03 02 02 05", timeout=1.0)
                break
            except AssertionError:
                if time.monotonic() > deadline:
                    raise
        ctl.send("back")
        ctl.send("disconnect " + MOTOR)
        ctl.expect(r"Successful disconnected")

    def test_pair_refused_by_the_user(self):
        ctl = self.ctl
        self.scan(PLAIN)
        ctl.send("pair " + PLAIN)
        ctl.expect(r"Confirm passkey \d+")
        ctl.send("no")
        ctl.expect(r"Failed to pair: org\.bluez\.Error\.AuthenticationRejected")

    def test_pair_by_authorization_then_already_paired(self):
        ctl = self.ctl
        self.bus.control("SetOption", "pairingMethod", ("s", "RequestAuthorization"))
        self.scan(PLAIN)
        ctl.send("pair " + PLAIN)
        ctl.expect(r"Accept pairing \(yes/no\)")
        ctl.send("yes")
        ctl.expect(r"Pairing successful")
        ctl.send("pair " + PLAIN)
        ctl.expect(r"Failed to pair: org\.bluez\.Error\.AlreadyExists")
        ctl.send("devices Paired")
        ctl.expect(r"Device %s QV-Relay 0932" % PLAIN)


if __name__ == "__main__":
    unittest.main()
