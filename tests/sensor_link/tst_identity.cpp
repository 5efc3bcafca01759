/*
 * Pins down the fixed UUID texts of the relay's services and characteristics, the list of services
 * built from them, and the capability rules that VersionControl derives from the identification
 * and version records. The UUID and capability checks are table driven: a slot ending in _data
 * fills rows, and the slot of the same name runs once for each row. ident() and version() build
 * the records for those rows and put a filler into the bytes that the rules are expected to
 * ignore.
 */
#include "platform/Guid.h"
#include "sensor_link/SensorLink.h"

#include <QtTest>

// The capability table carries whole records as columns, and addColumn and QFETCH accept only
// types known to Qt's meta-type system.
Q_DECLARE_METATYPE(Quenvale::Code::Identificator)
Q_DECLARE_METATYPE(Quenvale::Code::Version)

using namespace Quenvale::Code;

namespace {

// Only the two board identifiers are chosen per call; the other three bytes share one filler that
// is not zero by default, so a rule that read one of them would show up. Values are cut to 8 bits,
// so 255 is the largest that arrives unchanged.
Identificator ident(int measurementBoard, int btBoard, int other = 0x5A)
{
    Identificator id;
    id.SetIdentMeasurementBoard(quint8(measurementBoard));
    id.SetPcbMeasurementBoard(quint8(other));
    id.SetIdentBTBoard(quint8(btBoard));
    id.SetPcbBTBoard(quint8(other));
    id.SetProtocolVersion(quint8(other));
    return id;
}

// The two high bytes are chosen per call and both low bytes share the filler.
Version version(int hiMeasurement, int hiBT, int lo = 0x77)
{
    Version v;
    v.SetHiMeasurementBoard(quint8(hiMeasurement));
    v.SetLoMeasurementBoard(quint8(lo));
    v.SetHiBTBoard(quint8(hiBT));
    v.SetLoBTBoard(quint8(lo));
    return v;
}

} // namespace

