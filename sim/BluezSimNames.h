// What the parts of the simulated bluetoothd share: BlueZ's names as bluetoothd spells them (kept
// apart from the backend's own on purpose: a slip in one must not hide in the other), and small
// helpers for the arguments of calls.
#pragma once

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QString>
#include <QVariantMap>

namespace Quenvale::Sim {

inline const QString kBluez = QStringLiteral("org.bluez");
inline const QString kAdapter = QStringLiteral("org.bluez.Adapter1");
inline const QString kDevice = QStringLiteral("org.bluez.Device1");
inline const QString kService = QStringLiteral("org.bluez.GattService1");
inline const QString kChar = QStringLiteral("org.bluez.GattCharacteristic1");
inline const QString kDesc = QStringLiteral("org.bluez.GattDescriptor1");
inline const QString kAgentManager = QStringLiteral("org.bluez.AgentManager1");
inline const QString kProfileManager = QStringLiteral("org.bluez.ProfileManager1");
inline const QString kAgent = QStringLiteral("org.bluez.Agent1");
inline const QString kProps = QStringLiteral("org.freedesktop.DBus.Properties");
inline const QString kIntrospectable = QStringLiteral("org.freedesktop.DBus.Introspectable");
inline const QString kObjectManager = QStringLiteral("org.freedesktop.DBus.ObjectManager");
inline const QString kControl = QStringLiteral("org.quenvale.Sim1");
inline const QString kControlPath = QStringLiteral("/org/quenvale/sim");
inline const QString kControlName = QStringLiteral("org.quenvale.Sim");
inline const QString kErr = QStringLiteral("org.bluez.Error.");
inline const QString kValue = QStringLiteral("Value");

inline QVariantMap argMap(const QVariant &v)
{
    if (v.canConvert<QDBusArgument>())
        return qdbus_cast<QVariantMap>(v.value<QDBusArgument>());
    return v.toMap();
}

inline QString devicePathFor(const QString &adapter, const QString &address)
{
    QString a = address;
    return adapter + QStringLiteral("/dev_") + a.replace(u':', u'_');
}

inline QString hex4(int v)
{
    return QStringLiteral("%1").arg(v, 4, 16, QLatin1Char('0'));
}

inline QString fullUuid(const QString &u)
{
    const QString l = u.toLower();
    if (l.size() == 4)
        return QStringLiteral("0000%1-0000-1000-8000-00805f9b34fb").arg(l);
    if (l.size() == 8)
        return QStringLiteral("%1-0000-1000-8000-00805f9b34fb").arg(l);
    return l;
}

inline QString signatureOf(const QVariant &v)
{
    const char *sig = QDBusMetaType::typeToSignature(v.metaType());
    return sig ? QString::fromLatin1(sig) : QString();
}

// bluetoothd's parser of ReadValue / WriteValue options: "offset" is a uint16 and "type" a string
// (keys in any case); any other type for them makes the call InvalidArguments.
inline bool parseValueOptions(const QVariantMap &options, int *offset, QString *type)
{
    for (auto it = options.cbegin(); it != options.cend(); ++it) {
        if (it.key().compare(u"offset", Qt::CaseInsensitive) == 0) {
            if (signatureOf(it.value()) != u"q")
                return false;
            *offset = it.value().toInt();
        } else if (type && it.key().compare(u"type", Qt::CaseInsensitive) == 0) {
            if (signatureOf(it.value()) != u"s")
                return false;
            *type = it.value().toString();
        }
    }
    return true;
}

} // namespace Quenvale::Sim
