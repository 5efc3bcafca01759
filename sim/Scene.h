// What the simulated adapter sees: its own identity, global behaviour and the devices in range.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace Quenvale::Sim {

// Faults a relay can be told to commit; 0 / false / -1 means off.
struct Faults {
    int shortArchiveEvery = 0;     // every N-th archive notification is cut short
    int shortLiveEvery = 0;        // every N-th live-data notification is cut short
    int shortLength = 0;           // bytes kept of a cut message; 0 = half of it
    int invalidDateEvery = 0;      // every N-th archive entry carries month 13
    int unknownTypeEvery = 0;      // after every N-th entry / live tick, one message of an unknown type
    int countDeficit = 0;          // the count message announces this many entries fewer than sent
    bool repeatCompletion = false; // the completion message is sent twice
    int disconnectAfterEntries = -1; // the relay drops the link after this many entries of a burst
};

struct DeviceConfig {
    enum class Kind { Relay, Other };
    Kind kind = Kind::Relay;
    QString name;
    QString address;               // upper-case, colon separated
    QString addressType = QStringLiteral("random");
    int rssi = -60;
    QStringList advertisedUuids;
    bool inRange = true;
    int appearDelayMs = 150;       // after discovery starts
    // Relay only.
    QByteArray identification = QByteArray("\x02\x01\x04\x01\x01", 5);
    QByteArray version = QByteArray("\x03\x01\x02\x04", 4);
    int archiveSize = 1000;
    int errArchiveSize = 100;
    int archivePeriodSeconds = 600; // time between archive entries
    int burstRate = 0;             // archive notifications per second, 0 = as fast as the bus takes them
    int livePeriodMs = 500;
    int mtu = 23;
    QString location = QStringLiteral("Цех 1");
    quint32 seed = 1;
    int connectFailures = 0;       // the next N Connect calls fail as a lost connection attempt
    QString pairingFailure;        // forces Pair to fail with this org.bluez.Error name
    Faults faults;

    bool isMotorController() const;
    bool hasErrorArchive() const;
};

struct SimSettings {
    QString adapterAddress = QStringLiteral("5C:F3:70:A1:00:01");
    QString adapterName = QStringLiteral("quenvale-sim");
    QString pairingMethod = QStringLiteral("RequestConfirmation"); // none, RequestConfirmation, RequestAuthorization
    int agentTimeoutMs = 30000;
    int connectDelayMs = 80;
    int resolveDelayMs = 40;
    int connectTimeoutMs = 5000;   // Connect to a device out of range fails after this
    int pairDelayMs = 60;
    int rssiIntervalMs = 500;      // how often a discovered device re-announces its signal strength
    int temporaryTimeoutMs = 30000; // unpaired devices vanish this long after discovery stopped; 0 = never
    bool adapterPowered = true;    // off: StartDiscovery, Connect, Pair answer NotReady
    bool adapterPresent = true;    // absent: no Adapter1 object, as with the dongle pulled out
    QList<DeviceConfig> devices;
};

SimSettings defaultScene();
// Reads a scene; fields left out keep the defaults. Returns false with `error` set on bad input.
bool loadScene(const QString &file, SimSettings &out, QString &error);
bool applySettingsJson(const QJsonObject &o, SimSettings &out, QString &error);
bool applyDeviceJson(const QJsonObject &o, DeviceConfig &d, QString &error);

// Sets one option by name ("burstRate", "faults.countDeficit", ...); false when unknown or mistyped.
bool setDeviceOption(DeviceConfig &d, const QString &key, const QVariant &value, QString &error);
bool setGlobalOption(SimSettings &s, const QString &key, const QVariant &value, QString &error);

QString normaliseAddress(const QString &address);
bool isValidAddress(const QString &address);

} // namespace Quenvale::Sim
