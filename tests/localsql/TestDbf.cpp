// The dBASE reader and writer: what we write is read back the same by an independent reader,
// the layout follows the names and the number of fields, files written by other programs are
// read, damage is reported before anything is trusted, and failed writes leave the old file.
#include "Fixtures.h"
#include "TestSuites.h"
#include "platform/core/Exceptions.h"
#include "platform/localsql/Dbf.h"
#include "platform/localsql/Query.h"

#include <QDir>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QtTest>
#include <sys/stat.h>

using namespace kp::localsql;
using fixtures::fileBytes;

namespace {

// Makes count character fields of width 10 named prefix plus index, e.g. F0 to F254 for 255; the
// tests use them to push the field count and the name length across the layout limits.
QList<DbfField> manyFields(int count, const QString &prefix) {
    QList<DbfField> f;
    for (int i = 0; i < count; ++i)
        f << dbfCharacter(prefix + QString::number(i), 10);
    return f;
}

// Runs fn and returns the message of the database error it throws, or the fixed text (no error)
// when it returns; any other exception passes through.
QString messageOf(const std::function<void()> &fn) {
    try {
        fn();
    } catch (const kp::EDatabaseError &e) {
        return e.message();
    }
    return QStringLiteral("(no error)");
}

quint16 le16(const QByteArray &b, int at) {
    // Reads a little-endian 16-bit value, e.g. bytes 0xA5 0x00 give 165.
    return quint16(quint8(b[at]) | (quint8(b[at + 1]) << 8));
}

} // namespace

class TestDbf : public QObject {
    Q_OBJECT
private slots:
    void writtenTableReadsTheSameInTheIndependentReader();
    void dayNumberStampsRoundTripExactly();
    void numericFieldsReadAsIntegerOrReal_data();
    void numericFieldsReadAsIntegerOrReal();
    void layoutFollowsNamesAndFieldCount_data();
    void layoutFollowsNamesAndFieldCount();
    void level7LayoutMatchesTheGoldenFile();
    void readsFilesOfOtherWriters();
    void damagedFilesAreReported_data();
    void damagedFilesAreReported();
    void pipesAndFoldersAreRefusedWithoutWaiting();
    void largeTableIsReadFromItsFile();
    void valuesThatDoNotFitAreRefused_data();
    void valuesThatDoNotFitAreRefused();
    void failedWriteLeavesTheOldFile_data();
    void failedWriteLeavesTheOldFile();
    void failedAppendKeepsTheOldRecordCount();
    void createNewRefusesAnExistingFile();
};