class TestIdentity : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void constantsAreInThePlatformTextForm_data()
    {
        QTest::addColumn<QString>("constant");
        QTest::addColumn<QString>("expected"); // as the relay's firmware names its services
        QTest::newRow("UUID_DATA_SERVICE") << QString(ProtoTypeUUIDs::UUID_DATA_SERVICE) << "f97b0001-4d90-f191-5841-31a1c844f24f";
        QTest::newRow("UUID_DATA_READ") << QString(ProtoTypeUUIDs::UUID_DATA_READ) << "f97b0003-4d90-f191-5841-31a1c844f24f";
        QTest::newRow("UUID_DATA_WRITE") << QString(ProtoTypeUUIDs::UUID_DATA_WRITE) << "f97b0002-4d90-f191-5841-31a1c844f24f";
        QTest::newRow("UUID_ARCH_SERVICE") << QString(ProtoTypeUUIDs::UUID_ARCH_SERVICE) << "f97b0010-4d90-f191-5841-31a1c844f24f";
        QTest::newRow("UUID_ARCH_READ") << QString(ProtoTypeUUIDs::UUID_ARCH_READ) << "f97b0005-4d90-f191-5841-31a1c844f24f";
        QTest::newRow("UUID_ARCH_WRITE") << QString(ProtoTypeUUIDs::UUID_ARCH_WRITE) << "f97b0004-4d90-f191-5841-31a1c844f24f";
        QTest::newRow("UUID_LOC_SERVICE") << QString(ProtoTypeUUIDs::UUID_LOC_SERVICE) << "f97b0020-4d90-f191-5841-31a1c844f24f";
        QTest::newRow("UUID_LOC_READ") << QString(ProtoTypeUUIDs::UUID_LOC_READ) << "f97b0007-4d90-f191-5841-31a1c844f24f";
        QTest::newRow("UUID_LOC_WRITE") << QString(ProtoTypeUUIDs::UUID_LOC_WRITE) << "f97b0006-4d90-f191-5841-31a1c844f24f";
        QTest::newRow("UUID_VER_SERVICE") << QString(ProtoTypeUUIDs::UUID_VER_SERVICE) << "f97b0030-4d90-f191-5841-31a1c844f24f";
    }
    void constantsAreInThePlatformTextForm()
    {
        QFETCH(QString, constant);
        QFETCH(QString, expected);
        QCOMPARE(constant, expected); // compared as exact text by the view model
        // 32 hex digits and 4 hyphens make 36, so the text carries no braces, which
        // QUuid::toString() would add by default.
        QCOMPARE(constant.size(), 36);
        QVERIFY(constant.endsWith("-4d90-f191-5841-31a1c844f24f"));
        // Parsing and formatting must give back the same text, so a UUID reported by the platform
        // can be matched to a constant by plain string comparison.
        QCOMPARE(Quenvale::Platform::guidText(Quenvale::Platform::parseGuid(constant)), constant);
    }

    void characteristicNumbering()
    {
        QCOMPARE(QString(ProtoTypeUUIDs::UUID_DATA_WRITE).left(8), "f97b0002");
        QCOMPARE(QString(ProtoTypeUUIDs::UUID_DATA_READ).left(8), "f97b0003");
        QCOMPARE(QString(ProtoTypeUUIDs::UUID_ARCH_WRITE).left(8), "f97b0004");
        QCOMPARE(QString(ProtoTypeUUIDs::UUID_ARCH_READ).left(8), "f97b0005");
        QCOMPARE(QString(ProtoTypeUUIDs::UUID_LOC_WRITE).left(8), "f97b0006");
        QCOMPARE(QString(ProtoTypeUUIDs::UUID_LOC_READ).left(8), "f97b0007");
    }

    void servicesListFourDistinctInOrder()
    {
        const ProtoTypeServices services;
        const QList<QUuid> expected{QUuid::fromString(QString(ProtoTypeUUIDs::UUID_DATA_SERVICE)),
                                    QUuid::fromString(QString(ProtoTypeUUIDs::UUID_ARCH_SERVICE)),
                                    QUuid::fromString(QString(ProtoTypeUUIDs::UUID_LOC_SERVICE)),
                                    QUuid::fromString(QString(ProtoTypeUUIDs::UUID_VER_SERVICE))};
        QCOMPARE(services.Guids, expected);
        // The list comparison fixes the order. The set size adds that no two entries are equal,
        // which would also happen if two texts failed to parse and both became the null QUuid.
        QCOMPARE(QSet<QUuid>(services.Guids.begin(), services.Guids.end()).size(), 4);
    }

    void capabilities_data()
    {
        QTest::addColumn<Identificator>("identificator");
        QTest::addColumn<Version>("version");
        QTest::addColumn<bool>("motorController");
        QTest::addColumn<bool>("errorArchive");

        Version initial;
        initial.SetHiMeasurementBoard(1);
        initial.SetHiBTBoard(1);
        initial.SetLoBTBoard(2);
        QTest::newRow("initial records") << Identificator() << initial << false << false;
        // With this board pair the archive is available even at version 0,0, so the version bounds
        // tested below do not apply to it.
        QTest::newRow("2,4 motor controller, any version") << ident(2, 4) << version(0, 0) << true << true;
        // This pair needs a high measurement board version of at least 3 and a high BT board
        // version of at least 2. The row sits on both bounds, and the next two rows each miss one
        // of them: 3,1 and 2,9.
        QTest::newRow("0,0 versions 3,2 (bounds inclusive)") << ident(0, 0) << version(3, 2) << false << true;
        QTest::newRow("0,0 versions 3,1") << ident(0, 0) << version(3, 1) << false << false;
        QTest::newRow("0,0 versions 2,9") << ident(0, 0) << version(2, 9) << false << false;
        QTest::newRow("1,3 versions 7,5") << ident(1, 3) << version(7, 5) << false << true;
        QTest::newRow("2,3 versions 255,255") << ident(2, 3) << version(255, 255) << true << true;
        // Measurement board 2 is enough to count as a motor controller, but the archive is refused
        // because version 2 is below 3.
        QTest::newRow("2,0 versions 2,2") << ident(2, 0) << version(2, 2) << true << false;
        // Versions 9,9 pass both bounds, so the refusals from here to the 0,255 row come from the
        // board pair alone.
        QTest::newRow("3,4") << ident(3, 4) << version(9, 9) << false << false;
        QTest::newRow("255,4") << ident(255, 4) << version(9, 9) << false << false;
        QTest::newRow("0,1") << ident(0, 1) << version(9, 9) << false << false;
        QTest::newRow("0,2") << ident(0, 2) << version(9, 9) << false << false;
        QTest::newRow("1,5") << ident(1, 5) << version(9, 9) << false << false;
        QTest::newRow("0,255") << ident(0, 255) << version(9, 9) << false << false;
        QTest::newRow("other bytes play no part") << ident(2, 4, 0xFF) << version(0, 0, 0xFF) << true << true;
    }
    void capabilities()
    {
        QFETCH(Identificator, identificator);
        QFETCH(Version, version);
        QFETCH(bool, motorController);
        QFETCH(bool, errorArchive);
        QCOMPARE(VersionControl::IsMotorController(identificator), motorController);
        QCOMPARE(VersionControl::IsErrorArchiveAvailable(identificator, version), errorArchive);
    }

    void recordsStartAtZero()
    {
        // The filler is given as 0 here because the records are compared whole; the default filler
        // would make them differ.
        QCOMPARE(Version(), version(0, 0, 0));
        QCOMPARE(Identificator(), ident(0, 0, 0));
    }
};

// The test needs no window system, so a QCoreApplication is enough. The .moc include that follows
// is required because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestIdentity)
#include "tst_identity.moc"
