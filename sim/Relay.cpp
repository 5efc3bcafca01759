/*
 * Plays the relay's side of the GATT channels: it takes written commands, answers them from stored
 * parameter blocks, sends live samples and streams archives through the sink. handleWrite picks
 * the action from the first byte; answers on the data channel leave on a later event-loop turn. An
 * archive request fills a Burst, which pump empties in slices, calling refill for the next entry
 * whenever the queue runs dry. If the sink refuses a message, pumping rests until sinkReady. Link
 * state and the notification switches gate all sending, and the configured faults alter messages
 * on the way out.
 */
#include "Relay.h"

#include "Protocol.h"

namespace Quenvale::Sim {

namespace {
// The default block is 16 bytes long: six words, two single bytes and a last word. Command 0x03
// replaces exactly that many, so the two must change together.
QByteArray defaultParams()
{
    QByteArray p;
    putLe16(p, 230); // RMS
    putLe16(p, 190); // low threshold
    putLe16(p, 250); // high threshold
    putLe16(p, 5);   // hysteresis
    putLe16(p, 1);   // phase sequence
    putLe16(p, 15);  // phase imbalance
    p.append(char(10)); // deviation
    p.append(char(1));  // relay type
    // Both values share one word: the low 12 bits hold the primary, the top four the secondary.
    // Here 0x064 and 0x5000 give 0x5064, and a secondary above 15 would not fit.
    putLe16(p, quint16((100 & 0x0FFF) | (5 << 12))); // primary 100, secondary 5
    return p;
}

// Seven words, the 14 bytes that command 0x07 writes.
QByteArray defaultTParams()
{
    QByteArray p;
    for (quint16 v : {50, 30, 10, 40, 5, 20, 60})
        putLe16(p, v);
    return p;
}

QByteArray words(std::initializer_list<quint16> values)
{
    QByteArray p;
    for (quint16 v : values)
        putLe16(p, v);
    return p;
}
} // namespace

Relay::Relay(DeviceConfig &config, NotifySink &sink, QObject *parent)
    : QObject(parent)
    , m_cfg(config)
    , m_sink(sink)
    , m_params(defaultParams())
    , m_tparams(defaultTParams())
    , m_motorParams(words({110, 10, 90}))
    , m_motorTParams(words({50, 30, 40}))
    , m_location(config.location.toUtf8())
{
    // Qt's default coarse timers may be off by several percent, which would show in the live
    // period.
    m_live.setTimerType(Qt::PreciseTimer);
    connect(&m_live, &QTimer::timeout, this, &Relay::liveTick);
    m_pump.setSingleShot(true);
    connect(&m_pump, &QTimer::timeout, this, &Relay::pump);
    const QDateTime now = QDateTime::currentDateTime();
    // Milliseconds are cut off, as the device time has whole seconds only.
    m_clockBase = QDateTime(now.date(), QTime(now.time().hour(), now.time().minute(), now.time().second()));
    m_clockRunning.start();
}

// The clock is a base time plus the time elapsed since it was set. Whoever sets the base must
// restart the elapsed timer too, or the old running time is added again.
QDateTime Relay::clockNow() const
{
    return m_clockBase.addMSecs(m_clockRunning.elapsed());
}

// Losing the link ends bursts and clears everything that belonged to it, so a client has to switch
// notifications on again. Parameters, location and clock survive.
void Relay::setConnected(bool connected)
{
    if (m_connected == connected)
        return;
    m_connected = connected;
    if (connected) {
        configChanged();
        return;
    }
    m_live.stop();
    stopBurst(m_burst);
    stopBurst(m_errBurst);
    m_waitingForSink = false; // what waited for the old link is gone with it
    m_armed = m_errArmed = false;
    for (bool &n : m_notifying)
        n = false;
}

bool Relay::isNotifying(Channel ch) const
{
    return m_notifying[int(ch)];
}

void Relay::setNotifying(Channel ch, bool on)
{
    const bool was = m_notifying[int(ch)];
    m_notifying[int(ch)] = on;
    if (!on && ch == Channel::Archive) {
        stopBurst(m_burst);
        stopBurst(m_errBurst);
        // Without this, schedulePump would keep turning away the pump for a message that no longer
        // exists.
        m_waitingForSink = false;
    }
    if (on && !was && ch == Channel::Location) {
        // The relay tells its location as soon as its notifications are switched on.
        QTimer::singleShot(0, this, [this] {
            // Checked again when the timer fires, since the link or the subscription may have gone
            // in between.
            if (m_connected && m_notifying[int(Channel::Location)])
                m_sink.notify(Channel::Location, m_location, false);
        });
    }
}

void Relay::setLocation(const QByteArray &text)
{
    m_location = text;
    if (m_connected && m_notifying[int(Channel::Location)])
        m_sink.notify(Channel::Location, m_location, false);
}

void Relay::configChanged()
{
    if (m_connected && m_cfg.livePeriodMs > 0) {
        // Restarting a timer that already has the right period would delay the next sample for
        // nothing.
        if (!m_live.isActive() || m_live.interval() != m_cfg.livePeriodMs)
            m_live.start(m_cfg.livePeriodMs);
    } else {
        m_live.stop();
    }
    // Lets a changed burst rate take effect at once.
    if (m_burst.active || m_errBurst.active)
        schedulePump(0);
}

// Shortens a message for the fault options, by at least one byte if it has any. With 13 bytes, a
// shortLength of 20 keeps 12, and 0 keeps half, which is 6.
QByteArray Relay::cutShort(const QByteArray &m) const
{
    const int keep = m_cfg.faults.shortLength > 0 ? qMin(m_cfg.faults.shortLength, int(m.size()) - 1)
                                                  : int(m.size()) / 2;
    return m.left(qMax(0, keep));
}

// Answers to commands pass through here too, so they count towards shortLiveEvery and can be cut.
// The sink's result is not looked at: a refused message is not repeated.
void Relay::sendLive(QByteArray message)
{
    ++m_liveSent;
    if (m_cfg.faults.shortLiveEvery > 0 && m_liveSent % quint64(m_cfg.faults.shortLiveEvery) == 0)
        message = cutShort(message);
    m_sink.notify(Channel::Data, message, false);
}

void Relay::liveTick()
{
    if (!m_connected || !m_notifying[int(Channel::Data)])
        return;
    const LiveSample s = liveSample(m_tick++, m_cfg.seed);
    sendLive(liveType1(s));
    sendLive(liveType8(s, clockNow()));
    LiveSample second = s;
    if (!m_cfg.isMotorController()) // a plain relay measures the voltage-current shifts only
        second.loadCoeff = second.uiImbalance = second.evenDistribution = 0;
    sendLive(liveType12(second));
    // The tick was already advanced above, so a setting of 5 acts on the 5th, 10th and 15th
    // sample.
    if (m_cfg.faults.unknownTypeEvery > 0 && m_tick % quint64(m_cfg.faults.unknownTypeEvery) == 0)
        sendLive(QByteArray(1, char(4)) + QByteArray(16, char(0x5A)));
}

void Relay::answer(QByteArray message)
{
    // Answers go out after the write that asked for them, in the order asked.
    QTimer::singleShot(0, this, [this, message] {
        if (m_connected && m_notifying[int(Channel::Data)])
            sendLive(message);
    });
}

// Unknown codes and parameter writes that are too short change nothing and get no answer; they are
// still counted and kept as the last write.
void Relay::handleWrite(Channel ch, const QByteArray &d)
{
    ++m_writes;
    m_lastWrite = d;
    if (ch == Channel::Location) {
        m_location = d;
        return;
    }
    if (d.isEmpty())
        return;
    const quint8 code = quint8(d.at(0));
    const bool motor = m_cfg.isMotorController();
    if (ch == Channel::Archive) {
        switch (code) {
        case 0x73: m_armed = true; break;
        case 0x71: startBurst(m_burst, 0x20, m_cfg.archiveSize); break;
        case 0x72: stopBurst(m_burst); m_armed = false; break;
        case 0x83: m_errArmed = m_cfg.hasErrorArchive(); break;
        case 0x81:
            if (m_cfg.hasErrorArchive())
                startBurst(m_errBurst, 0x30, m_cfg.errArchiveSize);
            break;
        case 0x82: stopBurst(m_errBurst); m_errArmed = false; break;
        default: break;
        }
        return;
    }
    switch (code) {
    case 0x02: answer(QByteArray(1, char(2)) + m_params); break;
    // The block follows the code byte, hence 17 bytes for a block of 16. Extra bytes are ignored.
    case 0x03: if (d.size() >= 17) m_params = d.mid(1, 16); break;
    case 0x05: {
        const QDateTime t = decodeDeviceTime(d, 1);
        if (d.size() >= 7 && t.isValid()) {
            m_clockBase = t;
            m_clockRunning.restart();
        }
        break;
    }
    case 0x06: answer(QByteArray(1, char(6)) + m_tparams); break;
    case 0x07: if (d.size() >= 15) m_tparams = d.mid(1, 14); break;
    case 0x09: answer(QByteArray(1, char(9)) + m_cfg.version.left(4)); break;
    case 0x0F: answer(QByteArray(1, char(15)) + m_cfg.identification.left(5)); break;
    case 0x10: if (motor) answer(QByteArray(1, char(16)) + m_motorParams); break;
    case 0x11: if (motor && d.size() >= 7) m_motorParams = d.mid(1, 6); break;
    case 0x12: if (motor) answer(QByteArray(1, char(18)) + m_motorTParams); break;
    case 0x13: if (motor && d.size() >= 7) m_motorTParams = d.mid(1, 6); break;
    default: break;
    }
}

// Starts an archive from its first entry, also when that burst is already running. An archive of
// size 0 still sends its count and completion.
void Relay::startBurst(Burst &b, quint8 base, int size)
{
    if (!m_connected || !m_notifying[int(Channel::Archive)])
        return; // nobody listens: a real relay sends nothing either
    // The flag is shared by both bursts, so it may be cleared only when neither runs; otherwise
    // the other one would push into a sink that has just refused.
    if (!m_burst.active && !m_errBurst.active)
        m_waitingForSink = false;
    b = Burst();
    b.active = true;
    b.base = base;
    b.size = size;
    const QDateTime now = clockNow();
    b.last = QDateTime(now.date(), QTime(now.time().hour(), now.time().minute()));
    // With 100 entries and a countDeficit of 3, 97 are announced while 100 are sent.
    b.queue.append(archiveCount(base, quint16(qMax(0, size - m_cfg.faults.countDeficit))));
    b.started.start();
    schedulePump(0);
}

// The counters stay, so state() can still tell how far a stopped burst got.
void Relay::stopBurst(Burst &b)
{
    b.active = false;
    b.queue.clear();
}

// Adds the next step to an empty queue: one entry's records, then the completion, and on the call
// after that the end of the burst. The burst thus stays active until its completion has gone out.
void Relay::refill(Burst &b)
{
    if (b.nextEntry < b.size) {
        const int drop = m_cfg.faults.disconnectAfterEntries;
        // Zero drops the link before the first entry; a negative value turns this off.
        if (drop >= 0 && b.entriesSent >= drop) {
            stopBurst(b);
            // Deferred because pump is still working on this burst, and a dropped link resets
            // both.
            QTimer::singleShot(0, this, [this] { emit linkDropRequested(); });
            return;
        }
        const bool err = b.base == 0x30;
        const ArchiveEntry e = archiveEntry(b.nextEntry, b.size, b.last, m_cfg.archivePeriodSeconds, err,
                                            m_cfg.seed + (err ? 1000 : 0));
        ++b.nextEntry;
        ++b.entriesSent;
        const bool badDate = m_cfg.faults.invalidDateEvery > 0 && b.entriesSent % m_cfg.faults.invalidDateEvery == 0;
        for (QByteArray r : archiveRecords(e, b.base, m_cfg.isMotorController(), badDate)) {
            ++m_archiveRecordsSent;
            // This counter is not part of Burst, so it runs on across both archives and later
            // bursts.
            if (m_cfg.faults.shortArchiveEvery > 0 && m_archiveRecordsSent % quint64(m_cfg.faults.shortArchiveEvery) == 0)
                r = cutShort(r);
            b.queue.append(r);
        }
        if (m_cfg.faults.unknownTypeEvery > 0 && b.entriesSent % m_cfg.faults.unknownTypeEvery == 0)
            b.queue.append(QByteArray(1, char(b.base + 5)) + QByteArray(14, char(0xA5)));
        return;
    }
    if (!b.completionQueued) {
        b.completionQueued = true;
        b.queue.append(archiveCompletion(b.base));
        if (m_cfg.faults.repeatCompletion)
            b.queue.append(archiveCompletion(b.base));
        return;
    }
    b.active = false;
}

// Can bring a pending run forward but does not push it back. While the sink is full it does
// nothing, and sinkReady starts the pump again.
void Relay::schedulePump(int ms)
{
    if (m_waitingForSink)
        return;
    if (!m_pump.isActive() || m_pump.remainingTime() > ms)
        m_pump.start(ms);
}

void Relay::sinkReady()
{
    if (!m_waitingForSink)
        return;
    m_waitingForSink = false;
    schedulePump(0);
}

void Relay::pump()
{
    // A bounded slice per event-loop turn keeps the relay answering commands (0x72) mid-burst.
    int budget = 4096;
    bool preferErr = false;
    bool throttled = false;
    // Compares the messages due by now with those sent; the extra 1 lets the first one out at time
    // zero. At 500 per second, 100 ms allow 51 messages. A rate of 0 or less means no limit.
    const auto allowed = [this](const Burst &b) {
        return m_cfg.burstRate <= 0 || b.started.elapsed() * m_cfg.burstRate / 1000 - b.forgiven + 1 - b.sent > 0;
    };
    // At a set rate the link sends at most a few milliseconds' worth at once: when this loop ran
    // late, the values it missed are sent later, not in one catching-up rush that no radio makes.
    if (m_cfg.burstRate > 0) {
        const qint64 window = std::max(1, m_cfg.burstRate / 200);
        for (Burst *b : {&m_burst, &m_errBurst}) {
            // At 1000 per second the window is 5. After 100 ms with 60 sent, the burst is 40
            // behind, so 35 are forgiven and about 5 may be caught up now.
            const qint64 behind = b->started.elapsed() * m_cfg.burstRate / 1000 - b->forgiven - b->sent;
            if (b->active && behind > window)
                b->forgiven += behind - window;
        }
    }
    while (budget > 0) {
        Burst *b = nullptr;
        Burst *order[2] = {preferErr ? &m_errBurst : &m_burst, preferErr ? &m_burst : &m_errBurst};
        throttled = false;
        for (Burst *c : order) {
            if (!c->active)
                continue;
            if (!allowed(*c)) {
                throttled = true;
                continue;
            }
            b = c;
            break;
        }
        if (!b)
            break;
        // Gives the other burst the next turn, so two running archives interleave.
        preferErr = (b == &m_burst);
        if (b->queue.isEmpty()) {
            refill(*b);
            continue;
        }
        // The message leaves the queue only once the sink has taken it. A refused one stays in
        // front and goes first after sinkReady.
        if (!m_sink.notify(Channel::Archive, b->queue.first(), true)) {
            m_waitingForSink = true;
            return;
        }
        b->queue.removeFirst();
        ++b->sent;
        --budget;
    }
    // A throttled burst looks again after 1 ms; a used-up budget continues as soon as other events
    // have had their turn.
    if (m_burst.active || m_errBurst.active)
        schedulePump(throttled ? 1 : 0);
}

QVariantMap Relay::state() const
{
    QVariantMap s;
    s.insert(QStringLiteral("connected"), m_connected);
    // The indexes are the Channel values, so the order of that enum matters here.
    s.insert(QStringLiteral("notifyingData"), m_notifying[0]);
    s.insert(QStringLiteral("notifyingArchive"), m_notifying[1]);
    s.insert(QStringLiteral("notifyingLocation"), m_notifying[2]);
    s.insert(QStringLiteral("params"), m_params);
    s.insert(QStringLiteral("tparams"), m_tparams);
    s.insert(QStringLiteral("motorParams"), m_motorParams);
    s.insert(QStringLiteral("motorTParams"), m_motorTParams);
    s.insert(QStringLiteral("location"), m_location);
    s.insert(QStringLiteral("clock"), encodeDeviceTime(clockNow()));
    s.insert(QStringLiteral("writes"), qulonglong(m_writes));
    s.insert(QStringLiteral("lastWrite"), m_lastWrite);
    s.insert(QStringLiteral("liveSent"), qulonglong(m_liveSent));
    s.insert(QStringLiteral("archiveArmed"), m_armed);
    s.insert(QStringLiteral("errArchiveArmed"), m_errArmed);
    s.insert(QStringLiteral("archiveActive"), m_burst.active);
    s.insert(QStringLiteral("errArchiveActive"), m_errBurst.active);
    s.insert(QStringLiteral("archiveEntriesSent"), m_burst.entriesSent);
    s.insert(QStringLiteral("errArchiveEntriesSent"), m_errBurst.entriesSent);
    s.insert(QStringLiteral("motorController"), m_cfg.isMotorController());
    s.insert(QStringLiteral("errorArchive"), m_cfg.hasErrorArchive());
    return s;
}

} // namespace Quenvale::Sim