// Writes one row per kind of value into the odd folder, then checks the file through the Python
// reader and through the project's own reader.
void TestDbf::writtenTableReadsTheSameInTheIndependentReader() {
    fixtures::OddFolder dir;
    QVERIFY(dir.isValid());
    const QString path = dir.path(QStringLiteral("mixed.dbf"));
    const QList<DbfField> fields{dbfCharacter(QStringLiteral("NAME"), 20),
                                 dbfNumeric(QStringLiteral("COUNT"), 10),
                                 dbfNumeric(QStringLiteral("AMOUNT"), 12, 3),
                                 dbfFloat(QStringLiteral("RATIO"), 20, 6),
                                 dbfDate(QStringLiteral("DAY")),
                                 dbfLogical(QStringLiteral("OK"))};
    // The third row is all null, and the fourth gives the number, date and logical values as
    // strings, so the writer must convert text according to the field type.
    const QList<DbfRow> rows{
        {QStringLiteral("ПАЗ - А123"), 20, 1.5, 0.25, QDate(2009, 5, 19), true},
        {QStringLiteral("  leading"), -2, -1234.567, -3.0, QDate(1999, 12, 31), false},
        {QString(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant()},
        {QStringLiteral("ёЁ№"), qlonglong(9999999999LL), QStringLiteral("42.125"), 1e6,
         QStringLiteral("2024-02-29"), QStringLiteral("T")},
    };
    writeDbfTable(path, fields, rows);

    // The path handed to the child process holds a blank, Cyrillic letters and a quote, so
    // argument passing is tested as well.
    const QJsonObject t = fixtures::independentRead(path);
    QVERIFY2(!t.contains(QStringLiteral("error")),
             qPrintable(t.value(QStringLiteral("error")).toString()));
    // Six fields with short names give version byte 3; layoutFollowsNamesAndFieldCount shows when
    // 4 is chosen instead.
    QCOMPARE(t[QStringLiteral("version")].toInt(), 3);
    QCOMPARE(t[QStringLiteral("encoding")].toString(), QStringLiteral("cp1251"));
    const QJsonArray f = t[QStringLiteral("fields")].toArray();
    QCOMPARE(f.size(), fields.size());
    for (int i = 0; i < fields.size(); ++i) {
        const QJsonObject o = f[i].toObject();
        QCOMPARE(o[QStringLiteral("name")].toString(), fields[i].name);
        QCOMPARE(o[QStringLiteral("type")].toString(), QString(QChar::fromLatin1(fields[i].type)));
        QCOMPARE(o[QStringLiteral("length")].toInt(), fields[i].length);
        QCOMPARE(o[QStringLiteral("decimals")].toInt(), fields[i].decimals);
    }
    const QJsonArray r = t[QStringLiteral("records")].toArray();
    QCOMPARE(r.size(), 4);
    QJsonObject r0 = r[0].toObject(), r1 = r[1].toObject(), r2 = r[2].toObject(),
                r3 = r[3].toObject();
    QCOMPARE(r0[QStringLiteral("NAME")].toString(), QStringLiteral("ПАЗ - А123"));
    QCOMPARE(r0[QStringLiteral("COUNT")].toInt(), 20);
    QCOMPARE(r0[QStringLiteral("AMOUNT")].toDouble(), 1.5);
    QCOMPARE(r0[QStringLiteral("RATIO")].toDouble(), 0.25);
    QCOMPARE(r0[QStringLiteral("DAY")].toString(), QStringLiteral("2009-05-19"));
    QCOMPARE(r0[QStringLiteral("OK")].toBool(), true);
    QCOMPARE(r1[QStringLiteral("NAME")].toString(), QStringLiteral("  leading"));
    QCOMPARE(r1[QStringLiteral("COUNT")].toInt(), -2);
    QCOMPARE(r1[QStringLiteral("AMOUNT")].toDouble(), -1234.567);
    QCOMPARE(r1[QStringLiteral("OK")].toBool(), false);
    // Null numeric, date and logical values must arrive as JSON null, not as zero, an empty date
    // or false.
    QVERIFY(r2[QStringLiteral("COUNT")].isNull());
    QVERIFY(r2[QStringLiteral("DAY")].isNull());
    QVERIFY(r2[QStringLiteral("OK")].isNull());
    QCOMPARE(r3[QStringLiteral("NAME")].toString(), QStringLiteral("ёЁ№"));
    // Compared as a double because 9999999999 is outside the int range, where QJsonValue::toInt
    // would return 0.
    QCOMPARE(r3[QStringLiteral("COUNT")].toDouble(), 9999999999.0);
    QCOMPARE(r3[QStringLiteral("AMOUNT")].toDouble(), 42.125);
    QCOMPARE(r3[QStringLiteral("DAY")].toString(), QStringLiteral("2024-02-29"));

    // Our own reader agrees, and the file carries today's date and the end mark.
    const DbfTable ours = DbfTable::read(path);
    QCOMPARE(ours.recordCount(), 4);
    QCOMPARE(ours.value(0, 0).toString(), QStringLiteral("ПАЗ - А123"));
    QCOMPARE(ours.value(1, 2).toDouble(), -1234.567);
    QVERIFY(ours.value(2, 0).isNull()); // a blank character field reads as null
    QCOMPARE(ours.value(3, 1).toLongLong(), 9999999999LL);
    QCOMPARE(ours.value(3, 4).toDate(), QDate(2024, 2, 29));
    QCOMPARE(ours.lastUpdate(), QDate::currentDate());
    QCOMPARE(ours.languageDriver(), quint8(0xC9));
    const QByteArray bytes = fileBytes(path);
    QCOMPARE(quint8(bytes.back()), quint8(0x1A));
    // headerLength() - 1 is the last header byte, where the field list ends.
    QCOMPARE(quint8(bytes[ours.headerLength() - 1]), quint8(0x0D));
    // No temporary file is left beside it.
    QCOMPARE(QDir(QFileInfo(path).path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{"mixed.dbf"});
}

// Writes more than two thousand stamps with 12 decimals in a width-20 field and reads them back as
// doubles, along with stamps at the edges.
void TestDbf::dayNumberStampsRoundTripExactly() {
    // The server's export stamps records in a N(20,12) field: a week of stamps at random
    // seconds must come back as the very same doubles.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("temp.dbf"));
    QList<double> stamps;
    QList<QList<QVariant>> counters;
    // The fixed seed 7 gives the same stamps on every run, so a failure can be reproduced.
    QRandomGenerator rng(7);
    for (int i = 0; i < 2000; ++i) {
        // An offset of up to a week in seconds, divided by 86400, becomes a fraction of a day
        // added to the base value.
        const double seconds = rng.bounded(7 * 86400.0);
        stamps << 39952.0 + seconds / 86400.0;
        counters << QList<QVariant>{i, 2 * i};
    }
    stamps << 39952.5 + 30.0 / 86400 << 0.0 << 2958465.999988426; // 31.12.9999 23:59:59
    // The three extra stamps need counter rows too; otherwise their records would carry only the
    // stamp.
    counters << QList<QVariant>{1, 1} << QList<QVariant>{1, 1} << QList<QVariant>{1, 1};
    fixtures::writeTempTable(path, stamps, counters);
    const DbfTable t = DbfTable::read(path);
    QCOMPARE(t.recordCount(), stamps.size());
    for (int i = 0; i < stamps.size(); ++i) {
        const QVariant v = t.value(i, 0);
        // Each stamp must come back as a Double, even 0.0 with no fraction, because the field has
        // decimals.
        QCOMPARE(v.typeId(), int(QMetaType::Double));
        QCOMPARE(v.toDouble(), stamps[i]);
    }
    // Counters are written with 0 decimals, so they read as LongLong.
    QCOMPARE(t.value(5, 1).typeId(), int(QMetaType::LongLong));
}

void TestDbf::numericFieldsReadAsIntegerOrReal_data() {
    QTest::addColumn<DbfField>("field");
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QVariant>("expected");
    // All three fields are 10 wide, so each raw value below is exactly 10 bytes and overwrites the
    // whole field.
    const DbfField n0 = dbfNumeric(QStringLiteral("V"), 10, 0);
    const DbfField n2 = dbfNumeric(QStringLiteral("V"), 10, 2);
    const DbfField f = dbfFloat(QStringLiteral("V"), 10, 2);
    QTest::newRow("integer") << n0 << QByteArray("        40") << QVariant(qlonglong(40));
    QTest::newRow("negative integer") << n0 << QByteArray("       -17") << QVariant(qlonglong(-17));
    QTest::newRow("left aligned") << n0 << QByteArray("12        ") << QVariant(qlonglong(12));
    QTest::newRow("blank is null") << n0 << QByteArray("          ") << QVariant();
    QTest::newRow("NUL padding is null") << n0 << QByteArray(10, '\0') << QVariant();
    // A point makes the value real even in a 0-decimal field; declared decimals alone also make it
    // real, as the next two rows show.
    QTest::newRow("point in a 0-decimal field") << n0 << QByteArray("       4.5") << QVariant(4.5);
    QTest::newRow("decimals give real") << n2 << QByteArray("     45.00") << QVariant(45.0);
    QTest::newRow("whole number in a real field")
        << n2 << QByteArray("        45") << QVariant(45.0);
    QTest::newRow("float with exponent") << f << QByteArray("  1.5E+002") << QVariant(150.0);
    QTest::newRow("plus sign") << n2 << QByteArray("     +1.25") << QVariant(1.25);
}

void TestDbf::numericFieldsReadAsIntegerOrReal() {
    QFETCH(DbfField, field);
    QFETCH(QByteArray, raw);
    QFETCH(QVariant, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("n.dbf"));
    // One all-null row gives a valid header and a single record whose bytes can then be patched.
    writeDbfTable(path, {field}, {DbfRow{QVariant()}});
    QByteArray bytes = fileBytes(path);
    // This first parse is needed only for headerLength, so that the patch lands at the right
    // offset.
    const DbfTable empty = DbfTable::fromBytes(bytes, path);
    // The +1 skips the record's deletion flag, and the equal-length replace keeps the file size;
    // with one descriptor the header is 32 + 32 + 1 = 65, so the field takes bytes 66 to 75.
    bytes.replace(empty.headerLength() + 1, raw.size(), raw);
    const DbfTable t = DbfTable::fromBytes(bytes, path);
    const QVariant v = t.value(0, 0);
    // The type is checked on its own because QVariant equality compares numbers across types, so
    // 45 as a LongLong could pass for 45.0.
    QCOMPARE(v.typeId(), expected.typeId());
    QCOMPARE(v, expected);
}

void TestDbf::layoutFollowsNamesAndFieldCount_data() {
    QTest::addColumn<QList<DbfField>>("fields");
    QTest::addColumn<int>("version"); // 0: refused
    QTest::addColumn<QString>("message");
    // Names up to 10 characters and at most 255 fields keep version 3; a 13-character name or 256
    // fields switch to 4.
    QTest::newRow("result table of two vehicles")
        << QList<DbfField>{dbfCharacter("DateTime", 20), dbfCharacter("IN12", 10),
                           dbfCharacter("OUT1234567", 10)}
        << 3 << QString();
    QTest::newRow("device number of 10 digits")
        << QList<DbfField>{dbfCharacter("DateTime", 20), dbfCharacter("OUT1234567890", 10)} << 4
        << QString();
    QTest::newRow("255 fields") << manyFields(255, "F") << 3 << QString();
    QTest::newRow("256 fields") << manyFields(256, "F") << 4 << QString();
    // 1024 fields with 13-character names is the largest table accepted, and 1025 fields are
    // refused.
    QTest::newRow("510 vehicles") << manyFields(1024, "OUT123456789") << 4 << QString();
    QTest::newRow("1025 fields") << manyFields(1025, "F") << 0
                                 << QStringLiteral("слишком много столбцов");
    QTest::newRow("32-character name") << QList<DbfField>{dbfCharacter(QString(32, u'X'), 10)} << 0
                                       << QStringLiteral("слишком длинное имя столбца");
    QTest::newRow("31-character name")
        << QList<DbfField>{dbfCharacter(QString(31, u'X'), 10)} << 4 << QString();
    // Names are compared without regard to case, so IN12 and in12 clash.
    QTest::newRow("repeated name regardless of case")
        << QList<DbfField>{dbfCharacter("IN12", 10), dbfCharacter("in12", 10)} << 0
        << QStringLiteral("повторяется");
    // Character fields may be at most 254 wide.
    QTest::newRow("character field of 255")
        << QList<DbfField>{dbfCharacter("A", 255)} << 0 << QStringLiteral("больше 254");
    QTest::newRow("no fields") << QList<DbfField>{} << 0 << QStringLiteral("хотя бы один");
}

void TestDbf::layoutFollowsNamesAndFieldCount() {
    QFETCH(QList<DbfField>, fields);
    QFETCH(int, version);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("r.dbf"));
    // A refused layout must throw before anything is created: the message names both the rule and
    // the path, and no file is left behind.
    if (version == 0) {
        const QString m = messageOf([&] { writeDbfTable(path, fields, {}); });
        QVERIFY2(m.contains(message) && m.contains(path), qPrintable(m));
        QVERIFY(!QFile::exists(path));
        return;
    }
    // The writer accepts a row shorter than the field list, so one value serves every case and
    // only the first field is checked.
    writeDbfTable(path, fields, {DbfRow{QStringLiteral("x")}});
    // The file's first byte is the version the data row expects.
    QCOMPARE(int(quint8(fileBytes(path)[0])), version);
    const DbfTable t = DbfTable::read(path);
    QCOMPARE(t.fields(), fields); // no name is cut
    QCOMPARE(t.value(0, 0).toString(), QStringLiteral("x"));
    if (version == 3) {
        const QJsonObject o = fixtures::independentRead(path);
        QCOMPARE(o[QStringLiteral("fields")].toArray().size(), fields.size());
    }
}

void TestDbf::level7LayoutMatchesTheGoldenFile() {
    // tests/data/localsql/level7.dbf: two fields, DateTime C(20) and OUT1234567890 C(10), one
    // record ("39952,5", "-3"). The bytes, as the level 7 layout has them:
    //   0      version 0x04 (level 7, no memo)
    //   1..3   date of the last update (year - 1900, month, day): not compared
    //   4..7   record count 1
    //   8..9   header length 68 + 2 * 48 + 1 = 165
    //   10..11 record length 1 + 20 + 10 = 31
    //   29     language driver 0xC9 (Windows-1251)
    //   32..63 language driver name, 64..67 reserved: zeros
    //   68     descriptors of 48 bytes: name in 32 bytes padded with NUL, type at +32,
    //          length at +33, decimals at +34, the rest zeros
    //   164    0x0D ends the field list; the record follows, its deletion flag a blank;
    //          the file ends with 0x1A.
    const QString golden =
        qEnvironmentVariable("KP_SOURCE_DIR") + QStringLiteral("/tests/data/localsql/level7.dbf");
    const QByteArray expected = fileBytes(golden);
    // The header of 165 bytes, one 31-byte record and the end mark make 197 bytes.
    QCOMPARE(expected.size(), 165 + 31 + 1);
    QCOMPARE(quint8(expected[0]), quint8(0x04));
    QCOMPARE(le16(expected, 4), quint16(1));
    QCOMPARE(le16(expected, 8), quint16(165));
    QCOMPARE(le16(expected, 10), quint16(31));
    QCOMPARE(quint8(expected[29]), quint8(0xC9));
    QCOMPARE(expected.mid(68, 9), QByteArray("DateTime\0", 9));
    QCOMPARE(expected[68 + 32], 'C');
    QCOMPARE(int(expected[68 + 33]), 20);
    // The second descriptor starts at 68 + 48 = 116.
    QCOMPARE(expected.mid(116, 14), QByteArray("OUT1234567890\0", 14));
    QCOMPARE(expected[116 + 32], 'C');
    QCOMPARE(int(expected[116 + 33]), 10);
    QCOMPARE(quint8(expected[164]), quint8(0x0D));
    // After a blank deletion flag, each value is left-aligned and padded with blanks to its width.
    QCOMPARE(expected.mid(165, 31), QByteArray(" 39952,5             -3        "));
    QCOMPARE(quint8(expected[196]), quint8(0x1A));

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("r.dbf"));
    writeDbfTable(path,
                  {dbfCharacter(QStringLiteral("DateTime"), 20),
                   dbfCharacter(QStringLiteral("OUT1234567890"), 10)},
                  {DbfRow{QStringLiteral("39952,5"), QStringLiteral("-3")}});
    QByteArray written = fileBytes(path);
    QCOMPARE(written.size(), expected.size());
    // Bytes 1 to 3 hold the write date, so they are copied from the golden file before the whole
    // file is compared.
    written.replace(1, 3, expected.mid(1, 3));
    QCOMPARE(written, expected);

    // The golden file is also read back, and it must be recognised as the level 7 layout.
    const DbfTable t = DbfTable::read(golden);
    QCOMPARE(t.layout(), DbfLayout::Level7);
    QCOMPARE(t.fields()[1].name, QStringLiteral("OUT1234567890"));
    QCOMPARE(t.value(0, 1).toString(), QStringLiteral("-3"));
}

