/*
 * Converts between signed 100 ns ticks and Qt's dates and times. The getters split a tick count
 * with dayNumber and ticksOfDay, and the factories do the reverse, adding whole days and the time
 * of day. Now asks the clock installed by SetClock and reads the system clock only when there is
 * none.
 */
#include "DateTime.h"

#include <time.h>

namespace Quenvale {

namespace {

// Julian day number of 0001-01-01 in the proleptic Gregorian calendar.
constexpr qint64 JulianDayOfZeroDate = 1721426;

qint64 dayNumber(qint64 ticks)
{
    // Floor division, so that a negative tick count still lands on a whole day.
    qint64 days = ticks / DateTime::TicksPerDay;
    // For -1 tick the division gives 0 and the remainder is -1, so the day becomes -1. ticksOfDay
    // then returns 863999999999, the last tick of the day before the zero date.
    if (ticks % DateTime::TicksPerDay < 0)
        --days;
    return days;
}

qint64 ticksOfDay(qint64 ticks)
{
    return ticks - dayNumber(ticks) * DateTime::TicksPerDay;
}

std::function<DateTime()> &installedClock()
{
    static std::function<DateTime()> clock;
    return clock;
}

} // namespace

DateTime DateTime::Now()
{
    if (installedClock())
        return installedClock()();
    // localtime_r straight away: a several times cheaper road to the local wall clock than
    // QDateTime::currentDateTime, and every live message with a reading takes this road.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    if (!localtime_r(&now.tv_sec, &local))
        return FromQDateTime(QDateTime::currentDateTime());
    const QDate date(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    // tm_sec can be 60 in a leap second; it is held at 59 so the time stays within its minute.
    const qint64 seconds = local.tm_hour * 3600 + local.tm_min * 60 + qMin(local.tm_sec, 59);
    return FromTicks((date.toJulianDay() - JulianDayOfZeroDate) * TicksPerDay + seconds * TicksPerSecond
                     + now.tv_nsec / 100);
}

void DateTime::SetClock(std::function<DateTime()> clock)
{
    installedClock() = std::move(clock);
}

std::optional<DateTime> DateTime::FromParts(int year, int month, int day, int hour, int minute, int second)
{
    // Checked up front because FromDateAndTime does not refuse bad input: it turns an invalid date
    // into the zero date and an invalid time into midnight.
    if (year < 1 || year > 9999 || !QDate::isValid(year, month, day) || !QTime::isValid(hour, minute, second))
        return std::nullopt;
    return FromDateAndTime(QDate(year, month, day), QTime(hour, minute, second));
}

DateTime DateTime::FromQDateTime(const QDateTime &dateTime)
{
    if (!dateTime.isValid())
        return DateTime();
    return FromDateAndTime(dateTime.date(), dateTime.time());
}

DateTime DateTime::FromDateAndTime(QDate date, QTime time)
{
    if (!date.isValid())
        return DateTime();
    const qint64 days = date.toJulianDay() - JulianDayOfZeroDate;
    const qint64 msecs = time.isValid() ? time.msecsSinceStartOfDay() : 0;
    return FromTicks(days * TicksPerDay + msecs * TicksPerMillisecond);
}

QDate DateTime::Date() const
{
    return QDate::fromJulianDay(dayNumber(m_ticks) + JulianDayOfZeroDate);
}

QTime DateTime::TimeOfDay() const
{
    // QTime counts milliseconds, so the finer ticks are cut off here and a round trip through
    // QDateTime loses them.
    return QTime::fromMSecsSinceStartOfDay(int(ticksOfDay(m_ticks) / TicksPerMillisecond));
}

QDateTime DateTime::ToQDateTime() const
{
    return QDateTime(Date(), TimeOfDay(), Qt::LocalTime);
}

int DateTime::Year() const { return Date().year(); }
int DateTime::Month() const { return Date().month(); }
int DateTime::Day() const { return Date().day(); }
// Needs no modulo, unlike the smaller units, since ticksOfDay is always less than one day.
int DateTime::Hour() const { return int(ticksOfDay(m_ticks) / (3600 * TicksPerSecond)); }
int DateTime::Minute() const { return int(ticksOfDay(m_ticks) / (60 * TicksPerSecond) % 60); }
int DateTime::Second() const { return int(ticksOfDay(m_ticks) / TicksPerSecond % 60); }
int DateTime::Millisecond() const { return int(ticksOfDay(m_ticks) / TicksPerMillisecond % 1000); }

} // namespace Quenvale
