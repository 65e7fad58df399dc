// Day numbers, the number and date texts of the system under ru_RU and the C locale, and the
// file seam's helpers: the whole-file writer, the descriptor guard, reading a whole file.
#include "platform/core/AtomicFile.h"
#include "platform/core/DateTime.h"
#include "platform/core/Exceptions.h"
#include "platform/core/FileHandle.h"
#include "platform/core/Formats.h"

#include "tests/support/FaultyIo.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>

using namespace kp;

// Registering ErrorPlace with Qt's meta-type system is what lets errorsSayWhere_data use it as a
// column type and lets errorsSayWhere QFETCH it back.
Q_DECLARE_METATYPE(kp::ErrorPlace)

class TestCore : public QObject {
    Q_OBJECT
private slots:
    void serialOfDateAndTime_data();
    void serialOfDateAndTime();
    void serialRoundTripsToTheMillisecond();
    void floatToStr_data();
    void floatToStr();
    void strToFloatReadsBothSeparators();
    void dateTimeToStr_data();
    void dateTimeToStr();
    void longTimeFormatHasNoZoneField_data();
    void longTimeFormatHasNoZoneField();
    void serverTextUsesColons();
    void exceptionsCarryTheirDetails();
    void errorsSayWhere_data();
    void errorsSayWhere();
    void atomicFileEveryFailingStepKeepsTheOldFile_data();
    void atomicFileEveryFailingStepKeepsTheOldFile();
    void atomicFileRefusesAnExistingFile();
    void atomicFileSaysWhyAWriteFailed_data();
    void atomicFileSaysWhyAWriteFailed();
    void atomicFileUncommittedLeavesNothing();
    void fileHandleClosesExactlyOnce();
    void fileHandleReportsAFailedClose();
    void readWholeFileTellsMissingFromUnreadable_data();
    void readWholeFileTellsMissingFromUnreadable();
};

void TestCore::serialOfDateAndTime_data() {
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<double>("serial");
    // Day numbers count days from 30.12.1899, so 1.1.1900, two days later, is 2.0, and noon adds
    // half a day, giving 39952.5.
    QTest::newRow("epoch") << QDate(1899, 12, 30) << QTime(0, 0) << 0.0;
    QTest::newRow("1.1.1900") << QDate(1900, 1, 1) << QTime(0, 0) << 2.0;
    QTest::newRow("noon 19.05.2009") << QDate(2009, 5, 19) << QTime(12, 0) << 39952.5;
    // Before the epoch the fraction also counts away from zero. So 06:00 of the day before the
    // epoch is -1 minus a quarter day, -1.25, not -0.75.
    QTest::newRow("06:00 of 29.12.1899") << QDate(1899, 12, 29) << QTime(6, 0) << -1.25;
    QTest::newRow("1.1.1970") << QDate(1970, 1, 1) << QTime(0, 0) << 25569.0;
}

// Each row is checked in both directions. The compare is exact, so every row uses a fraction that
// a double holds exactly: halves, quarters or none.
void TestCore::serialOfDateAndTime() {
    QFETCH(QDate, date);
    QFETCH(QTime, time);
    QFETCH(double, serial);
    // Every row is also checked the other way, so these values must be exactly representable for
    // the date and time to compare equal.
    QCOMPARE(toSerial(date, time), serial);
    QCOMPARE(serialToDateTime(serial), QDateTime(date, time));
}

void TestCore::serialRoundTripsToTheMillisecond() {
    // A moment a hair before midnight must not come back as the wrong day.
    const QDateTime moments[] = {
        {QDate(2024, 2, 29), QTime(23, 59, 59, 999)},
        {QDate(2009, 5, 19), QTime(13, 0, 30)},
        {QDate(2026, 12, 31), QTime(0, 0, 0, 1)},
    };
    // toSerial also takes a whole QDateTime, and every moment must survive the trip to a double
    // and back with its milliseconds intact.
    for (const QDateTime &m : moments)
        QCOMPARE(serialToDateTime(toSerial(m)), m);
    // 0.9999999999 of a day rounds to the next midnight, not to 24:00 of the same day.
    QCOMPARE(serialToDateTime(39952.9999999999), QDateTime(QDate(2009, 5, 20), QTime(0, 0)));
}