void TestDbf::readsFilesOfOtherWriters() {
    // A dBASE IV file as another program writes it: no language driver (so Windows-1251 is
    // assumed), a NUL after the field list counted in the header, names padded with blanks,
    // numbers left-aligned, a deleted record and no end mark.
    QByteArray b(32, '\0');
    b[0] = 0x03;
    // The update date is stored as year - 1900, month and day, so 109 gives 2009, as the last
    // check expects.
    b[1] = char(109), b[2] = 5, b[3] = 19;
    b[4] = 3;
    // A 32-byte header, two 32-byte descriptors, the 0x0D mark and the extra NUL make 98, so the
    // reader must take the stated length and not stop at the mark.
    const int headerLength = 32 + 2 * 32 + 2;
    b[8] = char(headerLength);
    // Record length 15 is the deletion flag plus NAME's 6 plus VAL's 8.
    b[10] = char(1 + 6 + 8);
    auto descriptor = [](const char *name, char type, int length, int decimals) {
        QByteArray d(32, '\0');
        // In this 32-byte descriptor the name starts at 0, the type is at 11, the length at 16 and
        // the decimals at 17; the reader must trim the blanks padding NAME.
        d.replace(0, int(strlen(name)), name);
        d[11] = type;
        d[16] = char(length);
        d[17] = char(decimals);
        return d;
    };
    b += descriptor("NAME  ", 'C', 6, 0);
    b += descriptor("VAL", 'N', 8, 2);
    b += '\x0D';
    b += '\0';
    // Each record is 15 bytes, a flag byte followed by both fields; the first name is in
    // single-byte codes that the reader decodes with the code page it assumes.
    b += QByteArray(" \xCF\xC0\xC7   12.5    ", 15);
    // A '*' flag marks this record deleted, yet it still counts toward recordCount and can be
    // read.
    b += QByteArray("*gone  1       ", 15);
    b += QByteArray(" x      -0.25  ", 15);
    const DbfTable t = DbfTable::fromBytes(b, QStringLiteral("/other.dbf"));
    QCOMPARE(t.fieldCount(), 2);
    QCOMPARE(t.fields()[0].name, QStringLiteral("NAME"));
    QCOMPARE(t.recordCount(), 3);
    QCOMPARE(t.value(0, 0).toString(), QStringLiteral("ПАЗ"));
    QCOMPARE(t.value(0, 1).toDouble(), 12.5);
    QVERIFY(t.isDeleted(1));
    QVERIFY(!t.isDeleted(2));
    QCOMPARE(t.value(2, 1).toDouble(), -0.25);
    QCOMPARE(t.lastUpdate(), QDate(2009, 5, 19));
}

