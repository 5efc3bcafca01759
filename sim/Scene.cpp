#include "Scene.h"

#include "Protocol.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace Quenvale::Sim {

// The size test comes first, so an empty identification answers false instead of being read out of
// bounds.
bool DeviceConfig::isMotorController() const
{
    return identification.size() >= 1 && quint8(identification.at(0)) == 2;
}

// Decides from bytes 0 and 2 of the identification and, for some values, from the version. The
// motor device of defaultScene has 2 and 4 there, so the last line answers true; the plain one has
// 1 and 1 and gets false.
bool DeviceConfig::hasErrorArchive() const
{
    // Bytes up to index 2 are read from both arrays below, so anything shorter is answered with
    // false, even where the version would not decide the result.
    if (identification.size() < 3 || version.size() < 3)
        return false;
    const quint8 meas = quint8(identification.at(0));
    const quint8 bt = quint8(identification.at(2));
    if (meas > 2)
        return false;
    // Here the version decides: 03 01 02 04 passes with 3 and 2, while 02 04 01 07 fails on its
    // first byte. Byte 1 is not looked at.
    if (bt == 0 || bt == 3)
        return quint8(version.at(0)) >= 3 && quint8(version.at(2)) >= 2;
    return bt == 4;
}

// Brings an address to the one spelling used for storing and comparing; isValidAddress accepts no
// lower-case letters, so this has to run before it.
QString normaliseAddress(const QString &address)
{
    return address.trimmed().toUpper();
}

bool isValidAddress(const QString &address)
{
    // Static, so the pattern is compiled on the first call only. It wants six pairs of upper-case
    // hex digits joined by colons.
    static const QRegularExpression re(QStringLiteral("^[0-9A-F]{2}(:[0-9A-F]{2}){5}$"));
    return re.match(address).hasMatch();
}

SimSettings defaultScene()
{
    SimSettings s;
    DeviceConfig motor;
    motor.name = QStringLiteral("QV-Relay-M 0417");
    motor.address = QStringLiteral("C4:7F:51:00:04:17");
    motor.rssi = -52;
    // The length is given explicitly, so the array would keep its size even if one of the bytes
    // were changed to zero.
    motor.identification = QByteArray("\x02\x01\x04\x01\x01", 5); // motor controller, error archive
    motor.version = QByteArray("\x03\x02\x02\x05", 4);
    motor.archiveSize = 2000;
    motor.errArchiveSize = 120;
    motor.advertisedUuids = {QString::fromLatin1(Uuids::DataService)};
    motor.location = QStringLiteral("Насосная");
    motor.seed = 17;
    motor.appearDelayMs = 120;
    s.devices.append(motor);

    DeviceConfig plain;
    plain.name = QStringLiteral("QV-Relay 0932");
    plain.address = QStringLiteral("C4:7F:51:00:09:32");
    plain.rssi = -67;
    plain.identification = QByteArray("\x01\x01\x01\x02\x01", 5); // neither motor nor error archive
    plain.version = QByteArray("\x02\x04\x01\x07", 4);
    plain.archiveSize = 500;
    plain.errArchiveSize = 0;
    plain.advertisedUuids = {QString::fromLatin1(Uuids::DataService)};
    plain.location = QStringLiteral("Щит 3");
    plain.seed = 32;
    plain.appearDelayMs = 260;
    s.devices.append(plain);

    // The relay-only fields keep their defaults here, so identification still starts with 2 and
    // isMotorController answers true for this device as well. Look at kind before using them.
    DeviceConfig other;
    other.kind = DeviceConfig::Kind::Other;
    other.name = QStringLiteral("Fitness Band");
    other.address = QStringLiteral("E2:10:9A:33:5B:01");
    other.rssi = -74;
    other.advertisedUuids = {QString::fromLatin1(Uuids::BatteryService)};
    other.appearDelayMs = 60;
    s.devices.append(other);
    return s;
}

namespace {

// Leaves out untouched when the value does not convert. A numeric string such as "12" converts
// too.
bool toInt(const QVariant &v, int &out)
{
    bool ok = false;
    const int i = v.toInt(&ok);
    if (!ok)
        return false;
    out = i;
    return true;
}

// Accepts a ready byte array or a list of numbers from 0 to 255, the form a JSON array takes. The
// list is collected in a local array, so out stays as it was when an element is refused.
bool toBytes(const QVariant &v, QByteArray &out)
{
    if (v.metaType() == QMetaType::fromType<QByteArray>()) {
        out = v.toByteArray();
        return true;
    }
    const QVariantList list = v.toList();
    // toList gives an empty list both for a real empty list and for a value that is no list;
    // canConvert tells the two apart.
    if (list.isEmpty() && !v.canConvert<QVariantList>())
        return false;
    QByteArray b;
    for (const QVariant &e : list) {
        bool ok = false;
        const int i = e.toInt(&ok);
        if (!ok || i < 0 || i > 255)
            return false;
        b.append(char(i));
    }
    out = b;
    return true;
}

} // namespace