// Each value gives two data rows, one per locale. They differ only in the decimal separator, and
// both rows are named after the C text.
void TestCore::floatToStr_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    struct Row {
        double v;
        const char *ru;
        const char *c;
    };
    const Row rows[] = {
        {39952.5, "39952,5", "39952.5"},
        {0, "0", "0"},
        {-2, "-2", "-2"},
        {1234567, "1234567", "1234567"}, // never grouped
        {39952.5416666667, "39952,5416666667", "39952.5416666667"},
        {39952.0 + 1.0 / 24, "39952,0416666667", "39952.0416666667"}, // 15 significant digits
        {0.1, "0,1", "0.1"},
        {1.0 / 7, "0,142857142857143", "0.142857142857143"},
        {123456789012345678.0, "123456789012346000", "123456789012346000"}, // no exponent
        {0.0000012, "0,0000012", "0.0000012"},
    };
    for (const Row &r : rows) {
        QTest::newRow(qPrintable(QStringLiteral("ru %1").arg(r.c)))
            << "ru_RU" << r.v << QString::fromUtf8(r.ru);
        QTest::newRow(qPrintable(QStringLiteral("C %1").arg(r.c)))
            << "C" << r.v << QString::fromUtf8(r.c);
    }
}

// The kp:: qualifier is required, because inside this slot the unqualified name floatToStr means
// the member function itself.
void TestCore::floatToStr() {
    QFETCH(QString, locale);
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(kp::floatToStr(value, QLocale(locale)), text);
}

void TestCore::strToFloatReadsBothSeparators() {
    // strToFloat returns whether the text parsed and writes the number through the pointer. Under
    // ru_RU it takes both a comma and a dot.
    double v = 0;
    QVERIFY(strToFloat(QStringLiteral("39952,5"), QLocale(QStringLiteral("ru_RU")), &v));
    QCOMPARE(v, 39952.5);
    QVERIFY(strToFloat(QStringLiteral("39952.5"), QLocale(QStringLiteral("ru_RU")), &v));
    QCOMPARE(v, 39952.5);
    // A group separator makes the text unreadable, and so does an empty string.
    QVERIFY(!strToFloat(QStringLiteral("39 952,5"), QLocale(QStringLiteral("ru_RU")), &v));
    QVERIFY(!strToFloat(QString(), QLocale::c(), &v));
    // A round trip of the general form gives back the very same double for a day number.
    const double bound = 39952.0 + 13.0 / 24;
    QVERIFY(strToFloat(kp::floatToStr(bound, QLocale(QStringLiteral("ru_RU"))),
                       QLocale(QStringLiteral("ru_RU")), &v));
    QVERIFY(qAbs(v - bound) < 1e-9);
}

void TestCore::dateTimeToStr_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    // Under ru_RU the date is day-first with dots, and the time follows after one space.
    QTest::newRow("ru noon") << "ru_RU" << 39952.5 << "19.05.2009 12:00:00";
    // At exactly midnight only the date is written.
    QTest::newRow("ru midnight") << "ru_RU" << 39952.0 << "19.05.2009";
    // This value is so close to the next day that it rounds up to 20.05 midnight, and so it too
    // prints as a date alone.
    QTest::newRow("ru a hair before midnight rounds to it")
        << "ru_RU" << 39952.99999999999 << "20.05.2009";
    QTest::newRow("ru 13:05:07") << "ru_RU" << toSerial(QDate(2009, 5, 19), QTime(13, 5, 7))
                                 << "19.05.2009 13:05:07";
    // The C rows build their expected date from the C locale's own short date format, so the test
    // does not fix that layout.
    const QLocale c = QLocale::c();
    const QString cDate = c.toString(QDate(2009, 5, 19), c.dateFormat(QLocale::ShortFormat));
    QTest::newRow("C noon") << "C" << 39952.5 << cDate + " 12:00:00";
    QTest::newRow("C midnight") << "C" << 39952.0 << cDate;
}