void TestDbf::damagedFilesAreReported_data() {
    QTest::addColumn<int>("at"); // -1: cut the file to `value` bytes
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("message");
    // The base file: fields A C(5), N N(6); two records; header 32 + 64 + 1 = 97, record 12.
    QTest::newRow("truncated header") << -1 << 20 << "заголовок обрезан";
    QTest::newRow("cut inside the field list") << -1 << 60 << "заголовок обрезан";
    QTest::newRow("version byte") << 0 << 0x02 << "это не таблица dBASE";
    QTest::newRow("record length")
        << 10 << 13 << "длина записи 13 не совпадает с описаниями полей (12)";
    // 98 is one past the real header end of 97, so the stated length no longer matches the
    // descriptors.
    QTest::newRow("header length past the end mark")
        << 8 << 98 << "длина заголовка 98 не совпадает с описаниями полей (97)";
    QTest::newRow("record count") << 4 << 3 << "файл короче, чем нужно для числа записей 3";
    // Byte 7 is the top byte of the 32-bit count, so the count becomes 0x7F000002, far more
    // records than the file holds.
    QTest::newRow("huge record count") << 7 << 0x7F << "файл короче, чем нужно для числа записей";
    // 20 is shorter than the 32-byte fixed part of the header.
    QTest::newRow("header length too small") << 8 << 20 << "длина заголовка 20";
    // In a 97-byte header, byte 96 is where 0x0D must end the field list.
    QTest::newRow("no end of the field list") << 96 << int('X') << "нет метки конца";
    // 32 + 11 is the type byte of the first descriptor, 32 + 16 its length, and 64 + 17 the
    // decimals of the second.
    QTest::newRow("memo field") << 32 + 11 << int('M') << "неподдерживаемый тип 'M'";
    QTest::newRow("zero length") << 32 + 16 << 0 << "неверная длина 0";
    // N is 6 wide, so 6 decimals leave no room for any digit before the point.
    QTest::newRow("decimals as long as the field")
        << 64 + 17 << 6 << "неверная длина 6 или число знаков после точки 6";
    // A NUL as the first name byte leaves the first descriptor without a name.
    QTest::newRow("field without name") << 32 << 0 << "нет имени";
    QTest::newRow("repeated name") << 64 << int('A') << "имя столбца A повторяется";
    QTest::newRow("encrypted") << 15 << 1 << "зашифрована";
}

