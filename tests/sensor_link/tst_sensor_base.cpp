/*
 * Drives SensorBase and the channels derived from it against a fake GATT service, and checks in
 * the fake's call log which platform operations they make, in what order and on which
 * characteristic object. init() gives each test a new service with one characteristic. startTask()
 * starts a coroutine and returns its outcome; after wait(), the error and value can be examined.
 * Failures set on the fake's control show what a channel keeps or drops, and delays hold an
 * operation open so that the channel can be disposed, destroyed or enabled again in the meantime.
 */
#include "TaskRunner.h"
#include "fakes/FakeGatt.h"
#include "platform/FireAndForget.h"
#include "sensor_link/SensorLink.h"

#include <QtTest>

using namespace Quenvale;
using namespace Quenvale::Code;
using namespace Quenvale::Fakes;
using namespace Quenvale::Testing;
using Platform::BluetoothCacheMode;
using Platform::GattClientCharacteristicConfigurationDescriptorValue;
using Platform::GattCommunicationStatus;
using Platform::GattWriteOption;

// Needed because a table column below carries the status.
Q_DECLARE_METATYPE(Quenvale::Platform::GattCommunicationStatus)

namespace {

// The same text as ProtoTypeUUIDs::UUID_DATA_READ, so the bare channel uses a characteristic that
// fits the service made by init().
const QString ChannelUuid = QStringLiteral("f97b0003-4d90-f191-5841-31a1c844f24f");

// A bare channel that lets the test reach the protected read and write.
class Channel : public SensorBase
{
public:
    using SensorBase::SensorBase;
    QCoro::Task<std::optional<QByteArray>> read() { return ReadValue(); }
    QCoro::Task<int> write(QByteArray bytes) { return WriteValue(std::move(bytes)); }
    // The value the base class keeps from the latest notification or device read; it has no value
    // until one has arrived.
    std::optional<QByteArray> lastData() const { return data; }
};

// Both lists grow by one entry per event, so equal indexes belong to the same notification.
struct Received
{
    QList<QByteArray> data;
    QList<SensorBase *> senders;
};

// The channel is also the context object, so the connection ends with it. The target is captured
// by reference and must stay alive for as long as events can arrive.
void record(SensorBase *channel, Received &into)
{
    QObject::connect(channel, &SensorBase::DataReceived, channel,
                     [&into](SensorBase *sender, const DataReceivedEventArgs &args) {
                         into.senders << sender;
                         into.data << args.Data();
                     });
}

} // namespace

class TestSensorBase : public QObject
{
    Q_OBJECT

    FakeGattDeviceServicePtr service;
    // The object added by init(). Lookups return this same object unless a test asks the fake for
    // a fresh one per lookup, and then its state no longer speaks for the channel.
    FakeGattCharacteristicPtr characteristic;

private Q_SLOTS:
    void init()
    {
        service = std::make_shared<FakeGattDeviceService>(QUuid::fromString(QString(ProtoTypeUUIDs::UUID_DATA_SERVICE)));
        characteristic = service->addCharacteristic(ChannelUuid);
        // The reporter is global. A test that stops early at a failed check could leave one behind
        // that refers to its destroyed locals, so it is cleared before each test.
        Platform::setEscapeReporter({});
    }

    void enableLooksUpSubscribesAndWritesNotify()
    {
        Channel channel(service, ChannelUuid);
        // The flag tells whether notifications have been requested on this channel, not whether
        // the characteristic offers them.
        QVERIFY(!channel.IsNotificationSupported());
        auto outcome = startTask(channel.EnableNotifications());
        QVERIFY(outcome->wait());
        QVERIFY(!outcome->error);
        QVERIFY(channel.IsNotificationSupported());
        const auto calls = service->calls();
        // Enabling takes two platform calls: the lookup of the characteristic by UUID and then the
        // descriptor write that asks the device to send notifications. The subscriber count at the
        // end shows that the channel also listens on its own side.
        QCOMPARE(calls.size(), 2);
        QCOMPARE(calls[0].op, FakeGattOp::GetCharacteristics);
        QCOMPARE(calls[0].uuid, QUuid::fromString(ChannelUuid));
        QCOMPARE(calls[1].op, FakeGattOp::WriteCccd);
        QCOMPARE(calls[1].cccd, GattClientCharacteristicConfigurationDescriptorValue::Notify);
        QCOMPARE(characteristic->subscriberCount(), 1);
    }