void TestCore::dateTimeToStr() {
    QFETCH(QString, locale);
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(kp::dateTimeToStr(value, QLocale(locale)), text);
    // Through one DateTimeTexts, which writes each date and each time of day once: the moments
    // of two days around this one first, so that its parts are the ones kept, then this one.
    kp::DateTimeTexts texts{QLocale(locale)};
    // The loop steps 7 minutes at a time from -1500 to 1496, which covers more than a day each
    // side. Because 1500 is not a multiple of 7, it never lands on the value itself.
    for (int m = -1500; m <= 1500; m += 7) {
        // Dividing minutes by 1440, the minutes in a day, turns them into a day fraction.
        const double v = value + m / 1440.0;
        QCOMPARE(texts(v), kp::dateTimeToStr(v, QLocale(locale)));
    }
    QCOMPARE(texts(value), text);
}

void TestCore::longTimeFormatHasNoZoneField_data() {
    QTest::addColumn<QString>("locale");
    for (const char *l : {"ru_RU", "C", "en_US", "de_DE"})
        QTest::newRow(l) << l;
}

void TestCore::longTimeFormatHasNoZoneField() {
    QFETCH(QString, locale);
    // In Qt's time format a 't' is the time-zone field. Any 't' fails the test, and the seconds
    // field and the absence of surrounding blanks are required as well.
    const QString f = longTimeFormat(QLocale(locale));
    QVERIFY2(!f.contains(u't'), qPrintable(f));
    QVERIFY(f.contains(QStringLiteral("ss")));
    QCOMPARE(f, f.trimmed());
}

void TestCore::serverTextUsesColons() {
    // The server text is fixed to dd.MM.yyyy HH:mm:ss with zero padding whatever the locale, so 9
    // May at 8:05:03 becomes 09.05.2009 08:05:03.
    QCOMPARE(formatServerDateTime(toSerial(QDate(2009, 5, 9), QTime(8, 5, 3))),
             QStringLiteral("09.05.2009 08:05:03"));
    // Unlike dateTimeToStr, midnight still carries its 00:00:00.
    QCOMPARE(formatServerDateTime(39952.0), QStringLiteral("19.05.2009 00:00:00"));
}

void TestCore::exceptionsCarryTheirDetails() {
    // The exception is thrown as EOleException and caught as EOleSysError. The reference
    // dynamic_cast then throws std::bad_cast unless the caught object really is the full type.
    try {
        throw EOleException(QStringLiteral("Ошибка"), static_cast<HResult>(0x80004005),
                            QStringLiteral("Kelvon_ocx.cpp"));
    } catch (const EOleSysError &e) {
        QCOMPARE(e.errorCode(), static_cast<HResult>(0x80004005));
        QCOMPARE(e.message(), QStringLiteral("Ошибка"));
        // what() must give the message as UTF-8 bytes, so the Cyrillic text comes back whole.
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Ошибка"));
        auto &full = dynamic_cast<const EOleException &>(e);
        QCOMPARE(full.source(), QStringLiteral("Kelvon_ocx.cpp"));
        // When no help context or place is given, they default to zero and to an empty ErrorPlace.
        QCOMPARE(full.helpContext(), 0);
        QCOMPARE(e.place(), ErrorPlace{});
    }
}

// describe() puts the file first, then the line, then the column, joined by colons. The operation
// and the message follow, each after ": ". An empty part is dropped, and a column is shown only
// after a line.
void TestCore::errorsSayWhere_data() {
    QTest::addColumn<ErrorPlace>("place");
    QTest::addColumn<QString>("described");
    QTest::newRow("nowhere") << ErrorPlace{} << "Не удалось";
    QTest::newRow("a step of a file")
        << ErrorPlace{"sync", "/opt/kp/TS/Cars.ini"} << "/opt/kp/TS/Cars.ini: sync: Не удалось";
    QTest::newRow("a line") << ErrorPlace{"import", "fleet.csv", 7}
                            << "fleet.csv:7: import: Не удалось";
    QTest::newRow("a line and a column")
        << ErrorPlace{"parse", "trans.fr3", 12, 5} << "trans.fr3:12:5: parse: Не удалось";
    QTest::newRow("a column without a line is left out")
        << ErrorPlace{QString(), "trans.fr3", 0, 5} << "trans.fr3: Не удалось";
}