void TestDbf::damagedFilesAreReported() {
    QFETCH(int, at);
    QFETCH(int, value);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bad.dbf"));
    writeDbfTable(path, {dbfCharacter("A", 5), dbfNumeric("N", 6)},
                  {DbfRow{"a", 1}, DbfRow{"b", 2}});
    QByteArray b = fileBytes(path);
    // The second descriptor's name becomes A followed by NUL, the same as the first field's name.
    if (at == 64)
        b[64] = 'A', b[65] = 0; // the second field gets the first one's name
    else if (at < 0)
        b.truncate(value);
    else
        b[at] = char(value);
    fixtures::writeBytes(path, b);
    const QString m = messageOf([&] { DbfTable::read(path); });
    // Every damage message starts with the table's quoted path, whatever was broken.
    QVERIFY2(m.startsWith(QStringLiteral("Таблица '%1': ").arg(path)), qPrintable(m));
    QVERIFY2(m.contains(message), qPrintable(m));
}

void TestDbf::pipesAndFoldersAreRefusedWithoutWaiting() {
    // Nobody ever writes into the pipe: opening it to read would wait forever.
    QTemporaryDir dir;
    const QString pipe = dir.filePath(QStringLiteral("temp.dbf"));
    // mkfifo makes a named pipe; reading, appending and querying must all find that it is not a
    // regular file before they open it to read.
    QVERIFY(mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
    const QString folder = dir.filePath(QStringLiteral("result.dbf"));
    QVERIFY(QDir().mkdir(folder));
    for (const QString &path : {pipe, folder}) {
        const QString expected =
            QStringLiteral("Таблица '%1': это не обычный файл (канал, устройство или папка)")
                .arg(path);
        QCOMPARE(messageOf([&] { DbfTable::read(path); }), expected);
        QCOMPARE(messageOf([&] { DbfAppender a(path); }), expected);
        const QString quoted = u'\'' + path + u'\'';
        QCOMPARE(messageOf([&] {
                     kp::localsql::Query q(QStringLiteral("SELECT COUNT(*) FROM ") + quoted);
                     q.open();
                 }),
                 expected);
    }
    QFileInfo info(pipe);
    // The pipe must still exist, so none of the three attempts removed or replaced it.
    QVERIFY(!info.isFile() && info.exists());
}

void TestDbf::largeTableIsReadFromItsFile() {
    // More records than one window of the file holds, read in order, backwards and by copies.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.dbf"));
    const QList<DbfField> fields{dbfNumeric("N", 10), dbfCharacter("T", 30)};
    // Each record is 41 bytes (flag, 10 and 30), so three windows' worth plus 17 records forces
    // reads across window borders.
    const int records = int(3 * kStreamWindowBytes / 41) + 17;
    QList<DbfRow> rows;
    for (int i = 0; i < records; ++i)
        rows << DbfRow{i, i % 5 == 0 ? QVariant() : QVariant(QStringLiteral("Запись %1").arg(i))};
    writeDbfTable(path, fields, rows);
    const DbfTable held = DbfTable::read(path);
    // With 0 as the second argument the table is not resident, as the next checks require, while
    // the default read holds the whole file.
    const DbfTable streamed = DbfTable::read(path, 0);
    QVERIFY(held.isResident());
    QVERIFY(!streamed.isResident());
    QCOMPARE(streamed.recordCount(), records);
    QCOMPARE(streamed.fields(), fields);
    // Both readings of the same file must report the same identity.
    QCOMPARE(streamed.identity(), held.identity());
    auto same = [&](const DbfTable &t, qint64 r) {
        return t.value(r, 0) == held.value(r, 0) && t.value(r, 1) == held.value(r, 1) &&
               t.value(r, 0).toLongLong() == r;
    };
    for (qint64 r = 0; r < records; ++r)
        QVERIFY2(same(streamed, r), qPrintable(QString::number(r)));
    // The copy's reads must not move the original's window, so the two are read alternately from
    // opposite ends.
    const DbfTable copy = streamed; // a window of its own
    // Steps of 997 reach records scattered over every window while going backwards.
    for (qint64 r = records - 1; r >= 0; r -= 997) {
        QVERIFY(same(copy, r));
        QVERIFY(same(streamed, records - 1 - r));
    }
    // The file cut short under a table that reads it: a message, not a crash or wrong rows.
    QVERIFY(QFile::resize(path, 32 + 2 * 32 + 1 + 100 * 41));
    // A fresh copy reads the last record from the shortened file and must throw instead of
    // returning stale or wrong bytes.
    const QString m = messageOf([&] { DbfTable(streamed).value(records - 1, 0); });
    QVERIFY2(m.startsWith(QStringLiteral("Таблица '%1': файл стал короче").arg(path)),
             qPrintable(m));
}

void TestDbf::valuesThatDoNotFitAreRefused_data() {
    QTest::addColumn<DbfField>("field");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("message");
    // Every refused value must throw before a file exists, and the message must name the field.
    QTest::newRow("text too long") << dbfCharacter("DTSTR", 5) << QVariant("123456")
                                   << "значение слишком длинное (6 символов, не более 5)";
    QTest::newRow("not Windows-1251")
        << dbfCharacter("A", 5) << QVariant(QStringLiteral("日本")) << "нельзя сохранить";
    QTest::newRow("number too wide")
        << dbfNumeric("N", 4) << QVariant(12345) << "12345 не помещается в 4 символов";
    // With 3 decimals, 123.5 is formatted as 123.500, seven characters in a width of six.
    QTest::newRow("decimals make it too wide")
        << dbfNumeric("N", 6, 3) << QVariant(123.5) << "123.500 не помещается";
    QTest::newRow("text that is no number")
        << dbfNumeric("N", 6) << QVariant("12a") << "не число: '12a'";
    // Text given for a numeric field is accepted only with a point as the decimal separator.
    QTest::newRow("comma is no decimal point")
        << dbfNumeric("N", 6, 1) << QVariant("1,5") << "не число";
    QTest::newRow("infinity") << dbfFloat("F", 10, 2) << QVariant(qInf()) << "не конечное";
    // February has no 30th day, so the text does not parse as a date.
    QTest::newRow("bad date") << dbfDate("D") << QVariant("2009-02-30") << "не дата";
}

void TestDbf::valuesThatDoNotFitAreRefused() {
    QFETCH(DbfField, field);
    QFETCH(QVariant, value);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("v.dbf"));
    const QString m = messageOf([&] { writeDbfTable(path, {field}, {DbfRow{value}}); });
    QVERIFY2(m.contains(message) && m.contains(field.name), qPrintable(m));
    QVERIFY(!QFile::exists(path));
}

