/*
 * Checks the text that ProtoTypeArchiveDevice builds from a relay's archive frames. The tests feed
 * frames through SetData: tags 0x20 to 0x22 carry the parts of a record, and 0x23 completes the
 * archive and builds a header line followed by one line per joined record; 0x30 to 0x33 do the
 * same for the error archive. AddNameToArchive or AddNameToErrArchive then puts a line with the
 * name and two times in front, which moves the header to index 1. The Identificator given with the
 * completing frame selects 30 columns for measurement board 2 and 27 for the other boards tried.
 * Expected strings depend on the default QLocale and the DateTime clock, both process-wide, so
 * init sets them again before each test.
 */
#include "sensor_link/SensorLink.h"

#include "platform/Storage.h"
#include "support/Bytes.h"

#include <QCoro/QCoroTask>
#include <QtTest>

using namespace Quenvale;
using namespace Quenvale::Code;

using Quenvale::Testing::bytes;
using Quenvale::Testing::le16;

namespace {

// Sets nothing but the measurement board, the one property these tests vary to switch between the
// long and the short form.
Identificator identification(int measurementBoard)
{
    Identificator id;
    id.SetIdentMeasurementBoard(quint8(measurementBoard));
    return id;
}

// Day, month and two-digit year (19, 12, 26) all differ, so swapped date fields would show in the
// expected strings. Start and End have static storage, which lets the captureless clock lambdas
// return them.
const DateTime Start = DateTime::FromParts(2026, 12, 19, 14, 49, 12).value();
const DateTime End = DateTime::FromParts(2026, 12, 19, 15, 2, 3).value();

// One entry: status, three voltages, three currents in tenths, frequency, two shifts, three
// voltage-current shifts, at 2024-05-31 08:04:05.
void addEntry(ProtoTypeArchiveDevice &a, quint16 status, std::array<int, 3> volts, std::array<int, 3> tenths,
              std::array<int, 6> form, bool err = false)
{
    // The error archive uses the same three frame layouts with tags 0x10 higher: 0x30, 0x31 and
    // 0x32 in place of 0x20, 0x21 and 0x22.
    const int base = err ? 0x30 : 0x20;
    // Record frames go in with an empty identification. The long form still appears when the
    // completing frame names board 2, so the form is settled at completion and not while records
    // arrive.
    const Identificator none;
    const QByteArray date = bytes({24, 5, 31, 8, 4, 5});
    // Words travel low byte first: status 0x8001 is sent as 01 80. The frame is 15 bytes long: the
    // tag, four words and six date bytes starting with the year since 2000.
    a.SetData(bytes({base}) + le16(status) + le16(volts[0]) + le16(volts[1]) + le16(volts[2]) + date, none);
    // The leading zero word fills the place that the status has in the voltage frame, so the three
    // currents sit at the same offsets as the three voltages.
    a.SetData(bytes({base + 1}) + le16(0) + le16(tenths[0]) + le16(tenths[1]) + le16(tenths[2]) + date, none);
    // Frequency and shifts are single bytes here, so values in form must stay within 0 to 255.
    a.SetData(bytes({base + 2, form[0], form[1], form[2], form[3], form[4], form[5], 24, 5, 31, 8, 4, 5}), none);
}

// Gives the text of n cleared status columns; zeros(2) is "0;0;".
QString zeros(int n)
{
    return QString(QStringLiteral("0;")).repeated(n);
}

} // namespace