void TestCore::errorsSayWhere() {
    QFETCH(ErrorPlace, place);
    QFETCH(QString, described);
    try {
        // EFileError is caught as the base Exception, which shows that every place accessor is
        // reachable through the base.
        throw EFileError(QStringLiteral("Не удалось"), place, EIO);
    } catch (const Exception &e) {
        // The message stays what the operator reads; the place travels beside it.
        QCOMPARE(e.message(), QStringLiteral("Не удалось"));
        QCOMPARE(e.place(), place);
        QCOMPARE(e.operation(), place.operation);
        QCOMPARE(e.file(), place.file);
        QCOMPARE(e.line(), place.line);
        QCOMPARE(e.column(), place.column);
        QCOMPARE(e.describe(), described);
    }
}

namespace {
QByteArray bytesOf(const QString &path) {
    QFile f(path);
    // An unopenable file reads as the marker "<missing>", so a missing file compares unequal to
    // any real content.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}
QStringList filesIn(const QString &dir) {
    // Hidden and system entries are listed too, so any leftover file in the folder shows up in the
    // comparisons.
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System);
}
// A writer that takes an open device, as the exports do, in several writes.
void writeReport(QIODevice &out) {
    // 2000 lines through a QTextStream reach the device in more than one write. The stream flushes
    // what remains when it is destroyed.
    QTextStream text(&out);
    for (int i = 0; i < 2000; ++i)
        text << "Строка " << i << '\n';
}
} // namespace

void TestCore::atomicFileEveryFailingStepKeepsTheOldFile_data() {
    // permanent makes the chosen operation and every later one fail, instead of only that
    // operation.
    QTest::addColumn<bool>("permanent");
    QTest::addColumn<bool>("exists");
    QTest::newRow("one failure, existing file") << false << true;
    QTest::newRow("every operation from then on, existing file") << true << true;
    QTest::newRow("one failure, new file") << false << false;
}

// A clean run first records the name of each I/O operation in order. Then one run per operation
// makes that operation fail and checks the file, the exception and the folder.
void TestCore::atomicFileEveryFailingStepKeepsTheOldFile() {
    QFETCH(bool, permanent);
    QFETCH(bool, exists);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("report.txt"));
    const QByteArray old("old contents\n");
    // restore resets the target before each run, either to the old contents or to no file at all.
    auto restore = [&] {
        QFile::remove(path);
        if (exists) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(old);
        }
    };
    restore();
    QByteArray expected;
    {
        // The expected bytes come from the same writer into a memory buffer, so the check does not
        // depend on the text encoding.
        QBuffer b(&expected);
        b.open(QIODevice::WriteOnly);
        writeReport(b);
    }
    FaultyIo io;
    QStringList opNames;
    // Returning 0 injects no error, so this hook only records the operation names.
    io.onOp = [&](const char *op, const char *) {
        opNames << QString::fromLatin1(op);
        return 0;
    };
    {
        AtomicFile f(path, io);
        writeReport(f.device());
        f.commit();
    }
    io.onOp = nullptr;
    QCOMPARE(bytesOf(path), expected);
    // After the rename only the folder's sync is left; its failure is not reported.
    const int renameAt = int(opNames.indexOf(QStringLiteral("rename"))) + 1;
    QVERIFY(renameAt > 0);
    for (int n = 1; n <= opNames.size(); ++n) {
        restore();
        // Operations are counted from 1, matching the position n in opNames.
        io.failAt(n, permanent ? FaultyIo::FromThenOn : FaultyIo::Once);
        bool raised = false;
        try {
            AtomicFile f(path, io);
            writeReport(f.device());
            f.commit();
        } catch (const EFileError &e) {
            raised = true;
            QCOMPARE(e.file(), path);
            QVERIFY2(!e.operation().isEmpty(), qPrintable(e.message()));
            QVERIFY(e.message().contains(path));
            QVERIFY(e.errorNumber() == EIO);
        }
        // Fault injection is switched off before the checks and the next restore.
        io.never();
        const QString at = QStringLiteral("failing %1 (operation %2)").arg(opNames[n - 1]).arg(n);
        // Only the owner change may fail unnoticed (a file we may not give away stays ours).
        const bool mustRaise =
            n <= renameAt && (permanent || opNames[n - 1] != QLatin1String("fchown"));
        if (mustRaise) {
            QVERIFY2(raised, qPrintable(at));
            // A failed commit must leave the starting state exactly: the old bytes, or no file.
            QVERIFY2(bytesOf(path) == (exists ? old : QByteArray("<missing>")), qPrintable(at));
        } else {
            QVERIFY2(!raised, qPrintable(at));
            QVERIFY2(bytesOf(path) == expected, qPrintable(at));
        }
        // The temporary file is gone, unless even its removal was made to fail.
        if (!permanent)
            QVERIFY2(filesIn(dir.path()) ==
                         (exists || !raised ? QStringList{"report.txt"} : QStringList{}),
                     qPrintable(at));
    }
}

void TestCore::atomicFileRefusesAnExistingFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("result.dbf"));
    // With Existing::Refuse, the second write fails at the rename with EEXIST. The first contents
    // stay, and no temporary file is left.
    AtomicFile::write(path, "first", FileIo::system(), AtomicFile::Existing::Refuse);
    try {
        AtomicFile::write(path, "second", FileIo::system(), AtomicFile::Existing::Refuse);
        QFAIL("an existing file was replaced");
    } catch (const EFileError &e) {
        QCOMPARE(e.operation(), QStringLiteral("rename"));
        QCOMPARE(e.errorNumber(), EEXIST);
    }
    QCOMPARE(bytesOf(path), QByteArray("first"));
    QCOMPARE(filesIn(dir.path()), QStringList{"result.dbf"});
}

void TestCore::atomicFileUncommittedLeavesNothing() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("trans.fr3"));
    // These overloads of write and of the constructor go without an I/O argument.
    AtomicFile::write(path, "kept");
    {
        AtomicFile f(path);
        f.device().write("half of a new template");
        // An error in the writer: the file object goes away without commit().
    }
    QCOMPARE(bytesOf(path), QByteArray("kept"));
    QCOMPARE(filesIn(dir.path()), QStringList{"trans.fr3"});
}

namespace {
// Counts the descriptors opened and closed through it.
struct CountingIo : FaultyIo {
    int closes = 0;
    // Delegating to FaultyIo keeps its fault injection in force for close, which
    // fileHandleReportsAFailedClose depends on.
    int close(int fd) override {
        ++closes;
        return FaultyIo::close(fd);
    }
};
} // namespace

void TestCore::fileHandleClosesExactlyOnce() {
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("Cars.ini")));
    AtomicFile::write(dir.filePath(QStringLiteral("Cars.ini")), "[Cars]\n");
    CountingIo io;
    // A FileHandle takes the descriptor returned by open. Once the handle holds it, the handle
    // closes it through the same io.
    auto openOne = [&] { return FileHandle(io, io.open(path.constData(), O_RDONLY, 0)); };
    {
        FileHandle a = openOne();
        QVERIFY(a.isOpen());
        FileHandle b = std::move(a); // the new owner closes, the old one holds nothing
        QVERIFY(!a.isOpen());
        QCOMPARE(io.closes, 0);
    }
    QCOMPARE(io.closes, 1);
    {
        FileHandle a = openOne();
        // Assigning a new handle closes the descriptor that was held before.
        a = openOne(); // the descriptor held before goes first
        QCOMPARE(io.closes, 2);
        // A successful close returns 0, and the later destruction does not close again.
        QCOMPARE(a.close(), 0);
        QCOMPARE(io.closes, 3);
    }
    QCOMPARE(io.closes, 3); // closed by hand, not again on the way out
    {
        // The handle holds -1 but is not open, so its destruction calls no close.
        const FileHandle failed(io, -1); // an open that failed
        QVERIFY(!failed.isOpen());
    }
    QCOMPARE(io.closes, 3);
    try {
        const FileHandle a = openOne();
        // Unwinding from the throw runs the handle's destructor, which closes the descriptor. That
        // is the fourth close.
        throw std::runtime_error("a failure half-way");
    } catch (const std::runtime_error &) {
    }
    QCOMPARE(io.closes, 4);
}

