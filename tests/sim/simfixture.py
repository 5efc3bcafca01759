"""A private D-Bus bus with relay-sim owning org.bluez on it, for Python test clients.

    with SimBus(relay_sim, bus_conf) as bus:
        env = bus.env()          # os.environ with DBUS_SYSTEM_BUS_ADDRESS pointing at the sim
        bus.control("SetDeviceOption", "C4:7F:51:00:04:17", "livePeriodMs", ("i", 0))
"""
import ctypes
import os
import signal
import subprocess
import tempfile
import time


def _die_with_parent():
    """The bus and the sim end with the test process, even when it is killed."""
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


class SimBus:
    def __init__(self, relay_sim, bus_conf, scene_json=None, timeout=30.0):
        self.relay_sim = relay_sim
        self.bus_conf = bus_conf
        self.scene_json = scene_json
        self.timeout = timeout
        self.address = None
        self._bus = None
        self._sim = None
        self._scene = None
        self._log = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        self._bus = subprocess.Popen(
            ["dbus-daemon", "--config-file=" + self.bus_conf, "--nofork", "--print-address=1"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, text=True,
            preexec_fn=_die_with_parent)
        self.address = self._bus.stdout.readline().strip()
        if not self.address:
            self.stop()
            raise RuntimeError("dbus-daemon printed no address")
        args = [self.relay_sim, "--bus", self.address]
        if self.scene_json:
            self._scene = tempfile.NamedTemporaryFile("w", suffix=".json", delete=False)
            self._scene.write(self.scene_json)
            self._scene.close()
            args += ["--config", self._scene.name]
        self._log = tempfile.TemporaryFile("w+")
        self._sim = subprocess.Popen(args, stdout=self._log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                     preexec_fn=_die_with_parent)
        deadline = time.monotonic() + self.timeout
        while time.monotonic() < deadline:
            if "relay-sim ready" in self.log():
                return
            if self._sim.poll() is not None:
                break
            time.sleep(0.02)
        log = self.log()
        self.stop()
        raise RuntimeError("relay-sim did not get ready: " + log)

    def log(self):
        if not self._log:
            return ""
        self._log.seek(0)
        return self._log.read()

    def env(self):
        e = dict(os.environ)
        e["DBUS_SYSTEM_BUS_ADDRESS"] = self.address
        return e

    def control(self, method, *args):
        """Calls org.quenvale.Sim1.<method> through dbus-send; variants as (type, value) pairs."""
        cmd = ["dbus-send", "--bus=" + self.address, "--print-reply", "--dest=org.bluez",
               "/org/quenvale/sim", "org.quenvale.Sim1." + method]
        for a in args:
            if isinstance(a, tuple):
                kind, value = a
                value = str(value).lower() if isinstance(value, bool) else str(value)
                cmd.append("variant:%s:%s" % ({"i": "int32", "b": "boolean", "s": "string"}[kind], value))
            elif isinstance(a, bool):
                cmd.append("boolean:" + str(a).lower())
            else:
                cmd.append("string:" + str(a))
        return subprocess.run(cmd, capture_output=True, text=True, timeout=30, check=True).stdout

    def stop(self):
        for p in (self._sim, self._bus):
            if p and p.poll() is None:
                p.terminate()
                try:
                    p.wait(3)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait(3)
        if self._bus and self._bus.stdout:
            self._bus.stdout.close()
        self._sim = self._bus = None
        if self._scene:
            os.unlink(self._scene.name)
            self._scene = None
        if self._log:
            self._log.close()
            self._log = None