    void notificationsRaiseFreshCopies_data()
    {
        QTest::addColumn<QList<QByteArray>>("notifications");
        QTest::newRow("one") << QList<QByteArray>{QByteArray("\x01\x02\x03", 3)};
        QTest::newRow("empty value") << QList<QByteArray>{QByteArray()};
        QTest::newRow("two in a row") << QList<QByteArray>{QByteArray("\x08\x00", 2), QByteArray("\x09\x01\x02", 3)};
    }
    void notificationsRaiseFreshCopies()
    {
        QFETCH(QList<QByteArray>, notifications);
        Channel channel(service, ChannelUuid);
        QVERIFY(startTask(channel.EnableNotifications())->wait());
        Received received;
        record(&channel, received);
        for (const QByteArray &n : notifications)
            characteristic->notify(n);
        QCOMPARE(received.data, notifications);
        for (SensorBase *sender : received.senders)
            QCOMPARE(sender, &channel);
        // A null array compares equal to an empty one, so the list comparison above cannot tell
        // them apart. An empty notification must still arrive as an array that is not null.
        for (const QByteArray &d : received.data)
            QVERIFY(!d.isNull());
        QCOMPARE(channel.lastData(), std::optional<QByteArray>(notifications.last()));
    }

    void arrayKeptByHandlerIsUnchangedByNextNotification()
    {
        Channel channel(service, ChannelUuid);
        QVERIFY(startTask(channel.EnableNotifications())->wait());
        QByteArray kept;
        const char *keptBytes = nullptr;
        bool first = true;
        connect(&channel, &SensorBase::DataReceived, this, [&](SensorBase *, const DataReceivedEventArgs &args) {
            if (first) {
                kept = args.Data();
                // constData() does not detach, so this is the address of the very buffer that the
                // event handed over.
                keptBytes = kept.constData();
                first = false;
            }
        });
        QByteArray source("\x01\x02\x03", 3);
        characteristic->notify(source);
        source[0] = 'X'; // the platform's buffer changing afterwards must not reach the copy
        characteristic->notify(QByteArray("\x07\x07\x07", 3));
        QCOMPARE(kept, QByteArray("\x01\x02\x03", 3));
        // An equal address shows that the kept array still has its first buffer, and the
        // comparison before it shows that nobody wrote into that buffer.
        QCOMPARE(kept.constData(), keptBytes);
    }

    void handlersRunInOrderOfAdding()
    {
        Channel channel(service, ChannelUuid);
        QVERIFY(startTask(channel.EnableNotifications())->wait());
        QStringList order;
        connect(&channel, &SensorBase::DataReceived, this, [&] { order << "first"; });
        connect(&channel, &SensorBase::DataReceived, this, [&] { order << "second"; });
        // The handlers run inside notify(), so the order is complete when it returns and no event
        // loop is needed.
        characteristic->notify("x");
        QCOMPARE(order, (QStringList{"first", "second"}));
    }

    void notificationBeforeAnyHandlerIsKept()
    {
        Channel channel(service, ChannelUuid);
        QVERIFY(startTask(channel.EnableNotifications())->wait());
        characteristic->notify(QByteArray("\x0f\x02", 2));
        // Empties the log of the calls made by enabling, so that whatever is found later comes
        // from the read.
        service->control()->clearCalls();
        auto read = startTask(channel.read());
        QVERIFY(read->wait());
        // While notifications are on, a read returns the last value received and does not ask the
        // device, so a message that came before any handler was connected can still be fetched.
        QCOMPARE(read->value->value(), QByteArray("\x0f\x02", 2));
        QVERIFY(service->calls().isEmpty());
    }