void TestDbf::failedWriteLeavesTheOldFile_data() {
    QTest::addColumn<bool>("permanent");
    QTest::newRow("one failure") << false;
    QTest::newRow("every operation from then on") << true;
}

// First records the name of every file operation in a replace that succeeds, then repeats the
// replace with each operation failing in turn, checking whether it throws and which content
// survives.
void TestDbf::failedWriteLeavesTheOldFile() {
    QFETCH(bool, permanent);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("temp.dbf"));
    const QList<DbfField> fields{dbfNumeric("TDATETIME", 20, 12), dbfNumeric("COUNTER1", 10)};
    writeDbfTable(path, fields, {DbfRow{39952.5, 1}});
    const QByteArray old = fileBytes(path);
    QList<DbfRow> rows;
    for (int i = 0; i < 50000; ++i)
        rows << DbfRow{39953.0 + i / 86400.0, i};
    // The operations of a write that fails nowhere.
    fixtures::FailingIo io;
    QStringList ops;
    // Returning 0 lets each operation go through, so only its name is recorded.
    io.onOp = [&](const char *op, const char *) {
        ops << QString::fromLatin1(op);
        return 0;
    };
    writeDbfTable(path, fields, rows, DbfWriteMode::Replace, io);
    io.onOp = nullptr;
    const QByteArray written = fileBytes(path);
    // The + 1 turns the index into the 1-based position that failAt counts in.
    const int renameAt = int(ops.indexOf(QStringLiteral("rename"))) + 1;
    QVERIFY(renameAt > 3);
    for (int n = 1; n <= ops.size(); ++n) {
        // Each round first restores the one-row file, so old is what a failed replace must leave
        // in place.
        writeDbfTable(path, fields, {DbfRow{39952.5, 1}});
        // Operation n fails once, or in the permanent case every operation from n on fails as
        // well.
        io.failAt(n, permanent ? FaultyIo::FromThenOn : FaultyIo::Once);
        bool raised = false;
        try {
            writeDbfTable(path, fields, rows, DbfWriteMode::Replace, io);
        } catch (const kp::EDatabaseError &e) {
            raised = true;
            QVERIFY2(e.message().contains(path), qPrintable(e.message()));
            QCOMPARE(e.file(), path);
            QVERIFY(!e.operation().isEmpty());
        }
        // never() clears the failure, so the checks below read the files normally.
        io.never();
        const QString at = QStringLiteral("failing %1 (operation %2)").arg(ops[n - 1]).arg(n);
        // Up to the rename every failure is reported and leaves the old file (only the owner
        // change may fail unnoticed); after it the new file is in place and nothing is said.
        const bool mustRaise =
            n <= renameAt && (permanent || ops[n - 1] != QLatin1String("fchown"));
        QVERIFY2(raised == mustRaise, qPrintable(at));
        // A raised error must leave the old bytes, and a success must leave the same 50000-row
        // bytes as the clean run.
        QVERIFY2(fileBytes(path) == (raised ? old : written), qPrintable(at));
        // With every operation failing even the removal of the temporary file fails.
        if (!permanent)
            QVERIFY2(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System) ==
                         QStringList{"temp.dbf"},
                     qPrintable(at));
    }
}

