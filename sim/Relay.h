// The relay's own behaviour behind its GATT characteristics: live data, answers to commands,
// stored parameters, clock, location and the two archive bursts.
#pragma once

#include "Scene.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <QVariantMap>

namespace Quenvale::Sim {

enum class Channel { Data, Archive, Location };

// Where the relay's notifications go (the GATT layer: a D-Bus signal or an acquired socket).
class NotifySink
{
public:
    virtual ~NotifySink() = default;
    // `mayDefer`: the transport may refuse for now (returns false) and the relay retries after
    // `ready()`; otherwise the value is always taken.
    virtual bool notify(Channel ch, const QByteArray &value, bool mayDefer) = 0;
};

class Relay : public QObject
{
    Q_OBJECT
public:
    Relay(DeviceConfig &config, NotifySink &sink, QObject *parent = nullptr);

    void setConnected(bool connected);
    void setNotifying(Channel ch, bool on);
    bool isNotifying(Channel ch) const;
    void handleWrite(Channel ch, const QByteArray &data);
    void configChanged();
    // The location changes on the relay's side (set by the test control), notified when on.
    void setLocation(const QByteArray &text);
    // The transport can take more deferred notifications.
    void sinkReady();
    QVariantMap state() const;
    QDateTime clockNow() const;

signals:
    // The relay drops the link on its own (a fault switch).
    void linkDropRequested();

private:
    struct Burst {
        bool active = false;
        quint8 base = 0x20;
        int size = 0;
        int nextEntry = 0;
        int entriesSent = 0;
        QList<QByteArray> queue;
        bool completionQueued = false;
        QDateTime last;
        QElapsedTimer started;
        qint64 sent = 0;
        qint64 forgiven = 0; // values a late turn of the loop did not send: a radio never catches up
    };

    void liveTick();
    void answer(QByteArray message);
    void sendLive(QByteArray message);
    void startBurst(Burst &b, quint8 base, int size);
    void stopBurst(Burst &b);
    void refill(Burst &b);
    void pump();
    void schedulePump(int ms);
    QByteArray cutShort(const QByteArray &m) const;

    DeviceConfig &m_cfg;
    NotifySink &m_sink;
    bool m_connected = false;
    bool m_notifying[3] = {false, false, false};
    QTimer m_live;
    QTimer m_pump;
    quint64 m_tick = 0;
    quint64 m_liveSent = 0;
    quint64 m_archiveRecordsSent = 0;
    quint64 m_writes = 0;
    QByteArray m_lastWrite;
    bool m_armed = false;
    bool m_errArmed = false;
    Burst m_burst;
    Burst m_errBurst;
    bool m_waitingForSink = false;

    QByteArray m_params;       // 16 bytes after the type byte of a type-2 answer
    QByteArray m_tparams;      // 14 bytes, type 6
    QByteArray m_motorParams;  // 6 bytes, type 16
    QByteArray m_motorTParams; // 6 bytes, type 18
    QByteArray m_location;
    QDateTime m_clockBase;
    QElapsedTimer m_clockRunning;
};

} // namespace Quenvale::Sim