void TestCore::fileHandleReportsAFailedClose() {
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("result.dbf"));
    AtomicFile::write(name, "table");
    CountingIo io;
    FileHandle a(io, io.open(QFile::encodeName(name).constData(), O_RDONLY, 0));
    // Counting starts at this call, so operation 1 is the close below, and it fails with ENOSPC.
    io.failAt(1, FaultyIo::Once, ENOSPC);
    QCOMPARE(a.close(), -1);
    QCOMPARE(errno, ENOSPC);
    QVERIFY(!a.isOpen()); // the descriptor is gone even so: never closed twice
    // A second close finds nothing held. It returns 0 without reaching io, as the count of 1
    // shows.
    QCOMPARE(a.close(), 0);
    QCOMPARE(io.closes, 1);
}

void TestCore::atomicFileSaysWhyAWriteFailed_data() {
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("reason");
    // Each errno maps to its own Russian reason text.
    QTest::newRow("a full disk") << ENOSPC << "на диске нет места";
    QTest::newRow("a quota") << EDQUOT << "исчерпана квота на диске";
    QTest::newRow("a read-only disk") << EROFS << "диск доступен только для чтения";
}

void TestCore::atomicFileSaysWhyAWriteFailed() {
    QFETCH(int, error);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("report.pdf"));
    FaultyIo io;
    // The hook fails every operation named "write" with the row's errno and lets all others pass.
    io.onOp = [&](const char *op, const char *) { return strcmp(op, "write") == 0 ? error : 0; };
    AtomicFile f(path, io);
    // What a writer of the device reports (never "Unknown error"), and the commit's message.
    QCOMPARE(f.device().write("page"), qint64(-1));
    QCOMPARE(f.device().errorString(), reason);
    try {
        f.commit();
        QFAIL("a failed write was committed");
    } catch (const kp::EFileError &e) {
        QVERIFY2(e.message().contains(reason), qPrintable(e.message()));
        QCOMPARE(e.message().count(QStringLiteral("Прежний файл не изменен")), 1);
    }
    // No file existed before, and a failed commit creates none.
    QVERIFY(!QFileInfo::exists(path));
}

void TestCore::readWholeFileTellsMissingFromUnreadable_data() {
    QTest::addColumn<QString>("name");
    // 1 fails open and 2 fails fstat. 4 comes after one read of the 40000 bytes has already
    // succeeded.
    QTest::addColumn<int>("failAt"); // the operation made to fail, 0 for none
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("a file") << "GroupLVL1.ini" << 0 << int(WholeFile::Loaded)
                            << QByteArray(40000, 'x');
    QTest::newRow("no such file") << "absent.ini" << 0 << int(WholeFile::Missing) << QByteArray();
    QTest::newRow("a folder") << "folder" << 0 << int(WholeFile::Unreadable) << QByteArray();
    // Refused at once, not waited on for a writer.
    QTest::newRow("a pipe") << "pipe" << 0 << int(WholeFile::Unreadable) << QByteArray();
    QTest::newRow("open fails") << "GroupLVL1.ini" << 1 << int(WholeFile::Unreadable)
                                << QByteArray();
    QTest::newRow("fstat fails") << "GroupLVL1.ini" << 2 << int(WholeFile::Unreadable)
                                 << QByteArray();
    QTest::newRow("a read fails half-way")
        << "GroupLVL1.ini" << 4 << int(WholeFile::Unreadable) << QByteArray();
}

void TestCore::readWholeFileTellsMissingFromUnreadable() {
    QFETCH(QString, name);
    QFETCH(int, failAt);
    QFETCH(int, status);
    QFETCH(QByteArray, bytes);
    QTemporaryDir dir;
    AtomicFile::write(dir.filePath(QStringLiteral("GroupLVL1.ini")), QByteArray(40000, 'x'));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    // mkfifo makes a named pipe, readable and writable only by the owner.
    QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("pipe"))).constData(), 0600),
             0);
    CountingIo io;
    if (failAt) io.failAt(failAt);
    const WholeFile file = readWholeFile(io, dir.filePath(name));
    QCOMPARE(int(file.status), status);
    QCOMPARE(file.bytes, bytes);
    // Every descriptor opened must be closed. A missing file or a failed open counts an open that
    // produced no descriptor, so one close fewer is expected.
    QCOMPARE(io.closes, io.opens - (status == WholeFile::Missing || failAt == 1 ? 1 : 0));
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication. The .moc include is needed because
// this Q_OBJECT class lives in a .cpp file.
QTEST_GUILESS_MAIN(TestCore)
#include "TestCore.moc"
