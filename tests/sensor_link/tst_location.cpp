/*
 * Checks how ProtoTypeLocationDevice turns a message into its Location text: the whole payload is
 * UTF-8 with no type byte in front, and each message replaces the text before it. The decoding
 * tests call SetData directly on a device without a service. The last test uses a fake service and
 * passes the bytes of a notification from DataReceived to SetData.
 */
#include "TaskRunner.h"
#include "fakes/FakeGatt.h"
#include "sensor_link/SensorLink.h"

#include <QtTest>

using namespace Quenvale::Code;
using namespace Quenvale::Fakes;
using namespace Quenvale::Testing;

class TestLocation : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void emptyBeforeTheFirstMessage()
    {
        ProtoTypeLocationDevice location(nullptr);
        QVERIFY(location.Location.isEmpty());
    }

    void decodesTheWholeMessageAsUtf8_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QString>("text");
        QTest::newRow("Latin") << QByteArray("Substation 4") << "Substation 4";
        QTest::newRow("Cyrillic") << QStringLiteral("Цех №2").toUtf8() << QStringLiteral("Цех №2");
        QTest::newRow("longer than 17 bytes") << QByteArray("Pump house, north wall, cabinet 7")
                                              << "Pump house, north wall, cabinet 7";
        QTest::newRow("empty") << QByteArray("") << "";
        // The literal is split because a \x escape swallows every hex digit that follows, so \xFFB
        // would be one escape.
        QTest::newRow("invalid bytes become replacement characters") << QByteArray("A\xFF" "B") << QStringLiteral("A\uFFFDB");
        // The letter takes two bytes in UTF-8, and the lone first byte must give one replacement
        // character.
        QTest::newRow("cut inside a letter") << QStringLiteral("Ц").toUtf8().left(1) << QStringLiteral("\uFFFD");
        // The explicit length is needed because the conversion from a plain literal stops at the
        // first NUL.
        QTest::newRow("NUL kept") << QByteArray("a\0b", 3) << QString::fromUtf8("a\0b", 3);
        // Every byte is decoded: a leading byte-order mark is a character of the text too.
        QTest::newRow("leading byte-order mark kept") << QByteArray("\xEF\xBB\xBF" "A") << QStringLiteral("\uFEFFA");
        QTest::newRow("byte-order mark alone") << QByteArray("\xEF\xBB\xBF") << QStringLiteral("\uFEFF");
        QTest::newRow("cut inside a letter at the end") << QByteArray("AB\xD0") << QStringLiteral("AB\uFFFD");
    }
    void decodesTheWholeMessageAsUtf8()
    {
        QFETCH(QByteArray, message);
        QFETCH(QString, text);
        ProtoTypeLocationDevice location(nullptr);
        // Without an earlier text, an empty message that was ignored would look the same as one
        // that cleared the text.
        location.SetData(QByteArray("previous"));
        location.SetData(message);
        QCOMPARE(location.Location, text);
    }

    void noneLeavesTheText()
    {
        ProtoTypeLocationDevice location(nullptr);
        location.SetData(QByteArray("kept"));
        // No value at all differs from an empty message: nullopt keeps the text, an empty array
        // clears it.
        location.SetData(std::nullopt);
        QCOMPARE(location.Location, QStringLiteral("kept"));
    }

    // The road of a notification: characteristic, DataReceived, decoder.
    void notificationReachesTheDecoder()
    {
        auto service = std::make_shared<FakeGattDeviceService>(QUuid::fromString(QString(ProtoTypeUUIDs::UUID_LOC_SERVICE)));
        auto characteristic = service->addCharacteristic(QString(ProtoTypeUUIDs::UUID_LOC_READ));
        ProtoTypeLocationDevice location(service);
        // The channel subscribes to its characteristic only while enabling, so this must finish
        // before notify().
        QVERIFY(startTask(location.EnableNotifications())->wait());
        connect(&location, &SensorBase::DataReceived, this, [&location](SensorBase *, const DataReceivedEventArgs &e) {
            location.SetData(e.Data());
        });
        characteristic->notify(QStringLiteral("Щит 3").toUtf8());
        QCOMPARE(location.Location, QStringLiteral("Щит 3"));
    }
};

QTEST_GUILESS_MAIN(TestLocation)
#include "tst_location.moc"