// Compares the key with the known names in turn and returns from the branch that matches. A
// refused value leaves its field unchanged, because the checks run before the assignment.
bool setDeviceOption(DeviceConfig &d, const QString &key, const QVariant &value, QString &error)
{
    // Both bounds are inclusive: an rssi of 20 is stored, while 21 gives "rssi needs an integer
    // from -127 to 20".
    auto intOpt = [&](int &field, int min, int max) {
        int i = 0;
        if (!toInt(value, i) || i < min || i > max) {
            error = QStringLiteral("%1 needs an integer from %2 to %3").arg(key).arg(min).arg(max);
            return false;
        }
        field = i;
        return true;
    };
    if (key == u"name") { d.name = value.toString(); return true; }
    if (key == u"address") {
        const QString a = normaliseAddress(value.toString());
        // The message quotes the text as it was given, not the normalised form, so that the user
        // can find it in the input.
        if (!isValidAddress(a)) { error = QStringLiteral("bad address %1").arg(value.toString()); return false; }
        d.address = a;
        return true;
    }
    if (key == u"kind") {
        const QString k = value.toString();
        if (k == u"relay") d.kind = DeviceConfig::Kind::Relay;
        else if (k == u"other") d.kind = DeviceConfig::Kind::Other;
        else { error = QStringLiteral("kind is relay or other"); return false; }
        return true;
    }
    if (key == u"addressType") {
        const QString t = value.toString();
        if (t != u"public" && t != u"random") { error = QStringLiteral("addressType is public or random"); return false; }
        d.addressType = t;
        return true;
    }
    if (key == u"rssi") return intOpt(d.rssi, -127, 20);
    // toBool reports no failure, so unlike the integer options this one accepts a value of any
    // type.
    if (key == u"inRange") { d.inRange = value.toBool(); return true; }
    if (key == u"appearDelayMs") return intOpt(d.appearDelayMs, 0, 600000);
    if (key == u"advertisedUuids") { d.advertisedUuids = value.toStringList(); return true; }
    if (key == u"identification" || key == u"version") {
        QByteArray b;
        // The length must match exactly: five numbers are right for identification but refused for
        // version, which takes four.
        const int want = key == u"version" ? 4 : 5;
        if (!toBytes(value, b) || b.size() != want) {
            error = QStringLiteral("%1 needs %2 bytes").arg(key).arg(want);
            return false;
        }
        (key == u"version" ? d.version : d.identification) = b;
        return true;
    }
    if (key == u"archiveSize") return intOpt(d.archiveSize, 0, 65535);
    if (key == u"errArchiveSize") return intOpt(d.errArchiveSize, 0, 65535);
    if (key == u"archivePeriodSeconds") return intOpt(d.archivePeriodSeconds, 1, 86400);
    if (key == u"burstRate") return intOpt(d.burstRate, 0, 10000000);
    if (key == u"livePeriodMs") return intOpt(d.livePeriodMs, 0, 3600000);
    if (key == u"mtu") return intOpt(d.mtu, 23, 517);
    if (key == u"location") { d.location = value.toString(); return true; }
    // The field is unsigned and cannot bind to intOpt's int reference, so the value goes through a
    // local int. The limit 1 << 30 is 1073741824, which still fits an int.
    if (key == u"seed") { int i = 0; if (!intOpt(i, 0, 1 << 30)) return false; d.seed = quint32(i); return true; }
    if (key == u"connectFailures") return intOpt(d.connectFailures, 0, 1000);
    if (key == u"pairingFailure") { d.pairingFailure = value.toString(); return true; }
    Faults &f = d.faults;
    if (key == u"faults.shortArchiveEvery") return intOpt(f.shortArchiveEvery, 0, 1 << 30);
    if (key == u"faults.shortLiveEvery") return intOpt(f.shortLiveEvery, 0, 1 << 30);
    if (key == u"faults.shortLength") return intOpt(f.shortLength, 0, 512);
    if (key == u"faults.invalidDateEvery") return intOpt(f.invalidDateEvery, 0, 1 << 30);
    if (key == u"faults.unknownTypeEvery") return intOpt(f.unknownTypeEvery, 0, 1 << 30);
    if (key == u"faults.countDeficit") return intOpt(f.countDeficit, 0, 65535);
    if (key == u"faults.repeatCompletion") { f.repeatCompletion = value.toBool(); return true; }
    // The lower bound is -1 rather than 0, because -1 is the off value of this fault.
    if (key == u"faults.disconnectAfterEntries") return intOpt(f.disconnectAfterEntries, -1, 65535);
    error = QStringLiteral("unknown device option %1").arg(key);
    return false;
}

