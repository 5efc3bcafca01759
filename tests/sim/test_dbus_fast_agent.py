"""bleak's own D-Bus library (dbus_fast) as a pairing agent of the simulated bluetoothd.

dbus_fast reads the header flags of every message it receives and knows only the single flags:
a request carrying NO_AUTO_START as well used to kill its bus reader. bluetoothd's agent
requests carry no flags, and Cancel only NO_REPLY_EXPECTED.
"""
import asyncio
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from simfixture import SimBus  # noqa: E402

from dbus_fast import Message, MessageFlag, MessageType  # noqa: E402
from dbus_fast.aio import MessageBus  # noqa: E402
from dbus_fast.service import ServiceInterface, method  # noqa: E402

RELAY_SIM = os.environ["QUENVALE_RELAY_SIM"]
BUS_CONF = os.environ["QUENVALE_SIM_BUS_CONF"]
PLAIN = "C4:7F:51:00:09:32"
DEVICE = "/org/bluez/hci0/dev_" + PLAIN.replace(":", "_")
AGENT = "/test/agent"
SCENE = '{"pairingMethod": "RequestConfirmation", "agentTimeoutMs": 60000}'


class Agent(ServiceInterface):
    """Holds the confirmation unanswered until told to, so that the pairing can be cancelled."""

    def __init__(self):
        super().__init__("org.bluez.Agent1")
        self.confirmation = asyncio.Event()
        self.cancelled = asyncio.Event()
        self.answer = asyncio.Event()

    @method()
    async def RequestConfirmation(self, device: "o", passkey: "u"):  # noqa: F821
        self.confirmation.set()
        await self.answer.wait()

    @method()
    def Cancel(self):
        self.cancelled.set()

    @method()
    def Release(self):
        pass


def call(path, interface, member, signature="", body=None):
    return Message(destination="org.bluez", path=path, interface=interface, member=member,
                   signature=signature, body=body or [])


async def wait_for_device(bus, path, timeout=20.0):
    deadline = asyncio.get_running_loop().time() + timeout
    while asyncio.get_running_loop().time() < deadline:
        reply = await bus.call(call("/", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects"))
        if path in reply.body[0]:
            return True
        await asyncio.sleep(0.05)
    return False


class DbusFastAgentAgainstSim(unittest.TestCase):
    def test_cancel_pairing_reaches_the_agent_and_ends_pair(self):
        with SimBus(RELAY_SIM, BUS_CONF, SCENE) as sim:
            asyncio.run(asyncio.wait_for(self.cancel_pairing(sim.address), 60))

    async def cancel_pairing(self, address):
        bus = await MessageBus(bus_address=address).connect()
        flags = {}

        def record(msg):
            if msg.message_type == MessageType.METHOD_CALL and msg.path == AGENT:
                flags[msg.member] = msg.flags
            return None  # the exported agent answers

        bus.add_message_handler(record)
        agent = Agent()
        bus.export(AGENT, agent)
        reply = await bus.call(call("/org/bluez", "org.bluez.AgentManager1", "RegisterAgent", "os",
                                    [AGENT, "DisplayYesNo"]))
        self.assertEqual(reply.message_type, MessageType.METHOD_RETURN, reply.body)
        reply = await bus.call(call("/org/bluez/hci0", "org.bluez.Adapter1", "StartDiscovery"))
        self.assertEqual(reply.message_type, MessageType.METHOD_RETURN, reply.body)
        self.assertTrue(await wait_for_device(bus, DEVICE))

        pairing = asyncio.ensure_future(bus.call(call(DEVICE, "org.bluez.Device1", "Pair")))
        await asyncio.wait_for(agent.confirmation.wait(), 20)
        reply = await bus.call(call(DEVICE, "org.bluez.Device1", "CancelPairing"))
        self.assertEqual(reply.message_type, MessageType.METHOD_RETURN, reply.body)

        paired = await asyncio.wait_for(pairing, 20)
        self.assertEqual(paired.message_type, MessageType.ERROR)
        self.assertEqual(paired.error_name, "org.bluez.Error.AuthenticationCanceled")
        await asyncio.wait_for(agent.cancelled.wait(), 20)
        self.assertEqual(flags.get("RequestConfirmation"), MessageFlag.NONE)
        self.assertEqual(flags.get("Cancel"), MessageFlag.NO_REPLY_EXPECTED)

        # The reader survived: the connection still carries calls.
        self.assertTrue(bus.connected)
        reply = await bus.call(call("/org/bluez/hci0", "org.freedesktop.DBus.Properties", "Get", "ss",
                                    ["org.bluez.Adapter1", "Powered"]))
        self.assertEqual(reply.message_type, MessageType.METHOD_RETURN, reply.body)
        agent.answer.set()  # the late answer to a cancelled request is ignored
        await asyncio.sleep(0.1)
        bus.disconnect()


if __name__ == "__main__":
    unittest.main()
