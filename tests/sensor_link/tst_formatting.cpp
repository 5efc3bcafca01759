#include "platform/DateTime.h"
#include "platform/Formatting.h"

#include <QtTest>

// Lets DateTime travel through QTest::addColumn and QFETCH as a column type. The macro has to
// stand outside any namespace and before the first such use.
Q_DECLARE_METATYPE(Quenvale::DateTime)

using namespace Quenvale;

namespace {
// For valid parts only, since it takes the value out of the result unchecked. Invalid parts are
// tested through FromParts directly.
DateTime at(int y, int mo, int d, int h, int mi, int s)
{
    return DateTime::FromParts(y, mo, d, h, mi, s).value();
}
} // namespace

class TestFormatting : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs after each test row, failed ones included, so a locale set by one row cannot leak into
    // the next.
    void cleanup() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void zeroDateIsDefaultAndEarliest()
    {
        // A default-constructed date is tick 0, which is also midnight on 1 January of year 1; no
        // separate null state exists beside it.
        const DateTime zero;
        QCOMPARE(zero.Ticks(), 0);
        QCOMPARE(zero.Year(), 1);
        QCOMPARE(zero.Month(), 1);
        QCOMPARE(zero.Day(), 1);
        QCOMPARE(zero.Hour(), 0);
        QCOMPARE(DateTime::FromParts(1, 1, 1, 0, 0, 0)->Ticks(), 0);
        QVERIFY(zero < at(1, 1, 1, 0, 0, 1));
    }

    void ticksOfKnownDates_data()
    {
        QTest::addColumn<int>("year");
        QTest::addColumn<int>("month");
        QTest::addColumn<int>("day");
        QTest::addColumn<int>("hour");
        QTest::addColumn<int>("minute");
        QTest::addColumn<int>("second");
        QTest::addColumn<qint64>("ticks");
        // Reference tick counts of the usual 100 ns calendar.
        QTest::newRow("second day") << 1 << 1 << 2 << 0 << 0 << 0 << qint64(864000000000);
        // A tick is 100 ns, so a day has 86400 x 10,000,000 = 864,000,000,000 of them. This row is
        // 730119 such days after the zero date.
        QTest::newRow("2000-01-01") << 2000 << 1 << 1 << 0 << 0 << 0 << qint64(630822816000000000);
        QTest::newRow("2024-05-31 12:34:56") << 2024 << 5 << 31 << 12 << 34 << 56 << qint64(638527556960000000);
        // The last second that a date with a one-byte year counted from 2000 can express, as 2000
        // + 255 = 2255.
        QTest::newRow("2255-12-31 23:59:59") << 2255 << 12 << 31 << 23 << 59 << 59 << qint64(711608543990000000);
    }
    void ticksOfKnownDates()
    {
        QFETCH(int, year);
        QFETCH(int, month);
        QFETCH(int, day);
        QFETCH(int, hour);
        QFETCH(int, minute);
        QFETCH(int, second);
        QFETCH(qint64, ticks);
        const DateTime d = at(year, month, day, hour, minute, second);
        QCOMPARE(d.Ticks(), ticks);
        // The way back must recover each part from the ticks alone, and the last check below does
        // the same by way of QDateTime.
        const DateTime back = DateTime::FromTicks(ticks);
        QCOMPARE(back.Year(), year);
        QCOMPARE(back.Month(), month);
        QCOMPARE(back.Day(), day);
        QCOMPARE(back.Hour(), hour);
        QCOMPARE(back.Minute(), minute);
        QCOMPARE(back.Second(), second);
        QCOMPARE(DateTime::FromQDateTime(d.ToQDateTime()), d);
    }

    void invalidPartsGiveNone_data()
    {
        // Each list must hold six numbers, year to second, because the test indexes them without
        // checking the size.
        QTest::addColumn<QList<int>>("parts");
        QTest::newRow("month 13") << QList<int>{2024, 13, 1, 0, 0, 0};
        QTest::newRow("month 0") << QList<int>{2024, 0, 1, 0, 0, 0};
        QTest::newRow("31 April") << QList<int>{2024, 4, 31, 0, 0, 0};
        QTest::newRow("29 Feb 2023") << QList<int>{2023, 2, 29, 0, 0, 0};
        // 2100 divides by 100 but not by 400, so it is no leap year; 2000, tested as valid further
        // down, divides by both.
        QTest::newRow("29 Feb 2100") << QList<int>{2100, 2, 29, 0, 0, 0};
        QTest::newRow("day 0") << QList<int>{2024, 1, 0, 0, 0, 0};
        QTest::newRow("hour 24") << QList<int>{2024, 1, 1, 24, 0, 0};
        QTest::newRow("minute 60") << QList<int>{2024, 1, 1, 0, 60, 0};
        QTest::newRow("second 60") << QList<int>{2024, 1, 1, 0, 0, 60};
        QTest::newRow("year 0") << QList<int>{0, 1, 1, 0, 0, 0};
    }
    void invalidPartsGiveNone()
    {
        QFETCH(QList<int>, parts);
        QVERIFY(!DateTime::FromParts(parts[0], parts[1], parts[2], parts[3], parts[4], parts[5]));
    }

    void leapDaysAreValid()
    {
        QVERIFY(DateTime::FromParts(2024, 2, 29, 0, 0, 0));
        QVERIFY(DateTime::FromParts(2000, 2, 29, 0, 0, 0));
    }

    void nowIsTheLocalClock()
    {
        // The reading is bracketed by two others. QDateTime drops the part below a millisecond,
        // which can only make this lower bound earlier, but could put the upper one before `now`:
        // 10.0007 s would be compared with 10.000 s. Hence the extra millisecond there.
        const QDateTime before = QDateTime::currentDateTime();
        const DateTime now = DateTime::Now();
        const QDateTime after = QDateTime::currentDateTime();
        QVERIFY(now >= DateTime::FromQDateTime(before));
        // The clock reads finer than a millisecond; QDateTime only to the millisecond.
        QVERIFY(now <= DateTime::FromTicks(DateTime::FromQDateTime(after).Ticks() + DateTime::TicksPerMillisecond));
    }

    void numbers_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("f1");
        QTest::addColumn<QString>("general");
        QTest::newRow("en whole") << "en_US" << 230.0 << "230.0" << "230";
        QTest::newRow("en tenths") << "en_US" << 12.3 << "12.3" << "12.3";
        QTest::newRow("en zero") << "en_US" << 0.0 << "0.0" << "0";
        QTest::newRow("en large, no group separator") << "en_US" << 65535.0 << "65535.0" << "65535";
        QTest::newRow("en rounding") << "en_US" << 6553.46 << "6553.5" << "6553.46";
        // -1.25 is exact in binary, so this is a true tie, and it must round away from zero to
        // -1.3 rather than to the even -1.2.
        QTest::newRow("en negative") << "en_US" << -1.25 << "-1.3" << "-1.25";
        QTest::newRow("en small") << "en_US" << 0.0001 << "0.0" << "0.0001";
        // The general form turns to an exponent here: 0.0001 is still written out, 0.00001 is not,
        // and the exponent has at least two digits. At the upper end the change comes at 1e15,
        // while a 15-digit whole number stays plain.
        QTest::newRow("en tiny") << "en_US" << 0.00001 << "0.0" << "1E-05";
        QTest::newRow("en huge") << "en_US" << 1e15 << "1000000000000000.0" << "1E+15";
        QTest::newRow("en below huge") << "en_US" << 123456789012345.0 << "123456789012345.0" << "123456789012345";
        QTest::newRow("ru tenths") << "ru_RU" << 12.3 << "12,3" << "12,3";
        QTest::newRow("ru large, no group separator") << "ru_RU" << 6553.5 << "6553,5" << "6553,5";
        QTest::newRow("de thousands") << "de_DE" << 1234567.0 << "1234567,0" << "1234567";
        // The general form gives as many digits as are needed to read the same double back, here
        // sixteen.
        QTest::newRow("de third") << "de_DE" << 1.0 / 3 << "0,3" << "0,3333333333333333";
    }
    void numbers()
    {
        QFETCH(QString, locale);
        QFETCH(double, value);
        QFETCH(QString, f1);
        QFETCH(QString, general);
        QLocale::setDefault(QLocale(locale));
        QCOMPARE(formatF1(value), f1);
        QCOMPARE(formatGeneral(value), general);
    }

    // The archive writes currents from whole tenths; that must match fixed-point with one
    // decimal of the single-precision quotient for every value the relay can send.
    void tenthsMatchFixedPointOfQuotient()
    {
        // Covers all 65536 values of an unsigned 16-bit reading, once with a decimal point and
        // once with a comma.
        for (const char *name : {"en_US", "ru_RU"}) {
            const QLocale locale(QString::fromLatin1(name));
            for (int t = 0; t <= 65535; ++t) {
                const float quotient = float(t) / 10.0f;
                // The text for the failure is put together only on a mismatch, and QFAIL then
                // leaves the test at the first one.
                if (formatTenths(t, locale) != formatF1(quotient, locale))
                    QFAIL(qPrintable(QStringLiteral("%1 in %2").arg(t).arg(QLatin1String(name))));
            }
        }
        QCOMPARE(formatTenths(123, QLocale(QStringLiteral("ru_RU"))), QStringLiteral("12,3"));
        // Below ten tenths the whole part must still be written, as a zero.
        QCOMPARE(formatTenths(5, QLocale(QStringLiteral("en_US"))), QStringLiteral("0.5"));
    }

    void separators_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("time");
        QTest::newRow("en_US") << "en_US" << "/" << ":";
        QTest::newRow("ru_RU") << "ru_RU" << "." << ":";
        QTest::newRow("de_DE") << "de_DE" << "." << ":";
        QTest::newRow("sv_SE") << "sv_SE" << "-" << ":";
        // "d MMM yyyy": no two numeric date fields side by side.
        QTest::newRow("C") << "C" << "/" << ":";
        // "yy. M. d." and a day-period marker before the hour: "AP h:mm".
        QTest::newRow("ko_KR") << "ko_KR" << "." << ":";
        // "HH 'h' mm": quoted text is no separator.
        QTest::newRow("fr_CA") << "fr_CA" << "-" << ":";
        // "d\u200F/M\u200F/yyyy": the right-to-left marks stay out.
        QTest::newRow("ar_EG") << "ar_EG" << "/" << ":";
        QTest::newRow("hr_HR, blank after the dot") << "hr_HR" << "." << ":";
        QTest::newRow("as_IN, period marker, dotted time") << "as_IN" << "-" << ".";
        QTest::newRow("dz_BT, time in words") << "dz_BT" << "-" << ":";
        QTest::newRow("fi_FI") << "fi_FI" << "." << ".";
    }
    void separators()
    {
        QFETCH(QString, locale);
        QFETCH(QString, date);
        QFETCH(QString, time);
        QCOMPARE(regionalDateSeparator(QLocale(locale)), date);
        QCOMPARE(regionalTimeSeparator(QLocale(locale)), time);
    }

    // Whatever Qt's data says, a separator is one visible character that cannot be taken for a
    // digit, a letter or a field boundary.
    void separatorsOfEveryLocaleAreOneVisibleMark()
    {
        QList<QLocale> locales = QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory);
        locales.prepend(QLocale::c());
        for (const QLocale &locale : locales) {
            for (const QString &separator : {regionalDateSeparator(locale), regionalTimeSeparator(locale)}) {
                const QString where = locale.name() + QStringLiteral(": \"") + separator + u'"';
                QVERIFY2(separator.size() == 1, qPrintable(where));
                const QChar c = separator.at(0);
                QVERIFY2(c.isPrint() && !c.isLetterOrNumber() && !c.isSpace() && !c.isMark(), qPrintable(where));
                QVERIFY2(c != QChar(0x200E) && c != QChar(0x200F) && c != QChar(0x061C), qPrintable(where));
            }
        }
    }

    void datePatterns_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<DateTime>("value");
        QTest::addColumn<QString>("text");
        const DateTime d = at(2026, 12, 19, 14, 49, 12);
        const DateTime early = at(2003, 2, 1, 4, 5, 6);
        QTest::newRow("en first line") << "en_US" << "dd/MM/yy HH:mm:ss" << d << "19/12/26 14:49:12";
        QTest::newRow("ru first line") << "ru_RU" << "dd/MM/yy HH:mm:ss" << d << "19.12.26 14:49:12";
        QTest::newRow("leading zeros") << "en_US" << "dd/MM/yy;HH:mm:ss;" << early << "01/02/03;04:05:06;";
        QTest::newRow("file name part") << "ru_RU" << "yyyyMMdd_HHmmss" << d << "20261219_144912";
        QTest::newRow("zero date") << "en_US" << "dd/MM/yy HH:mm:ss" << DateTime() << "01/01/01 00:00:00";
        QTest::newRow("zero date, four-digit year") << "en_US" << "yyyyMMdd" << DateTime() << "00010101";
        QTest::newRow("other characters copied") << "de_DE" << "x dd-MM y" << d << "x 19-12 y";
        QTest::newRow("C first line") << "C" << "dd/MM/yy HH:mm:ss" << d << "19/12/26 14:49:12";
        QTest::newRow("ko_KR first line") << "ko_KR" << "dd/MM/yy HH:mm:ss" << d << "19.12.26 14:49:12";
        QTest::newRow("fr_CA first line") << "fr_CA" << "dd/MM/yy HH:mm:ss" << d << "19-12-26 14:49:12";
        QTest::newRow("ar_EG first line") << "ar_EG" << "dd/MM/yy HH:mm:ss" << d << "19/12/26 14:49:12";
    }
    void datePatterns()
    {
        QFETCH(QString, locale);
        QFETCH(QString, pattern);
        QFETCH(DateTime, value);
        QFETCH(QString, text);
        QLocale::setDefault(QLocale(locale));
        QCOMPARE(formatDateTime(value, pattern), text);
    }

    void generalDateTime_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<DateTime>("value");
        QTest::addColumn<QString>("text");
        // Order, year width and the 12- or 24-hour clock come from the locale: 14:34:56 turns into
        // 2:34:56 PM here and stays as it is in the ru_RU row, which also writes the year in full.
        QTest::newRow("en_US afternoon") << "en_US" << at(2024, 5, 31, 14, 34, 56) << "5/31/24 2:34:56 PM";
        QTest::newRow("ru_RU") << "ru_RU" << at(2024, 5, 31, 14, 34, 56) << "31.05.2024 14:34:56";
        QTest::newRow("de_DE morning") << "de_DE" << at(2024, 5, 31, 8, 4, 5) << "31.05.24 08:04:05";
        QTest::newRow("zero date") << "ru_RU" << DateTime() << "01.01.0001 00:00:00";
        // A bracketed zone goes with its brackets.
        QTest::newRow("ca_ES, zone in parentheses") << "ca_ES" << at(2024, 5, 31, 14, 34, 56) << "31/5/24 14:34:56";
        QTest::newRow("fa_IR, zone in parentheses, own digits") << "fa_IR" << at(2024, 5, 31, 14, 34, 56)
                                                               << "2024/5/31 14:34:56";
        // Dates take the same ASCII digits as the numbers next to them.
        QTest::newRow("bn_BD, own digits") << "bn_BD" << at(2024, 5, 31, 8, 4, 5) << "31/5/24 8:04:05 AM";
    }
    void generalDateTime()
    {
        QFETCH(QString, locale);
        QFETCH(DateTime, value);
        QFETCH(QString, text);
        // formatGeneralDateTime() is given no locale, so the default must be set before the call.
        QLocale::setDefault(QLocale(locale));
        QCOMPARE(formatGeneralDateTime(value), text);
    }
};

QTEST_GUILESS_MAIN(TestFormatting)
#include "tst_formatting.moc"