bool setGlobalOption(SimSettings &s, const QString &key, const QVariant &value, QString &error)
{
    auto intOpt = [&](int &field, int min, int max) {
        bool ok = false;
        const int i = value.toInt(&ok);
        if (!ok || i < min || i > max) {
            error = QStringLiteral("%1 needs an integer from %2 to %3").arg(key).arg(min).arg(max);
            return false;
        }
        field = i;
        return true;
    };
    if (key == u"pairingMethod") {
        const QString m = value.toString();
        if (m != u"none" && m != u"RequestConfirmation" && m != u"RequestAuthorization") {
            error = QStringLiteral("pairingMethod is none, RequestConfirmation or RequestAuthorization");
            return false;
        }
        s.pairingMethod = m;
        return true;
    }
    if (key == u"adapterAddress") {
        const QString a = normaliseAddress(value.toString());
        if (!isValidAddress(a)) { error = QStringLiteral("bad adapter address"); return false; }
        s.adapterAddress = a;
        return true;
    }
    if (key == u"adapterName") { s.adapterName = value.toString(); return true; }
    if (key == u"adapterPowered" || key == u"adapterPresent") {
        if (value.metaType().id() != QMetaType::Bool) {
            error = QStringLiteral("%1 needs true or false").arg(key);
            return false;
        }
        (key == u"adapterPowered" ? s.adapterPowered : s.adapterPresent) = value.toBool();
        return true;
    }
    if (key == u"agentTimeoutMs") return intOpt(s.agentTimeoutMs, 1, 600000);
    if (key == u"connectDelayMs") return intOpt(s.connectDelayMs, 0, 60000);
    if (key == u"resolveDelayMs") return intOpt(s.resolveDelayMs, 0, 60000);
    if (key == u"connectTimeoutMs") return intOpt(s.connectTimeoutMs, 0, 600000);
    if (key == u"pairDelayMs") return intOpt(s.pairDelayMs, 0, 60000);
    if (key == u"rssiIntervalMs") return intOpt(s.rssiIntervalMs, 10, 600000);
    if (key == u"temporaryTimeoutMs") return intOpt(s.temporaryTimeoutMs, 0, 3600000);
    error = QStringLiteral("unknown option %1").arg(key);
    return false;
}

// Applies the keys on top of what d already holds, so the caller can fill in defaults first.
bool applyDeviceJson(const QJsonObject &o, DeviceConfig &d, QString &error)
{
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (it.key() == u"faults") {
            const QJsonObject f = it.value().toObject();
            for (auto fi = f.begin(); fi != f.end(); ++fi) {
                // Flattens the nested object into dotted names: {"faults": {"countDeficit": 3}}
                // sets "faults.countDeficit" to 3. The dotted name also works directly as a device
                // key.
                if (!setDeviceOption(d, QStringLiteral("faults.") + fi.key(), fi.value().toVariant(), error))
                    return false;
            }
            continue;
        }
        if (!setDeviceOption(d, it.key(), it.value().toVariant(), error))
            return false;
    }
    // Checked after the loop, since a missing "address" key never reaches setDeviceOption and
    // would leave the address empty.
    if (!isValidAddress(d.address)) {
        error = QStringLiteral("device %1 needs an address like C4:7F:51:00:04:17").arg(d.name);
        return false;
    }
    return true;
}

bool applySettingsJson(const QJsonObject &o, SimSettings &out, QString &error)
{
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (it.key() == u"devices") {
            if (!it.value().isArray()) { error = QStringLiteral("devices must be an array"); return false; }
            // A "devices" array replaces the whole list, including the devices of defaultScene,
            // and an empty array leaves none. Without the key the existing list stays.
            out.devices.clear();
            for (const QJsonValue &v : it.value().toArray()) {
                if (!v.isObject()) { error = QStringLiteral("each device must be an object"); return false; }
                DeviceConfig d;
                const QJsonObject dev = v.toObject();
                // The kind is read ahead of the other keys because the default for advertisedUuids
                // depends on it. An "advertisedUuids" key in the object still replaces that
                // default.
                if (dev.value(u"kind").toString() == u"other") {
                    d.kind = DeviceConfig::Kind::Other;
                    d.advertisedUuids = {QString::fromLatin1(Uuids::BatteryService)};
                } else {
                    d.advertisedUuids = {QString::fromLatin1(Uuids::DataService)};
                }
                if (!applyDeviceJson(dev, d, error))
                    return false;
                // Plain string comparison is enough, because setDeviceOption stored both addresses
                // in normalised form. The lower-case spelling of an address already used is
                // therefore caught as well.
                for (const DeviceConfig &seen : std::as_const(out.devices)) {
                    if (seen.address == d.address) {
                        error = QStringLiteral("address %1 used twice").arg(d.address);
                        return false;
                    }
                }
                out.devices.append(d);
            }
            continue;
        }
        if (!setGlobalOption(out, it.key(), it.value().toVariant(), error))
            return false;
    }
    return true;
}

// Writes into the settings passed in, so the caller chooses the defaults that a partial file falls
// back on; main starts from defaultScene.
bool loadScene(const QString &file, SimSettings &out, QString &error)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read %1: %2").arg(file, f.errorString());
        return false;
    }
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &pe);
    // A file holding a JSON array parses without error, hence the separate test for an object.
    if (pe.error != QJsonParseError::NoError || !doc.isObject()) {
        error = QStringLiteral("%1 is not a JSON object: %2").arg(file, pe.errorString());
        return false;
    }
    return applySettingsJson(doc.object(), out, error);
}

} // namespace Quenvale::Sim
