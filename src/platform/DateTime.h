#pragma once

// A local calendar date and time of day without a time zone, to 100 ns: signed ticks of 100 ns
// since 0001-01-01 00:00:00 (the zero date, 0 ticks, the default value).

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QtGlobal>

#include <compare>
#include <functional>
#include <optional>

namespace Quenvale {

class DateTime
{
public:
    static constexpr qint64 TicksPerMillisecond = 10'000;
    static constexpr qint64 TicksPerSecond = 10'000'000;
    static constexpr qint64 TicksPerDay = 864'000'000'000;

    constexpr DateTime() = default;

    static constexpr DateTime FromTicks(qint64 ticks)
    {
        DateTime d;
        d.m_ticks = ticks;
        return d;
    }
    constexpr qint64 Ticks() const { return m_ticks; }

    // The computer's local clock, or the clock installed by SetClock.
    static DateTime Now();
    // Replaces the clock that Now reads (tests pin time with it); an empty function restores the
    // computer's clock.
    static void SetClock(std::function<DateTime()> clock);
    // None when the parts do not form a valid Gregorian date and time of day (seconds 0 to 59).
    static std::optional<DateTime> FromParts(int year, int month, int day, int hour, int minute, int second);
    // The wall-clock fields of the given date and time (its own zone is dropped); an invalid
    // QDateTime gives the zero date.
    static DateTime FromQDateTime(const QDateTime &dateTime);
    static DateTime FromDateAndTime(QDate date, QTime time);

    // Local time with the same wall-clock fields, for display.
    QDateTime ToQDateTime() const;
    QDate Date() const;
    QTime TimeOfDay() const;

    int Year() const;
    int Month() const;
    int Day() const;
    int Hour() const;
    int Minute() const;
    int Second() const;
    int Millisecond() const;

    constexpr bool IsZero() const { return m_ticks == 0; }

    friend constexpr auto operator<=>(const DateTime &, const DateTime &) = default;

private:
    qint64 m_ticks = 0;
};

} // namespace Quenvale