    void readWithNotificationsOnAndNothingReceivedYieldsNone()
    {
        Channel channel(service, ChannelUuid);
        QVERIFY(startTask(channel.EnableNotifications())->wait());
        service->control()->clearCalls();
        auto read = startTask(channel.read());
        QVERIFY(read->wait());
        QVERIFY(!read->error);
        // A read with notifications on does not fall back to the device when nothing has arrived
        // yet. It succeeds without a value, so a caller has to check for one even when there is no
        // error.
        QVERIFY(!read->value->has_value());
        QVERIFY(service->calls().isEmpty());
    }

    void readWithNotificationsOffReadsTheDeviceUncached()
    {
        characteristic->setValue(QByteArray("\x2a", 1));
        Channel channel(service, ChannelUuid);
        auto read = startTask(channel.read());
        QVERIFY(read->wait());
        QCOMPARE(read->value->value(), QByteArray("\x2a", 1));
        QCOMPARE(channel.lastData(), std::optional<QByteArray>(QByteArray("\x2a", 1)));
        auto reads = service->control()->callsOf(FakeGattOp::Read);
        QCOMPARE(reads.size(), 1);
        // Uncached makes the platform ask the device itself, so an old value from the system's
        // cache is not taken for a current one.
        QCOMPARE(reads[0].cacheMode, BluetoothCacheMode::Uncached);
        QCOMPARE(service->control()->count(FakeGattOp::GetCharacteristics), 1);

        // The second read must give the new byte 0x2B, which shows that with notifications off the
        // value kept from the first read is not served again. Only the characteristic is reused.
        characteristic->setValue(QByteArray("\x2b", 1));
        auto again = startTask(channel.read());
        QVERIFY(again->wait());
        QCOMPARE(again->value->value(), QByteArray("\x2b", 1));
        QCOMPARE(service->control()->count(FakeGattOp::GetCharacteristics), 1); // kept from the first read
    }

    void readWithoutValueFails()
    {
        characteristic->setValue(std::nullopt);
        Channel channel(service, ChannelUuid);
        auto read = startTask(channel.read());
        QVERIFY(read->wait());
        // A device that answers without a value makes the read fail. This differs from the empty
        // but successful result of a read with notifications on, and the kept data stays unset.
        QVERIFY(read->error);
        QVERIFY(!channel.lastData());
    }

