/*
 * Checks the conversions between BlueZ's names and the platform layer's values: addresses, device
 * identifiers, watcher queries, and D-Bus errors turned into pairing and GATT statuses. A slot
 * ending in _data fills a table, and QtTest then runs the slot of the same name once per row,
 * which fetches the columns by name. The tests start no bus and share no state, so rows can be
 * added or reordered freely. The status tests put the D-Bus error name through bluezError first,
 * so they cover that classification and the mapping behind it together.
 */
#include "platform/bluez/BluezErrors.h"
#include "platform/bluez/BluezIds.h"

#include <QtTest>

using namespace Quenvale::Platform;
using namespace Quenvale::Platform::Bluez;

class TestBluezIds : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The canonical column is separate from the input because parsing takes either case while
    // addressText writes upper case: "0a:1b:2c:3d:4e:5f" becomes 0x0A1B2C3D4E5F and comes back as
    // "0A:1B:2C:3D:4E:5F".
    void addressRoundTrip_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<quint64>("value");
        QTest::addColumn<QString>("canonical");
        QTest::newRow("upper") << "AA:BB:CC:DD:EE:FF" << quint64(0xAABBCCDDEEFF) << "AA:BB:CC:DD:EE:FF";
        QTest::newRow("lower") << "0a:1b:2c:3d:4e:5f" << quint64(0x0A1B2C3D4E5F) << "0A:1B:2C:3D:4E:5F";
        // The number 0x12345678 has only eight hex digits, so addressText must pad to twelve or
        // the two leading "00" groups would be lost.
        QTest::newRow("top byte zero") << "00:00:12:34:56:78" << quint64(0x12345678) << "00:00:12:34:56:78";
    }
    void addressRoundTrip()
    {
        QFETCH(QString, text);
        QFETCH(quint64, value);
        QFETCH(QString, canonical);
        // Comparing with an optional makes a failed parse a failed comparison, with no dereference
        // of an empty result.
        QCOMPARE(parseAddress(text), std::optional<quint64>(value));
        QCOMPARE(addressText(value), canonical);
    }

    // The malformed rows break one thing apiece, so a failure points at the check that is missing:
    // the number of groups, the separator or the digits.
    void addressRejectsNonsense_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << "";
        QTest::newRow("short") << "AA:BB:CC:DD:EE";
        QTest::newRow("dashes") << "AA-BB-CC-DD-EE-FF";
        QTest::newRow("letters") << "GG:BB:CC:DD:EE:FF";
        // The first six groups are a valid address, so a parser that stops after them would
        // wrongly accept this row.
        QTest::newRow("trailing") << "AA:BB:CC:DD:EE:FF:00";
    }
    void addressRejectsNonsense()
    {
        QFETCH(QString, text);
        QVERIFY(!parseAddress(text));
    }

    // The adapter's address comes first and the device's second. Both are lower case inside the
    // identifier and upper case again once parsed, which is the form the other functions here
    // compare with.
    void deviceIdRoundTrip()
    {
        const QString id = deviceId(QStringLiteral("00:1A:7D:DA:71:13"), QStringLiteral("C4:4F:33:0A:B1:02"));
        QCOMPARE(id, QStringLiteral("BluetoothLE#BluetoothLE00:1a:7d:da:71:13-c4:4f:33:0a:b1:02"));
        // What the list shows of it (after the last hyphen-minus) is the device's address.
        QCOMPARE(id.mid(id.lastIndexOf(QLatin1Char('-')) + 1), QStringLiteral("c4:4f:33:0a:b1:02"));
        const auto parsed = parseDeviceId(id);
        QVERIFY(parsed);
        QCOMPARE(parsed->first, QStringLiteral("00:1A:7D:DA:71:13"));
        QCOMPARE(parsed->second, QStringLiteral("C4:4F:33:0A:B1:02"));
    }

    void deviceIdRejectsOthers_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("empty") << "";
        QTest::newRow("object path") << "/org/bluez/hci0/dev_C4_4F_33_0A_B1_02";
        // The prefix is right but a single address follows, so there is no hyphen to split adapter
        // from device.
        QTest::newRow("one address") << "BluetoothLE#BluetoothLEc4:4f:33:0a:b1:02";
        // Prefix and adapter are valid here; the device's address has five groups, so both halves
        // have to be checked.
        QTest::newRow("bad address") << "BluetoothLE#BluetoothLE00:1a:7d:da:71:13-c4:4f:33:0a:b1";
    }
    void deviceIdRejectsOthers()
    {
        QFETCH(QString, id);
        QVERIFY(!parseDeviceId(id));
    }

    void serviceQuery_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<quint64>("address");
        QTest::newRow("twelve digits") << "(System.DeviceInterface.Bluetooth.DeviceAddress:=\"C44F330AB102\")" << true
                                       << quint64(0xC44F330AB102);
        // Ten digits stand for 0x001A7DDA7113: a number printed in hex drops its leading zeros, so
        // the parser must accept fewer than twelve digits.
        QTest::newRow("no leading zeros") << "(System.DeviceInterface.Bluetooth.DeviceAddress:=\"1A7DDA7113\")" << true
                                          << quint64(0x001A7DDA7113);
        QTest::newRow("quotes missing") << "(System.DeviceInterface.Bluetooth.DeviceAddress:=C44F330AB102)" << false
                                        << quint64(0);
        // Twelve hex digits fill the 48 bits of an address; a thirteenth cannot belong to one and
        // must not be cut off silently.
        QTest::newRow("thirteen digits") << "(System.DeviceInterface.Bluetooth.DeviceAddress:=\"1C44F330AB102\")" << false
                                         << quint64(0);
        QTest::newRow("other property") << "(System.Devices.Aep.DeviceAddress:=\"C44F330AB102\")" << false << quint64(0);
    }
    void serviceQuery()
    {
        QFETCH(QString, query);
        QFETCH(bool, valid);
        QFETCH(quint64, address);
        const auto parsed = parseServiceQuery(query);
        // A failed QCOMPARE leaves the function, so the dereference below is reached only when a
        // valid row really gave a value.
        QCOMPARE(bool(parsed), valid);
        if (valid)
            QCOMPARE(*parsed, address);
    }

    void endpointQuery()
    {
        QVERIFY(isLeEndpointQuery(
            QStringLiteral("(System.Devices.Aep.ProtocolId:=\"{bb7bb05e-5972-42b5-94fc-76eaa7084d49}\")")));
        // The classic Bluetooth protocol is not ours.
        QVERIFY(!isLeEndpointQuery(
            QStringLiteral("(System.Devices.Aep.ProtocolId:=\"{e0cbf06c-cd8b-4647-bb8a-263b43f0f974}\")")));
    }

    void pairingStatus_data()
    {
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<int>("status");
        using S = DevicePairingResultStatus;
        QTest::newRow("already") << "org.bluez.Error.AlreadyExists" << false << int(S::AlreadyPaired);
        QTest::newRow("rejected by peer") << "org.bluez.Error.AuthenticationRejected" << false << int(S::ConnectionRejected);
        // The error name is the same as in the row above; only the refused flag tells a refusal by
        // our own handler from one by the peer.
        QTest::newRow("rejected by us") << "org.bluez.Error.AuthenticationRejected" << true << int(S::RejectedByHandler);
        QTest::newRow("canceled") << "org.bluez.Error.AuthenticationCanceled" << false << int(S::PairingCanceled);
        QTest::newRow("timeout") << "org.bluez.Error.AuthenticationTimeout" << false << int(S::AuthenticationTimeout);
        // NoReply is D-Bus's own timeout of the call, and it counts as the pairing having timed
        // out.
        QTest::newRow("no reply") << "org.freedesktop.DBus.Error.NoReply" << false << int(S::AuthenticationTimeout);
        QTest::newRow("auth failed") << "org.bluez.Error.AuthenticationFailed" << false << int(S::AuthenticationFailure);
        QTest::newRow("no connection") << "org.bluez.Error.ConnectionAttemptFailed" << false << int(S::ConnectionRejected);
        QTest::newRow("busy") << "org.bluez.Error.InProgress" << false << int(S::OperationAlreadyInProgress);
        QTest::newRow("failed") << "org.bluez.Error.Failed" << false << int(S::Failed);
        QTest::newRow("gone") << "org.freedesktop.DBus.Error.UnknownObject" << false << int(S::NotReadyToPair);
        // A name nobody knows must still give a status, the same one as BlueZ's general failure.
        QTest::newRow("unheard of") << "org.example.Error.Odd" << false << int(S::Failed);
    }
    void pairingStatus()
    {
        QFETCH(QString, error);
        QFETCH(bool, refused);
        QFETCH(int, status);
        QCOMPARE(int(pairingStatusFor(bluezError(error), refused)), status);
    }

    void gattStatus_data()
    {
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("status");
        using S = GattCommunicationStatus;
        QTest::newRow("none") << "" << int(S::Success);
        QTest::newRow("not permitted") << "org.bluez.Error.NotPermitted" << int(S::AccessDenied);
        QTest::newRow("not authorized") << "org.bluez.Error.NotAuthorized" << int(S::AccessDenied);
        // A general failure and a missing reply both read as Unreachable, while a refusal that
        // concerns permission stays apart as AccessDenied.
        QTest::newRow("failed") << "org.bluez.Error.Failed" << int(S::Unreachable);
        QTest::newRow("no reply") << "org.freedesktop.DBus.Error.NoReply" << int(S::Unreachable);
        QTest::newRow("length") << "org.bluez.Error.InvalidValueLength" << int(S::ProtocolError);
    }
    void gattStatus()
    {
        QFETCH(QString, error);
        QFETCH(int, status);
        QCOMPARE(int(gattStatusFor(bluezError(error))), status);
    }

    void errorTextCountsOnlyForFailed_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("error");
        using E = BluezError;
        QTest::newRow("not an error") << "" << "" << int(E::None);
        QTest::newRow("failed") << "org.bluez.Error.Failed" << "Operation failed" << int(E::Failed);
        QTest::newRow("link gone") << "org.bluez.Error.Failed" << "Not connected" << int(E::FailedNotConnected);
        QTest::newRow("aborted") << "org.bluez.Error.Failed" << "le-connection-abort-by-local" << int(E::FailedLocalAbort);
        // The same text as in the "link gone" row, yet the result stays InProgress: the message
        // refines org.bluez.Error.Failed and no other name.
        QTest::newRow("text of another error") << "org.bluez.Error.InProgress" << "Not connected" << int(E::InProgress);
        QTest::newRow("not connected") << "org.bluez.Error.NotConnected" << "" << int(E::NotConnected);
        // Errors of the bus itself stay distinguishable from names of unknown origin, which become
        // Other in the next row.
        QTest::newRow("other bus error") << "org.freedesktop.DBus.Error.AccessDenied" << "" << int(E::OtherBusError);
        QTest::newRow("unheard of") << "org.example.Error.Odd" << "" << int(E::Other);
    }
    void errorTextCountsOnlyForFailed()
    {
        QFETCH(QString, name);
        QFETCH(QString, message);
        QFETCH(int, error);
        QCOMPARE(int(bluezError(name, message)), error);
    }
};

// Runs on a QCoreApplication, so no display is needed. The .moc include below is required because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestBluezIds)
#include "tst_bluez_ids.moc"
