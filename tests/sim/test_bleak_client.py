"""bleak, unchanged, against the simulated bluetoothd: scan, connect, notify, command, answer."""
import asyncio
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from simfixture import SimBus  # noqa: E402

RELAY_SIM = os.environ["QUENVALE_RELAY_SIM"]
BUS_CONF = os.environ["QUENVALE_SIM_BUS_CONF"]
DATA_READ = "f97b0003-4d90-f191-5841-31a1c844f24f"
DATA_WRITE = "f97b0002-4d90-f191-5841-31a1c844f24f"
DATA_SERVICE = "f97b0001-4d90-f191-5841-31a1c844f24f"
PLAIN = "C4:7F:51:00:09:32"
OTHER = "E2:10:9A:33:5B:01"


async def scan_until(wanted, timeout=30.0, linger=0.0, **kwargs):
    """Scans until every address in `wanted` has been seen (at most `timeout` s), then `linger` s more."""
    from bleak import BleakScanner

    seen = {}
    done = asyncio.Event()

    def on_found(device, _advertisement):
        seen[device.address] = device
        if wanted <= seen.keys():
            done.set()

    async with BleakScanner(detection_callback=on_found, **kwargs):
        try:
            await asyncio.wait_for(done.wait(), timeout)
        except asyncio.TimeoutError:
            pass
        await asyncio.sleep(linger)
    return seen


class BleakAgainstSim(unittest.TestCase):
    def setUp(self):
        self.bus = SimBus(RELAY_SIM, BUS_CONF)
        self.bus.start()
        os.environ["DBUS_SYSTEM_BUS_ADDRESS"] = self.bus.address

    def tearDown(self):
        self.bus.stop()

    def run_async(self, coro, timeout=120):
        try:
            return asyncio.run(asyncio.wait_for(coro, timeout))
        except BaseException:
            print("relay-sim said:\n" + self.bus.log(), file=sys.stderr)
            raise

    def test_scan_connect_notify_and_command_answer(self):
        from bleak import BleakClient

        async def scenario():
            found = await scan_until({PLAIN, OTHER})
            self.assertIn(PLAIN, found)
            self.assertIn(OTHER, found)
            self.assertEqual(found[PLAIN].name, "QV-Relay 0932")
            async with BleakClient(found[PLAIN], timeout=30.0) as client:
                self.assertTrue(client.is_connected)
                uuids = {s.uuid for s in client.services}
                self.assertIn(DATA_SERVICE, uuids)
                answer = asyncio.get_running_loop().create_future()
                seen = []

                def on_value(_, data):
                    seen.append(bytes(data))
                    if data and data[0] == 2 and not answer.done():
                        answer.set_result(bytes(data))

                await client.start_notify(DATA_READ, on_value)
                await client.write_gatt_char(DATA_WRITE, b"\x02", response=False)
                params = await asyncio.wait_for(answer, 30)
                self.assertEqual(len(params), 17)
                self.assertEqual(int.from_bytes(params[1:3], "little"), 230)  # RMS parameter
                await client.stop_notify(DATA_READ)
            return seen

        seen = self.run_async(scenario())
        self.assertTrue(any(v[0] == 2 for v in seen))

    def test_scan_with_service_filter_skips_other_devices(self):
        async def scenario():
            # The other device would show up well within the second after the relay does.
            return await scan_until({PLAIN}, linger=1.0, service_uuids=[DATA_SERVICE])

        addresses = set(self.run_async(scenario()))
        self.assertIn(PLAIN, addresses)
        self.assertNotIn(OTHER, addresses)


if __name__ == "__main__":
    unittest.main()