// Fails the append at operation 1, 2 and so on until a run succeeds; each failed run must leave a
// file that still reads as the single original row.
void TestDbf::failedAppendKeepsTheOldRecordCount() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("result.dbf"));
    const QList<DbfField> fields{dbfCharacter("DateTime", 20), dbfCharacter("INKolvo", 10)};
    writeDbfTable(path, fields, {DbfRow{"39952,5", "20"}});
    fixtures::FailingIo io;
    int n = 1;
    for (;; ++n) {
        // An append that would need 20 or more operations fails the test here instead of looping
        // on.
        QVERIFY(n < 20);
        bool failed = false;
        {
            // The braces end the guard before the table is read below, so that read no longer goes
            // through the failing layer.
            fixtures::IoGuard guard(&io);
            io.failAt(n);
            try {
                DbfAppender a(path, io);
                a.append({DbfRow{"39952,541666", "3"}});
            } catch (const kp::EDatabaseError &) {
                failed = true;
            }
            io.never();
        }
        const DbfTable t = DbfTable::read(path);
        if (!failed) {
            QCOMPARE(t.recordCount(), 2);
            break;
        }
        // The header's count is unchanged and the table reads with the row it had.
        QCOMPARE(t.recordCount(), 1);
        QCOMPARE(t.value(0, 1).toString(), QStringLiteral("20"));
    }
    QVERIFY(n > 3); // open, fstat, pread, then the writes: several were failed on the way
    const DbfTable t = DbfTable::read(path);
    QCOMPARE(t.value(1, 0).toString(), QStringLiteral("39952,541666"));
    // After the new record, the append must end the file with the 0x1A mark again.
    QCOMPARE(quint8(fileBytes(path).back()), quint8(0x1A));
    QCOMPARE(fixtures::independentRead(path)[QStringLiteral("records")].toArray().size(), 2);
}

// CreateNew must refuse a path that already exists, keep its old content and leave no temporary
// file beside it.
void TestDbf::createNewRefusesAnExistingFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("result.dbf"));
    writeDbfTable(path, {dbfCharacter("A", 5)}, {DbfRow{"old"}});
    const QString m = messageOf(
        [&] { writeDbfTable(path, {dbfCharacter("B", 5)}, {}, DbfWriteMode::CreateNew); });
    QVERIFY2(m.contains(QStringLiteral("таблица уже существует")), qPrintable(m));
    QCOMPARE(DbfTable::read(path).value(0, 0).toString(), QStringLiteral("old"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"result.dbf"});
}

KP_TEST_SUITE(TestDbf)
#include "TestDbf.moc"