    void writeChannelsLookUpOnceAndWriteWithoutResponse_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("uuid");
        QTest::newRow("commands") << 0 << QString(ProtoTypeUUIDs::UUID_DATA_WRITE);
        QTest::newRow("archive commands") << 1 << QString(ProtoTypeUUIDs::UUID_ARCH_WRITE);
        QTest::newRow("location") << 2 << QString(ProtoTypeUUIDs::UUID_LOC_WRITE);
    }
    void writeChannelsLookUpOnceAndWriteWithoutResponse()
    {
        QFETCH(int, kind);
        QFETCH(QString, uuid);
        auto target = service->addCharacteristic(uuid);
        std::unique_ptr<SensorBase> channel;
        // Each write class is reached through its own WriteData, so the call is bound while the
        // concrete type is known. The lambda holds a plain pointer; channel owns the object and
        // keeps it alive until the end of the test.
        std::function<QCoro::Task<int>(QByteArray)> write;
        if (kind == 0) {
            auto c = new ProtoTypeWriteDevice(service);
            write = [c](QByteArray b) { return c->WriteData(b); };
            channel.reset(c);
        } else if (kind == 1) {
            auto c = new ProtoTypeArchiveWriteDevice(service);
            write = [c](QByteArray b) { return c->WriteData(b); };
            channel.reset(c);
        } else {
            auto c = new ProtoTypeLocationWriteDevice(service);
            write = [c](QByteArray b) { return c->WriteData(b); };
            channel.reset(c);
        }
        auto first = startTask(write(QByteArray("\x73", 1)));
        QVERIFY(first->wait());
        QCOMPARE(*first->value, 1);
        auto second = startTask(write(QByteArray("\x71", 1)));
        QVERIFY(second->wait());
        QCOMPARE(*second->value, 1);

        const auto calls = service->calls();
        // Two writes take three calls, because the characteristic found for the first write is
        // held and used for the second.
        QCOMPARE(calls.size(), 3);
        QCOMPARE(calls[0].op, FakeGattOp::GetCharacteristics);
        QCOMPARE(calls[0].uuid, QUuid::fromString(uuid));
        QCOMPARE(calls[1].op, FakeGattOp::Write);
        QCOMPARE(calls[1].bytes, QByteArray("\x73", 1));
        // Without a response the device does not confirm the write at the GATT level.
        QCOMPARE(calls[1].writeOption, GattWriteOption::WriteWithoutResponse);
        QCOMPARE(calls[2].op, FakeGattOp::Write);
        QCOMPARE(calls[2].bytes, QByteArray("\x71", 1));
        QCOMPARE(target->written(), (QList<QByteArray>{QByteArray("\x73", 1), QByteArray("\x71", 1)}));
    }

    void writeYieldsOneWhateverTheStatus_data()
    {
        QTest::addColumn<GattCommunicationStatus>("status");
        QTest::newRow("success") << GattCommunicationStatus::Success;
        QTest::newRow("unreachable") << GattCommunicationStatus::Unreachable;
        QTest::newRow("protocol error") << GattCommunicationStatus::ProtocolError;
        QTest::newRow("access denied") << GattCommunicationStatus::AccessDenied;
    }
    void writeYieldsOneWhateverTheStatus()
    {
        QFETCH(GattCommunicationStatus, status);
        service->addCharacteristic(QString(ProtoTypeUUIDs::UUID_DATA_WRITE));
        service->control()->setStatus(FakeGattOp::Write, status);
        ProtoTypeWriteDevice channel(service);
        auto write = startTask(channel.WriteData(QByteArray("\x02", 1)));
        QVERIFY(write->wait());
        QVERIFY(!write->error);
        // The result is 1 even when the status is Unreachable or AccessDenied, so it must not be
        // taken as proof that the relay received the bytes.
        QCOMPARE(*write->value, 1);
    }

    void writeFailsWhenThePlatformCallFails()
    {
        service->addCharacteristic(QString(ProtoTypeUUIDs::UUID_DATA_WRITE));
        service->control()->failOn(FakeGattOp::Write);
        ProtoTypeWriteDevice channel(service);
        auto write = startTask(channel.WriteData(QByteArray("\x02", 1)));
        QVERIFY(write->wait());
        // Unlike a bad status, a platform call that itself fails does reach the caller as an
        // error, with the platform's text in it.
        QVERIFY(write->error);
        QVERIFY(write->error->contains("org.bluez.Error.Failed"));
    }

    void concurrentFirstWritesEachLookUp()
    {
        service->addCharacteristic(QString(ProtoTypeUUIDs::UUID_DATA_WRITE));
        // The delay keeps the first lookup open while the second write starts. Neither write finds
        // a held characteristic, so each makes its own lookup: two lookups and two writes, with
        // neither write waiting for the other's result.
        service->control()->delay = std::chrono::milliseconds(5);
        ProtoTypeWriteDevice channel(service);
        auto a = startTask(channel.WriteData(QByteArray("\x02", 1)));
        auto b = startTask(channel.WriteData(QByteArray("\x10", 1)));
        QVERIFY(a->wait());
        QVERIFY(b->wait());
        QCOMPARE(service->control()->count(FakeGattOp::GetCharacteristics), 2);
        QCOMPARE(service->control()->count(FakeGattOp::Write), 2);
    }

    // A first write whose lookup failed holds no characteristic, so the next write looks up again
    // and goes out once the service offers the characteristic.
    void writeAfterAFailedLookupLooksUpAgain()
    {
        service->addCharacteristic(QString(ProtoTypeUUIDs::UUID_DATA_WRITE));
        service->setEmptyCharacteristics(true);
        ProtoTypeWriteDevice channel(service);
        auto first = startTask(channel.WriteData(QByteArray("\x02", 1)));
        QVERIFY(first->wait());
        QVERIFY(first->error);
        service->setEmptyCharacteristics(false);
        auto second = startTask(channel.WriteData(QByteArray("\x10", 1)));
        QVERIFY(second->wait());
        QVERIFY(!second->error);
        QCOMPARE(service->control()->count(FakeGattOp::GetCharacteristics), 2);
        // Only the second payload has gone out; the bytes of the failed write are not queued or
        // sent later.
        QCOMPARE(service->characteristic(QString(ProtoTypeUUIDs::UUID_DATA_WRITE))->written(),
                 QList<QByteArray>{QByteArray("\x10", 1)});
    }

    void enableOnServiceWithoutCharacteristicFails_data()
    {
        QTest::addColumn<bool>("lookupThrows");
        QTest::newRow("empty list") << false;
        QTest::newRow("lookup fails") << true;
    }
    void enableOnServiceWithoutCharacteristicFails()
    {
        QFETCH(bool, lookupThrows);
        // The two rows reach the same end in different ways: the platform call fails, or it
        // succeeds with an empty list.
        if (lookupThrows)
            service->control()->failOn(FakeGattOp::GetCharacteristics);
        else
            service->setEmptyCharacteristics(true);
        Channel channel(service, ChannelUuid);
        auto enable = startTask(channel.EnableNotifications());
        QVERIFY(enable->wait());
        QVERIFY(enable->error);
        // The flag records the request and not its success, so it stays set after a failed enable.
        // A caller has to look at the error to learn that no notifications will come.
        QVERIFY(channel.IsNotificationSupported());
        QCOMPARE(service->control()->count(FakeGattOp::WriteCccd), 0);
    }

    void uuidThatDoesNotParseFailsEveryLookup()
    {
        // Constructing a channel with an unusable UUID does not fail; the error comes with each
        // operation, before any platform call is made.
        Channel channel(service, QStringLiteral("not-a-uuid"));
        auto enable = startTask(channel.EnableNotifications());
        QVERIFY(enable->wait());
        QVERIFY(enable->error);
        auto write = startTask(channel.write(QByteArray("\x01", 1)));
        QVERIFY(write->wait());
        QVERIFY(write->error);
        QVERIFY(service->calls().isEmpty());
    }

    void disposeWithNotificationsOffMakesNoCall()
    {
        Channel channel(service, ChannelUuid);
        channel.Dispose();
        // Gives a background task that Dispose might have started the chance to make its call
        // before the log is checked.
        QCoreApplication::processEvents();
        QVERIFY(service->calls().isEmpty());
    }

    void disposeSwitchesNotificationsOffOnce()
    {
        Channel channel(service, ChannelUuid);
        QVERIFY(startTask(channel.EnableNotifications())->wait());
        service->control()->clearCalls();
        Received received;
        record(&channel, received);
        channel.Dispose();
        QVERIFY(!channel.IsNotificationSupported()); // cleared before Dispose returns
        // The flag is already cleared, so the second call starts nothing and only one descriptor
        // write follows.
        channel.Dispose();
        // Dispose returns before the switching off has ended, so the test has to wait for the
        // write.
        QTRY_COMPARE_WITH_TIMEOUT(service->control()->count(FakeGattOp::WriteCccd), 1, 5000);
        const auto calls = service->calls();
        // Switching off looks the characteristic up again although one is held from enabling, and
        // then writes None to its descriptor.
        QCOMPARE(calls.size(), 2);
        QCOMPARE(calls[0].op, FakeGattOp::GetCharacteristics);
        QCOMPARE(calls[1].cccd, GattClientCharacteristicConfigurationDescriptorValue::None);
        characteristic->notify("late");
        QVERIFY(received.data.isEmpty());
    }

    // A platform may hand out a new characteristic object at every lookup; the subscription made
    // on the first object must still go.
    void disableDropsSubscriptionOnAFreshCharacteristicObject()
    {
        service->setFreshCharacteristicPerLookup(true);
        Channel channel(service, ChannelUuid);
        QVERIFY(startTask(channel.EnableNotifications())->wait());
        Received received;
        record(&channel, received);
        // Notifies by UUID, because the channel is subscribed to an object made by its own lookup
        // and not to the one this test holds.
        service->notify(ChannelUuid, "on");
        QCOMPARE(received.data.size(), 1);

        auto disable = startTask(channel.DisableNotifications());
        QVERIFY(disable->wait());
        QVERIFY(!disable->error);
        const auto objects = service->characteristics(ChannelUuid);
        QCOMPARE(objects.size(), 3); // added, looked up by enable, looked up by disable
        // None has to be written through the object that the latest lookup returned, while the
        // subscription to be dropped is on an earlier one.
        QCOMPARE(service->control()->callsOf(FakeGattOp::WriteCccd).last().objectId, objects.last()->objectId());
        service->notify(ChannelUuid, "after");
        QCOMPARE(received.data.size(), 1);
        for (const auto &object : objects)
            QCOMPARE(object->subscriberCount(), 0);
    }

    void failingDisableLeavesNoSubscription()
    {
        Channel channel(service, ChannelUuid);
        QVERIFY(startTask(channel.EnableNotifications())->wait());
        Received received;
        record(&channel, received);
        // Without a lookup the descriptor cannot be written and the device may go on sending. The
        // channel's own subscription must go all the same, or its handlers would still be called
        // after the failed disable.
        service->control()->failOn(FakeGattOp::GetCharacteristics);
        auto disable = startTask(channel.DisableNotifications());
        QVERIFY(disable->wait());
        QVERIFY(disable->error);
        characteristic->notify("after");
        QVERIFY(received.data.isEmpty());
    }

    // Each lookup's characteristic replaces the one held; a failed lookup keeps the held one, and
    // reads and writes go on using it without looking up again.
    void lookupReplacesOrKeepsTheHeldCharacteristic_data()
    {
        QTest::addColumn<bool>("lookupFails");
        QTest::newRow("switching off finds a new object") << false;
        QTest::newRow("switching off fails to look up") << true;
    }
    void lookupReplacesOrKeepsTheHeldCharacteristic()
    {
        QFETCH(bool, lookupFails);
        service->setFreshCharacteristicPerLookup(true);
        Channel channel(service, ChannelUuid);
        QVERIFY(startTask(channel.EnableNotifications())->wait());
        // The newest object for this UUID, which at this point is the one that enabling found.
        const int enabledOn = service->characteristic(ChannelUuid)->objectId();
        if (lookupFails)
            service->control()->failOn(FakeGattOp::GetCharacteristics);
        auto disable = startTask(channel.DisableNotifications());
        QVERIFY(disable->wait());
        QCOMPARE(bool(disable->error), lookupFails);
        const int expected = lookupFails ? enabledOn : service->characteristic(ChannelUuid)->objectId();
        // Guards the test itself: when the lookup succeeds the two ids must differ, or the checks
        // below could not tell which object is held.
        QVERIFY(lookupFails || expected != enabledOn);

        service->control()->clearCalls();
        // Notifications are off in both rows, even after the failed lookup, so the read goes to
        // the device and the log shows which object it used. In the failing row another lookup
        // would end in an error.
        auto read = startTask(channel.read());
        QVERIFY(read->wait());
        QVERIFY(!read->error);
        auto write = startTask(channel.write(QByteArray("\x02", 1)));
        QVERIFY(write->wait());
        QVERIFY(!write->error);
        const auto calls = service->calls();
        QCOMPARE(calls.size(), 2);
        QCOMPARE(calls[0].op, FakeGattOp::Read);
        QCOMPARE(calls[0].objectId, expected);
        QCOMPARE(calls[1].op, FakeGattOp::Write);
        QCOMPARE(calls[1].objectId, expected);
    }

    void failureOfDisposeIsReportedNotRaised()
    {
        QStringList reported;
        // Dispose has no result through which it could pass on a failure, so an error of its
        // background task ends up in this reporter.
        Platform::setEscapeReporter([&](const QString &what, const QString &error) { reported << what + " | " + error; });
        Channel channel(service, ChannelUuid);
        QVERIFY(startTask(channel.EnableNotifications())->wait());
        service->control()->failOn(FakeGattOp::WriteCccd, QStringLiteral("org.bluez.Error.NotConnected"));
        channel.Dispose();
        QTRY_COMPARE_WITH_TIMEOUT(reported.size(), 1, 5000);
        QVERIFY(reported[0].contains("org.bluez.Error.NotConnected"));
        // The lambda refers to the local list, so it has to be removed before that list goes out
        // of scope.
        Platform::setEscapeReporter({});
    }

    void channelDestroyedWhileSwitchingOff()
    {
        // The delay makes sure that the channel is destroyed while its switching off is still
        // waiting. The waiting task may not depend on the channel any more and must still bring
        // the descriptor to None, or the relay would keep sending.
        service->control()->delay = std::chrono::milliseconds(20);
        auto channel = std::make_unique<Channel>(service, ChannelUuid);
        QVERIFY(startTask(channel->EnableNotifications())->wait());
        service->control()->clearCalls();
        channel->Dispose();
        channel.reset(); // the page goes away before the relay has answered
        QTRY_COMPARE_WITH_TIMEOUT(service->control()->count(FakeGattOp::WriteCccd), 1, 5000);
        // A call in the log does not yet prove that the descriptor has changed, so its value is
        // awaited as well.
        QTRY_COMPARE_WITH_TIMEOUT(characteristic->cccd(), GattClientCharacteristicConfigurationDescriptorValue::None, 5000);
    }

    void channelDestroyedWhileItsOperationsWait_data()
    {
        // 0 enables notifications, 1 reads and 2 writes, matching the branches of the test.
        QTest::addColumn<int>("operation");
        QTest::addColumn<bool>("characteristicHeld"); // looked up before, so the wait is in the platform call
        QTest::addColumn<bool>("dropReferences");     // the caller lets go of the service too
        QTest::newRow("enable") << 0 << false << false;
        QTest::newRow("read") << 1 << false << false;
        QTest::newRow("write") << 2 << false << false;
        QTest::newRow("enable, service let go") << 0 << false << true;
        QTest::newRow("read, service let go") << 1 << false << true;
        QTest::newRow("write, service let go") << 2 << false << true;
        QTest::newRow("read of a held characteristic, service let go") << 1 << true << true;
        QTest::newRow("write to a held characteristic, service let go") << 2 << true << true;
    }
    void channelDestroyedWhileItsOperationsWait()
    {
        QFETCH(int, operation);
        QFETCH(bool, characteristicHeld);
        QFETCH(bool, dropReferences);
        auto channel = std::make_unique<Channel>(service, ChannelUuid);
        // A write made before the delay is set leaves the channel holding its characteristic. It
        // also counts in the log, which is why the write row expects two writes further down.
        if (characteristicHeld)
            QVERIFY(!startTask(channel->write(QByteArray("\x01", 1)))->error);
        service->control()->delay = std::chrono::milliseconds(10);
        // Keeps the call log reachable after the test has let go of the service.
        const auto control = service->control();
        // The outcomes of the three operations differ in type, so each is wrapped in a function
        // that waits for it. The wrapper also keeps the outcome alive after its branch ends.
        std::function<bool()> done;
        if (operation == 0) {
            auto o = startTask(channel->EnableNotifications());
            done = [o] { return o->wait(); };
        } else if (operation == 1) {
            auto o = startTask(channel->read());
            done = [o] { return o->wait(); };
        } else {
            auto o = startTask(channel->write(QByteArray("\x02", 1)));
            done = [o] { return o->wait(); };
        }
        // A QPointer does not keep its object alive and becomes null when the object is destroyed,
        // so it can show the moment of release without delaying it.
        const QPointer<Platform::GattCharacteristic> watched = characteristic.get();
        channel.reset();
        if (dropReferences) {
            // What the waiting operations hold keeps the platform objects alive until they end.
            service.reset();
            characteristic.reset();
        }
        // The operation has to come to an end although its channel is gone. Whether it ends with
        // an error is left open here.
        QVERIFY(done());
        if (characteristicHeld) // the wait was inside the platform call, and it was made once
            QCOMPARE(control->count(operation == 1 ? FakeGattOp::Read : FakeGattOp::Write), operation == 1 ? 1 : 2);
        if (!dropReferences) {
            characteristic->notify("after");
            // An enable that resumes after its channel was destroyed must not leave a subscription
            // behind.
            QCOMPARE(characteristic->subscriberCount(), 0);
        } else {
            QVERIFY(watched.isNull()); // released once nothing waits on it any more
        }
    }

    // The page can be left while notifications are still being switched on.
    void disposeWhileEnablingLeavesNotificationsOff()
    {
        service->control()->delay = std::chrono::milliseconds(10);
        Channel channel(service, ChannelUuid);
        Received received;
        record(&channel, received);
        auto enable = startTask(channel.EnableNotifications());
        // Dispose runs while the enable is still held up by the delay. When the enable resumes it
        // must notice this and skip its own descriptor write, so the single write in the log is
        // None. Had it written Notify as well, the relay could be left sending.
        channel.Dispose();
        QVERIFY(enable->wait());
        QTRY_COMPARE_WITH_TIMEOUT(service->control()->count(FakeGattOp::WriteCccd), 1, 5000);
        QCOMPARE(service->control()->callsOf(FakeGattOp::WriteCccd).last().cccd,
                 GattClientCharacteristicConfigurationDescriptorValue::None);
        characteristic->notify("late");
        QVERIFY(received.data.isEmpty());
        QCOMPARE(characteristic->subscriberCount(), 0);
    }

    void enableAgainWhileDisablingKeepsNotificationsOn()
    {
        service->control()->delay = std::chrono::milliseconds(10);
        Channel channel(service, ChannelUuid);
        QVERIFY(startTask(channel.EnableNotifications())->wait());
        Received received;
        record(&channel, received);
        auto disable = startTask(channel.DisableNotifications());
        // Both tasks are started before either is waited for, so their steps can interleave. The
        // later request decides the outcome: the descriptor must end at Notify, and the disable
        // may not take away the subscription that the enable needs.
        auto enable = startTask(channel.EnableNotifications());
        QVERIFY(disable->wait());
        QVERIFY(enable->wait());
        QCOMPARE(characteristic->cccd(), GattClientCharacteristicConfigurationDescriptorValue::Notify);
        characteristic->notify("on");
        QCOMPARE(received.data.size(), 1);
    }

    void repeatedEnableDoesNotDoubleNotifications()
    {
        Channel channel(service, ChannelUuid);
        QVERIFY(startTask(channel.EnableNotifications())->wait());
        // If the second enable connected to the characteristic once more, each notification would
        // be raised twice.
        QVERIFY(startTask(channel.EnableNotifications())->wait());
        Received received;
        record(&channel, received);
        characteristic->notify("x");
        QCOMPARE(received.data.size(), 1);
    }

    void readChannelsAreBoundToTheirCharacteristics_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("uuid");
        QTest::newRow("live data") << 0 << QString(ProtoTypeUUIDs::UUID_DATA_READ);
        QTest::newRow("archive") << 1 << QString(ProtoTypeUUIDs::UUID_ARCH_READ);
        QTest::newRow("location") << 2 << QString(ProtoTypeUUIDs::UUID_LOC_READ);
    }
    void readChannelsAreBoundToTheirCharacteristics()
    {
        QFETCH(int, kind);
        QFETCH(QString, uuid);
        service->addCharacteristic(uuid);
        std::unique_ptr<SensorBase> channel;
        // The three kinds share the one fake service, although the archive and location
        // characteristics belong to services of their own; only the characteristic UUID that a
        // channel looks up is tested here.
        if (kind == 0)
            channel = std::make_unique<ProtoTypeDevice>(service);
        else if (kind == 1)
            channel = std::make_unique<ProtoTypeArchiveDevice>(service);
        else
            channel = std::make_unique<ProtoTypeLocationDevice>(service);
        auto enable = startTask(channel->EnableNotifications());
        QVERIFY(enable->wait());
        QVERIFY(!enable->error);
        // The first call is the lookup, so its UUID shows which characteristic the class is bound
        // to.
        QCOMPARE(service->calls().first().uuid, QUuid::fromString(uuid));
    }
};

QTEST_GUILESS_MAIN(TestSensorBase)
#include "tst_sensor_base.moc"