// QtTest runs each private slot as a test, once per row of its _data partner, with init and
// cleanup around each row. A failing QCOMPARE or QVERIFY returns from the slot at once, so the
// later passes of a loop inside a test are then not run.
class TestArchiveText : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Tests change the default locale and leave it changed. Setting it here, and not in cleanup,
    // gives each row the same start whatever ran before it.
    void init()
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        DateTime::SetClock([] { return Start; });
    }
    // An empty function takes the fixed clock away, so no lambda of this class stays installed
    // after a test.
    void cleanup() { DateTime::SetClock({}); }

    void headerLines_data()
    {
        QTest::addColumn<int>("measurementBoard");
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("columns");
        // The 48 extra characters and 3 extra separators against the short form come from the
        // three voltage-current shift titles.
        QTest::newRow("motor controller") << 2 << 612 << 30;
        QTest::newRow("kind 0") << 0 << 564 << 27;
        QTest::newRow("kind 1") << 1 << 564 << 27;
        QTest::newRow("kind 3") << 3 << 564 << 27;
    }
    void headerLines()
    {
        QFETCH(int, measurementBoard);
        QFETCH(int, length);
        QFETCH(int, columns);
        ProtoTypeArchiveDevice a(nullptr);
        // Completing without any record gives a text of just the header, which is why the size is
        // 1 and the first line can be examined directly.
        a.SetData(bytes({0x23}), identification(measurementBoard));
        QCOMPARE(a.Archive().size(), 1);
        const QString header = a.Archive().first();
        QCOMPARE(header.size(), length);
        QCOMPARE(header.count(u';'), columns);
        QVERIFY(header.endsWith(u';'));
        const QStringList titles = header.split(u';');
        QCOMPARE(titles.mid(0, 11).join(u';'),
                 QStringLiteral("Date;Time;RMSA;RMSB;RMSC;RmsIA;RmsIB;RmsIC;Freq;сдвиг фаз A-B;сдвиг фаз A-C"));
        // The same title sits s places further on in the long form, so the checks below add s to
        // the short form's index. The sixteen status titles take indices 11 + s to 26 + s: 11 to
        // 26 in the short form, 14 to 29 in the long one.
        const int s = columns == 30 ? 3 : 0; // status columns start after the optional three
        if (s) {
            for (int i = 0; i < 3; ++i) {
                QCOMPARE(titles[11 + i].left(9), QStringLiteral("сдвиг UI "));
                QCOMPARE(titles[11 + i].at(8 - 1 + 1), u' ');
                QCOMPARE(titles[11 + i].at(9), QChar(u'ф'));
                QCOMPARE(titles[11 + i].at(6), QChar(u'U')); // Latin U and I
                QCOMPARE(titles[11 + i].at(7), QChar(u'I'));
            }
            // Cyrillic phase letters А, В, С.
            QCOMPARE(titles[11].back(), QChar(0x0410));
            QCOMPARE(titles[12].back(), QChar(0x0412));
            QCOMPARE(titles[13].back(), QChar(0x0421));
        }
        // Spot checks of the first and the last status title fix both ends of the block; a title
        // lost or added between them would shift the last one.
        QCOMPARE(titles[11 + s], QStringLiteral("реле включено"));
        QCOMPARE(titles[26 + s], QStringLiteral("снижение действующего значения напряжения фазы А"));
        // Latin letters in A-B, A-C and "phase B/A missing"; Cyrillic in "phase C missing" and
        // the RMS columns.
        QCOMPARE(titles[9].right(3), QStringLiteral("A-B"));
        // Latin A and Cyrillic А look the same in an editor and in a failure message, so code
        // points are compared here and not just strings.
        QCOMPARE(titles[9].at(titles[9].size() - 3).unicode(), 0x41);
        QCOMPARE(titles[14 + s].right(3).at(2).unicode(), 0x42);
        QCOMPARE(titles[16 + s].back().unicode(), 0x0421);
        QCOMPARE(titles[17 + s].back().unicode(), 0x42);
        QCOMPARE(titles[18 + s].back().unicode(), 0x41);
        // These are the six overvoltage and undervoltage titles. Any final letter from U+0410 up
        // passes here; the exact letters are checked in phaseLettersOfTheTitles.
        for (int i = 21; i <= 26; ++i)
            QVERIFY(titles[i + s].back().unicode() >= 0x0410);
        // The header ends with a separator, so split yields one empty string after the last title.
        QVERIFY(titles.last().isEmpty());
    }

    // The phase letters of the titles mix Latin and Cyrillic, column by column as the relay's own
    // tools write them; a look-alike from the other script would break scripts that read the files.
    void phaseLettersOfTheTitles_data()
    {
        QTest::addColumn<int>("column"); // in the long form, from 1
        QTest::addColumn<QList<int>>("capitals"); // the title's capital letters, as code points
        // Naming the code points keeps the look-alikes apart in the rows below, where a literal
        // letter of the wrong script would go unnoticed.
        const int A = 0x41, B = 0x42, C = 0x43, U = 0x55, I = 0x49, CyrA = 0x410, CyrB = 0x412, CyrC = 0x421;
        QTest::newRow("10 shift A-B") << 10 << QList<int>{A, B};
        QTest::newRow("11 shift A-C") << 11 << QList<int>{A, C};
        QTest::newRow("12 UI shift phase A") << 12 << QList<int>{U, I, CyrA};
        QTest::newRow("13 UI shift phase B") << 13 << QList<int>{U, I, CyrB};
        QTest::newRow("14 UI shift phase C") << 14 << QList<int>{U, I, CyrC};
        QTest::newRow("17 shift error A-C") << 17 << QList<int>{A, C};
        QTest::newRow("18 shift error A-B") << 18 << QList<int>{A, B};
        QTest::newRow("20 phase C missing") << 20 << QList<int>{CyrC};
        QTest::newRow("21 phase B missing") << 21 << QList<int>{B};
        QTest::newRow("22 phase A missing") << 22 << QList<int>{A};
        QTest::newRow("25 overvoltage C") << 25 << QList<int>{CyrC};
        QTest::newRow("26 overvoltage B") << 26 << QList<int>{CyrB};
        QTest::newRow("27 overvoltage A") << 27 << QList<int>{CyrA};
        QTest::newRow("28 undervoltage C") << 28 << QList<int>{CyrC};
        QTest::newRow("29 undervoltage B") << 29 << QList<int>{CyrB};
        QTest::newRow("30 undervoltage A") << 30 << QList<int>{CyrA};
    }
    void phaseLettersOfTheTitles()
    {
        QFETCH(int, column);
        QFETCH(QList<int>, capitals);
        // Both forms are checked against the same rows, as the long form's extra columns must not
        // alter the letters of the others.
        for (int board : {2, 0}) {
            ProtoTypeArchiveDevice a(nullptr);
            a.SetData(bytes({0x23}), identification(board));
            const QStringList titles = a.Archive().first().split(u';');
            const bool longForm = board == 2;
            if (!longForm && column >= 12 && column <= 14)
                continue; // the short form has no voltage-current shifts
            // Columns count from 1, hence column - 1. After column 11 the short form lacks three
            // columns, so the index falls by three more: column 17 is index 16 in the long form
            // and 13 in the short one.
            const QString title = titles.at(longForm || column < 12 ? column - 1 : column - 4);
            QList<int> found;
            // The capitals are collected in reading order, so a wrong script, a swapped pair and a
            // stray capital elsewhere in the title all make the lists differ.
            for (QChar c : title)
                if (c.isUpper())
                    found << c.unicode();
            QCOMPARE(found, capitals);
        }
    }

    // Apart from the phase letters no word mixes the two scripts (a Latin "o" in "ошибка" would).
    void headerWordsKeepToOneScript()
    {
        for (int board : {0, 2}) {
            ProtoTypeArchiveDevice a(nullptr);
            a.SetData(bytes({0x23}), identification(board));
            // Skipping empty parts drops the piece after the closing separator.
            for (const QString &title : a.Archive().first().split(u';', Qt::SkipEmptyParts)) {
                // Phase letters stand as words of their own, so splitting at spaces keeps a Latin
                // "B" from being counted together with the Cyrillic words around it.
                for (const QString &word : title.split(u' ')) {
                    int latin = 0, cyrillic = 0;
                    for (QChar c : word) {
                        if (c.isLetter() && c.unicode() < 0x80)
                            ++latin;
                        else if (c.isLetter() && c.script() == QChar::Script_Cyrillic)
                            ++cyrillic;
                        else
                            QVERIFY2(c == u'-', qPrintable(title)); // nothing but letters and the hyphen
                    }
                    QVERIFY2(latin == 0 || cyrillic == 0, qPrintable(word));
                }
            }
        }
    }

    void recordLines_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<int>("measurementBoard");
        QTest::addColumn<QString>("line");
        // Traces the entry sent by recordLines: currents of 123, 5 and 0 tenths become 12.3, 0.5
        // and 0.0. Status 0x8001 is written from bit 15 down to bit 0, so a 1 opens the sixteen
        // status columns, fourteen zeros follow and a 1 closes them.
        QTest::newRow("short, point") << "en_US" << 0
            << "31/05/24;08:04:05;230;231;229;12.3;0.5;0.0;50;120;240;1;" + zeros(14) + "1;";
        QTest::newRow("short, comma") << "ru_RU" << 1
            << "31.05.24;08:04:05;230;231;229;12,3;0,5;0,0;50;120;240;1;" + zeros(14) + "1;";
        // The long form inserts 7, 8 and 9, the last three form bytes, between the phase shifts
        // and the status. The short form leaves them out although the frame carried them.
        QTest::newRow("long, point") << "en_US" << 2
            << "31/05/24;08:04:05;230;231;229;12.3;0.5;0.0;50;120;240;7;8;9;1;" + zeros(14) + "1;";
        QTest::newRow("long, comma") << "de_DE" << 2
            << "31.05.24;08:04:05;230;231;229;12,3;0,5;0,0;50;120;240;7;8;9;1;" + zeros(14) + "1;";
        // Locales whose date or time format carries no plain separator after its first field.
        QTest::newRow("C") << "C" << 0
            << "31/05/24;08:04:05;230;231;229;12.3;0.5;0.0;50;120;240;1;" + zeros(14) + "1;";
        QTest::newRow("ko_KR") << "ko_KR" << 0
            << "31.05.24;08:04:05;230;231;229;12.3;0.5;0.0;50;120;240;1;" + zeros(14) + "1;";
        QTest::newRow("fr_CA") << "fr_CA" << 0
            << "31-05-24;08:04:05;230;231;229;12,3;0,5;0,0;50;120;240;1;" + zeros(14) + "1;";
        // Just the decimal separator is Arabic (U+066B); the digits stay ASCII and the date keeps
        // its slashes. The comparison is with the full line, so digits written in the locale's own
        // script would fail.
        QTest::newRow("ar_EG") << "ar_EG" << 0
            << QStringLiteral("31/05/24;08:04:05;230;231;229;12\u066B3;0\u066B5;0\u066B0;50;120;240;1;") + zeros(14) + "1;";
    }
    void recordLines()
    {
        QFETCH(QString, locale);
        QFETCH(int, measurementBoard);
        QFETCH(QString, line);
        QLocale::setDefault(QLocale(locale));
        // The same entry must give the same line in both archives; only the frame tags and the
        // accessors differ.
        for (bool err : {false, true}) {
            ProtoTypeArchiveDevice a(nullptr);
            addEntry(a, 0x8001, {230, 231, 229}, {123, 5, 0}, {50, 120, 240, 7, 8, 9}, err);
            // The locale has to be set before this call, because the numbers and dates are
            // formatted at completion.
            a.SetData(bytes({err ? 0x33 : 0x23}), identification(measurementBoard));
            const QStringList &text = err ? a.ErrArchive() : a.Archive();
            QCOMPARE(text.size(), 2);
            QCOMPARE(text[1], line);
            QCOMPARE(text[1].count(u';'), measurementBoard == 2 ? 30 : 27);
        }
    }

    void statusAndCurrentColumns_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("tenths");
        QTest::addColumn<QString>("tail"); // from the current of phase C to the end
        QTest::newRow("status 0") << 0 << 0 << "0.0;50;120;240;" + zeros(16);
        // 65535 tenths is the largest current a word can hold and must come out as 6553.5, not as
        // a negative number. Status 0x8000 sets the first status column alone.
        QTest::newRow("relay on") << 0x8000 << 65535 << "6553.5;50;120;240;1;" + zeros(15);
        QTest::newRow("all bits") << 0xFFFF << 10 << "1.0;50;120;240;" + QStringLiteral("1;").repeated(16);
    }
    void statusAndCurrentColumns()
    {
        QFETCH(int, status);
        QFETCH(int, tenths);
        QFETCH(QString, tail);
        ProtoTypeArchiveDevice a(nullptr);
        addEntry(a, quint16(status), {1, 2, 3}, {0, 0, tenths}, {50, 120, 240, 7, 8, 9});
        a.SetData(bytes({0x23}), identification(0));
        // Index 0 is the header, so the one record is at index 1. Comparing the tail leaves out
        // the date, the voltages and the first two currents, which recordLines covers.
        QVERIFY2(a.Archive()[1].endsWith(tail), qPrintable(a.Archive()[1]));
    }

    void recordsJoinByPositionUpToTheShortestList()
    {
        ProtoTypeArchiveDevice a(nullptr);
        for (int i = 0; i < 3; ++i)
            addEntry(a, 0, {200 + i, 0, 0}, {0, 0, 0}, {50, 0, 0, 0, 0, 0});
        a.SetData(bytes({0x23}), identification(0)); // records built, now drop one form record
        // Starting a new download discards the three records gathered above; if they stayed, they
        // would be joined too and the size checked below would be larger.
        a.ReadArchive();
        for (int i = 0; i < 3; ++i) {
            a.SetData(bytes({0x20, 0, 0, 200 + i, 0, 0, 0, 0, 0, 24, 5, 31, 8, 4, 5}), Identificator());
            // Current frames may end before the date. The lines still show 31/05/24, so a record
            // does not need a date in each of its parts.
            a.SetData(bytes({0x21, 0, 0, 0, 0, 0, 0, 0, 0}), Identificator());
        }
        a.SetData(bytes({0x22, 50, 0, 0, 24, 5, 31, 8, 4, 5}), Identificator());
        // This form frame stops after the frequency and two shifts. It also has no date, and
        // neither has the second current frame, so the date of the second line comes from the
        // voltage frame.
        a.SetData(bytes({0x22, 51, 0, 0}), Identificator());
        a.SetData(bytes({0x23}), identification(0));
        // Three voltage, three current and two form records join into two lines, plus the header.
        // The third voltage and current records have no partner and are dropped.
        QCOMPARE(a.Archive().size(), 3);
        QVERIFY(a.Archive()[1].startsWith("31/05/24;08:04:05;200;"));
        QVERIFY(a.Archive()[2].startsWith("31/05/24;08:04:05;201;0;0;0.0;0.0;0.0;51;"));
    }

    void recordWithZeroDateIsWritten()
    {
        ProtoTypeArchiveDevice a(nullptr);
        // The frame ends after the voltages, so no date arrives at all. The record must still be
        // written, with the zero date 01/01/01 00:00:00, and not be skipped.
        a.SetData(bytes({0x20, 0, 0, 230, 0, 0, 0, 0, 0}), Identificator());
        a.SetData(bytes({0x21, 0, 0, 0, 0, 0, 0, 0, 0}), Identificator());
        a.SetData(bytes({0x22, 0, 0, 0}), Identificator());
        a.SetData(bytes({0x23}), identification(0));
        QVERIFY(a.Archive()[1].startsWith("01/01/01;00:00:00;230;"));
    }

    void firstLines_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<bool>("err");
        QTest::addColumn<QString>("line");
        // The first time is the clock at ReadArchive and the second is taken after the clock has
        // moved to End. Apart from the date separator, the line has the same shape in each
        // culture.
        QTest::newRow("point culture") << "en_US" << false << "Relay:1/2;19/12/26 14:49:12;19/12/26 15:02:03;";
        QTest::newRow("comma culture") << "ru_RU" << false << "Relay:1/2;19.12.26 14:49:12;19.12.26 15:02:03;";
        QTest::newRow("error archive") << "en_US" << true << "Relay:1/2;ERRORS;19/12/26 14:49:12;19/12/26 15:02:03;";
        QTest::newRow("error archive, comma culture") << "de_DE" << true << "Relay:1/2;ERRORS;19.12.26 14:49:12;19.12.26 15:02:03;";
        QTest::newRow("C") << "C" << false << "Relay:1/2;19/12/26 14:49:12;19/12/26 15:02:03;";
        QTest::newRow("ko_KR") << "ko_KR" << false << "Relay:1/2;19.12.26 14:49:12;19.12.26 15:02:03;";
        QTest::newRow("fr_CA") << "fr_CA" << true << "Relay:1/2;ERRORS;19-12-26 14:49:12;19-12-26 15:02:03;";
        QTest::newRow("ar_EG") << "ar_EG" << false << "Relay:1/2;19/12/26 14:49:12;19/12/26 15:02:03;";
    }
    void firstLines()
    {
        QFETCH(QString, locale);
        QFETCH(bool, err);
        QFETCH(QString, line);
        QLocale::setDefault(QLocale(locale));
        ProtoTypeArchiveDevice a(nullptr);
        // The start time is captured here, while the clock still returns Start. Moving the clock
        // first would make both times of the line equal.
        if (err)
            a.ReadErrArchive();
        else
            a.ReadArchive();
        DateTime::SetClock([] { return End; });
        a.SetData(bytes({err ? 0x33 : 0x23}), identification(0));
        if (err)
            a.AddNameToErrArchive(QStringLiteral("Relay:1/2"));
        else
            a.AddNameToArchive(QStringLiteral("Relay:1/2"));
        const QStringList &text = err ? a.ErrArchive() : a.Archive();
        QCOMPARE(text.size(), 2);
        QCOMPARE(text[0], line);
        QVERIFY(text[1].startsWith("Date;Time;"));
    }

    void firstLineKeepsItsFieldsWhateverTheName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("written");
        // Each offending character becomes its own underscore, so the two before "name" give two
        // and the three before "semi" give three. The semicolon must go as well, as it would add a
        // field to the line.
        QTest::newRow("controls, line breaks, DEL and a semicolon")
            << QStringLiteral("ctl\x01\tname\nline2\r\x7f;semi") << "ctl__name_line2___semi";
        QTest::newRow("C1 control, line and paragraph separators")
            << QStringLiteral("a\u0085b\u2028c\u2029d") << "a_b_c_d";
        QTest::newRow("ordinary name kept") << "Реле №1 (A-B)" << "Реле №1 (A-B)";
    }
    void firstLineKeepsItsFieldsWhateverTheName()
    {
        QFETCH(QString, name);
        QFETCH(QString, written);
        for (bool err : {false, true}) {
            ProtoTypeArchiveDevice a(nullptr);
            // No ReadArchive or ReadErrArchive comes first, so there is no start time and the
            // first of the two times is the zero date.
            a.SetData(bytes({err ? 0x33 : 0x23}), identification(0));
            if (err)
                a.AddNameToErrArchive(name);
            else
                a.AddNameToArchive(name);
            const QStringList &text = err ? a.ErrArchive() : a.Archive();
            QCOMPARE(text.size(), 2);
            const QString marker = err ? QStringLiteral("ERRORS;") : QString();
            QCOMPARE(text[0], written + u';' + marker + "01/01/01 00:00:00;19/12/26 14:49:12;");
            // Name and two times make three separators; the ERRORS marker adds a fourth. A
            // separator let through from the name would raise the count.
            QCOMPARE(text[0].count(u';'), err ? 4 : 3);
            QVERIFY(text[1].startsWith("Date;Time;"));
        }
    }

    void firstLineBeforeAnyDownloadUsesTheZeroDate()
    {
        ProtoTypeArchiveDevice a(nullptr);
        // Naming works without a completed archive: the text is then this one line, with an empty
        // name field in front of the first separator and no header after it.
        a.AddNameToArchive(QString());
        QCOMPARE(a.Archive(), QStringList{";01/01/01 00:00:00;19/12/26 14:49:12;"});
    }

    void textOfAnEarlierCompletionStaysUntilTheNext()
    {
        ProtoTypeArchiveDevice a(nullptr);
        addEntry(a, 0, {1, 2, 3}, {0, 0, 0}, {0, 0, 0, 0, 0, 0});
        a.SetData(bytes({0x23}), identification(0));
        a.AddNameToArchive(QStringLiteral("R"));
        // Keeps a copy of the named text: name line, header and one record, which is the size of 3
        // checked at the end.
        const QStringList held = a.Archive();
        // Clears the records but not the finished text, so a reader can go on using the old text
        // while the next download runs.
        a.ReadArchive();
        QCOMPARE(a.Archive(), held);
        a.SetData(bytes({0x23}), identification(0));
        QCOMPARE(a.Archive().size(), 1); // rebuilt: header only
        QCOMPARE(held.size(), 3);
    }

    // The text is the records' at the completion, written as the regional settings were then:
    // neither records that come later nor a change of settings alter it.
    void textIsFixedAtItsCompletion()
    {
        QLocale::setDefault(QLocale(QStringLiteral("ru_RU")));
        ProtoTypeArchiveDevice a(nullptr);
        addEntry(a, 1, {230, 231, 229}, {123, 5, 0}, {50, 120, 240, 7, 8, 9});
        a.SetData(bytes({0x23}), identification(2));
        // A separate list is needed for the comparison, as it must not follow later changes in the
        // device.
        const QStringList atCompletion = a.Archive().toList();
        // A record that arrives after the completion waits for the next one; the size below stays
        // at header plus one record.
        addEntry(a, 2, {1, 2, 3}, {4, 5, 6}, {7, 8, 9, 1, 2, 3});
        QLocale::setDefault(QLocale(QStringLiteral("en_US")));
        QCOMPARE(a.Archive().size(), 2);
        QCOMPARE(a.Archive(), atCompletion);
        QVERIFY(a.Archive()[1].startsWith("31.05.24;08:04:05;230;231;229;12,3;"));
        a.ReadArchive();
        addEntry(a, 3, {1, 2, 3}, {4, 5, 6}, {7, 8, 9, 1, 2, 3});
        QCOMPARE(a.Archive(), atCompletion);
    }

    // isSameTextAs tells whether two values come from the same build and naming, not whether their
    // characters match. With the clock and the locale fixed, the rebuilt and renamed text reads
    // like the earlier one and still counts as another text.
    void sameTextIsTold()
    {
        ProtoTypeArchiveDevice a(nullptr);
        addEntry(a, 0, {1, 2, 3}, {0, 0, 0}, {0, 0, 0, 0, 0, 0});
        a.SetData(bytes({0x23}), identification(0));
        const ArchiveLines built = a.Archive();
        QVERIFY(built.isSameTextAs(a.Archive()));
        a.AddNameToArchive(QStringLiteral("R"));
        QVERIFY(!built.isSameTextAs(a.Archive())); // a line more in front
        const ArchiveLines named = a.Archive();
        a.SetData(bytes({0x23}), identification(0)); // the same records, built again
        QVERIFY(!named.isSameTextAs(a.Archive()));
        a.AddNameToArchive(QStringLiteral("R"));
        QVERIFY(!named.isSameTextAs(a.Archive()));
        QVERIFY(a.Archive().isSameTextAs(a.Archive()));
    }

    // The file's bytes straight from the text are those of writing its lines one by one.
    void fileBytesAreTheWrittenLines_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<int>("measurementBoard");
        QTest::addColumn<QString>("deviceName");
        QTest::newRow("C") << "C" << 0 << "QV-Relay 0932";
        QTest::newRow("en_US, long form") << "en_US" << 2 << "Relay:1/2";
        QTest::newRow("ru_RU, Cyrillic name") << "ru_RU" << 2 << QString::fromUtf8("Реле №1 — щит");
        // The name holds a four-byte UTF-8 character and half a surrogate pair. Both ways of
        // writing must encode them alike, including the half that has no valid encoding.
        QTest::newRow("name beyond the BMP, lone surrogate")
            << "de_DE" << 1 << QString::fromUtf8("R\xF0\x9F\x94\x8C") + QChar(0xD800) + QStringLiteral("x");
        // An empty name also makes the test send no records, so this row covers a file of just the
        // first line and the header.
        QTest::newRow("no entries") << "ru_RU" << 0 << "";
        QTest::newRow("fi_FI, dots in the time") << "fi_FI" << 2 << "Rele";
        QTest::newRow("ar_EG, other digits") << "ar_EG" << 0 << "Relay";
        QTest::newRow("bg_BG") << "bg_BG" << 0 << "Relay";
    }
    void fileBytesAreTheWrittenLines()
    {
        QFETCH(QString, locale);
        QFETCH(int, measurementBoard);
        QFETCH(QString, deviceName);
        QLocale::setDefault(QLocale(locale));
        ProtoTypeArchiveDevice a(nullptr);
        a.ReadArchive();
        if (!deviceName.isEmpty()) {
            // Multiplying by 257 puts i into both status bytes (i = 1 gives 0x0101); from i = 256
            // the cast wraps, so 65792 becomes 256. Voltages and currents of 65535 give the widest
            // numbers.
            for (int i = 0; i < 300; ++i)
                addEntry(a, quint16(i * 257), {200 + i, 65535, i}, {i, 65535, 9}, {i & 0xFF, 255, 0, 1, 2, 3});
            // Dates and times of every field width, across days and years, and dates that are
            // none (the zero date).
            for (int i = 0; i < 3000; ++i) {
                // Month 13 on each 97th record makes the date invalid. Days stop at 28, so the
                // other dates exist in any month: i = 98 gives year 98, month 3, day 15, 02:26:14.
                const int month = i % 97 == 0 ? 13 : 1 + i % 12;
                // 7 and 13 share no factor with 60, so minutes and seconds each run through all
                // values from 0 to 59, one-digit and two-digit ones alike.
                const QByteArray date = bytes({i % 256, month, 1 + i % 28, i % 24, i * 7 % 60, i * 13 % 60});
                a.SetData(bytes({0x20, i & 0xFF, i >> 8, 1, 0, 2, 0, 3, 0}) + date, Identificator());
                a.SetData(bytes({0x21, 0, 0, i & 0xFF, i >> 8, 0, 0, 0, 0}) + date, Identificator());
                a.SetData(bytes({0x22, 50, 1, 2, 3, 4, 5}) + date, Identificator());
            }
        }
        a.SetData(bytes({0x23}), identification(measurementBoard));
        a.AddNameToArchive(deviceName);

        QTemporaryDir dir;
        auto file = std::make_shared<Platform::StorageFile>(dir.filePath(QStringLiteral("a.csv")));
        // waitFor runs the event loop until the coroutine is done, so the file is complete before
        // it is opened for reading.
        QCoro::waitFor(Platform::FileIO::WriteLinesAsync(file, a.Archive().toList()));
        QFile written(file->Path());
        // Opened without the text flag, so line ends are compared as they stand on disk.
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(a.Archive().toUtf8Lines(), written.readAll());
    }

    void fileNames_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("errName");
        QTest::newRow("Relay:1/2") << "Relay:1/2" << "Relay_1_2_20261219_144912.csv" << "Relay_1_2_ERR_20261219_144912.csv";
        QTest::newRow("A<>B") << "A<>B" << "A_B_20261219_144912.csv" << "A_B_ERR_20261219_144912.csv";
        QTest::newRow("empty") << "" << "_20261219_144912.csv" << "_ERR_20261219_144912.csv";
        // A run of invalid characters becomes a single underscore in file names, unlike in the
        // first line of the text, where each one is replaced separately.
        QTest::newRow("every invalid character")
            << QStringLiteral("a\"<>|:*?\\/b") << "a_b_20261219_144912.csv" << "a_b_ERR_20261219_144912.csv";
        // The final NUL gives one underscore and the date stamp brings its own, hence two in a
        // row.
        QTest::newRow("control characters") << QStringLiteral("x\ty\nz") + QChar(0) << "x_y_z__20261219_144912.csv"
                                            << "x_y_z__ERR_20261219_144912.csv";
        // U+009F is the last C1 control and is replaced; U+00A0 right after it is a no-break space
        // and stays.
        QTest::newRow("DEL and C1 controls") << QStringLiteral("ctl\x7f\u0085\u009fname\u00a0x")
                                             << QStringLiteral("ctl_name\u00a0x_20261219_144912.csv")
                                             << QStringLiteral("ctl_name\u00a0x_ERR_20261219_144912.csv");
        // The same name as in firstLineKeepsItsFieldsWhateverTheName_data. Here the semicolon
        // stays, as it is allowed in a file name, and neighbouring controls collapse into one
        // underscore.
        QTest::newRow("the hostile name") << QStringLiteral("ctl\x01\tname\nline2\r\x7f;semi")
                                          << "ctl_name_line2_;semi_20261219_144912.csv"
                                          << "ctl_name_line2_;semi_ERR_20261219_144912.csv";
        QTest::newRow("Cyrillic kept") << "Реле №1" << "Реле №1_20261219_144912.csv" << "Реле №1_ERR_20261219_144912.csv";
        // With the date and extension behind them the dots no longer end the file name, so they
        // need no replacement. FileSafeName given the bare name would turn them into an
        // underscore.
        QTest::newRow("trailing dots kept before the date") << "Relay..." << "Relay..._20261219_144912.csv"
                                                            << "Relay..._ERR_20261219_144912.csv";
    }
    void fileNames()
    {
        QFETCH(QString, device);
        QFETCH(QString, name);
        QFETCH(QString, errName);
        QLocale::setDefault(QLocale(QStringLiteral("ru_RU"))); // file names ignore the culture
        ProtoTypeArchiveDevice a(nullptr);
        a.ReadArchive();
        a.ReadErrArchive();
        QCOMPARE(a.ArchiveName(device), name);
        QCOMPARE(a.ErrArchiveName(device), errName);
    }

    void fileSafeNameHandlesTrailingDots_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("output");
        QTest::newRow("trailing dots") << "name..." << "name_";
        // Invalid characters and the trailing dots after them count as one run and give one
        // underscore.
        QTest::newRow("invalid before trailing dots") << "name:?.." << "name_";
        QTest::newRow("inner dot kept") << "a.b" << "a.b";
        QTest::newRow("nothing to do") << "plain" << "plain";
        // Dots directly before a final line break still count as trailing. They become one
        // underscore and the line break another, so the result has two.
        QTest::newRow("dots before a final line break") << "a.\n" << "a__";
        // The colon is the last character, so the dots before it are inner ones and stay; only the
        // colon is replaced.
        QTest::newRow("invalid after trailing dots") << "a..:" << "a.._";
        QTest::newRow("letter beyond the basic plane kept") << QStringLiteral("R\U0001F50C:1") << QStringLiteral("R\U0001F50C_1");
        // Half a surrogate pair cannot be encoded, so U+FFFD takes its place and not an
        // underscore.
        QTest::newRow("lone surrogate") << QStringLiteral("a:b/") + QChar(0xD800) + QStringLiteral("c")
                                        << QStringLiteral("a_b_\uFFFDc");
    }
    void fileSafeNameHandlesTrailingDots()
    {
        QFETCH(QString, input);
        QFETCH(QString, output);
        QCOMPARE(ProtoTypeArchiveDevice::FileSafeName(input), output);
    }

    void registerText_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0 << zeros(16);
        QTest::newRow("0x8001") << 0x8001 << "1;" + zeros(14) + "1;";
        QTest::newRow("0xFFFF") << 0xFFFF << QStringLiteral("1;").repeated(16);
        // The low byte 0xA5 is 10100101 in binary. Written from the highest bit down, the high
        // byte gives eight zeros and the low byte 1, 0, 1, 0, 0, 1, 0, 1.
        QTest::newRow("0x00A5") << 0x00A5 << zeros(8) + "1;0;1;0;0;1;0;1;";
    }
    void registerText()
    {
        QFETCH(int, status);
        QFETCH(QString, text);
        Register r;
        // A new Register must start with no bit set, before any SetStatus.
        QCOMPARE(r.Status(), 0);
        r.SetStatus(quint16(status));
        QCOMPARE(r.ToString(), text);
        // Sixteen bits, each written as a digit and a separator, give 32 characters whatever the
        // status is.
        QCOMPARE(r.ToString().size(), 32);
    }
};

// A core application without a GUI is enough, and it supplies what the event loop behind
// QCoro::waitFor needs. The moc output is included below because the Q_OBJECT class is defined in
// this source file.
QTEST_GUILESS_MAIN(TestArchiveText)
#include "tst_archive_text.moc"
