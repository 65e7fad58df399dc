// The INI layer: reading and writing as the Windows profile functions do, byte for byte, and
// writes that either happen whole or leave the file as it was.
#include "Bytes.h"
#include "config/IniFile.h"
#include "platform/core/Exceptions.h"
#include "tests/support/FaultyIo.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

using kp::EIniFileException;
using kp::config::IniFile;

namespace {

// Reference files are found under the source tree named by KP_SOURCE_DIR, so the variable must be
// set when the tests run.
QString golden(const QString &name) {
    return qEnvironmentVariable("KP_SOURCE_DIR") + QStringLiteral("/tests/data/ini/") + name;
}

// Everything in the folder except the file itself: temporary files left behind.
QStringList strays(const QString &dir, const QString &file) {
    // Hidden and system entries are listed too, so temporary files with dot names or odd
    // attributes are found.
    QStringList names = QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System);
    names.removeAll(file);
    return names;
}

// The error a failed write must raise: the INI write error with the file's full path.
#define EXPECT_WRITE_ERROR(statement, path)                                                        \
    do {                                                                                           \
        bool raised = false;                                                                       \
        try {                                                                                      \
            statement;                                                                             \
        } catch (const EIniFileException &e) {                                                     \
            raised = true;                                                                         \
            QCOMPARE(e.message(), kp::config::writeErrorMessage(path));                            \
        }                                                                                          \
        QVERIFY2(raised, "no write error");                                                        \
    } while (0)

} // namespace

// Each slot gets a fresh temporary folder and the path Test.ini inside it. The file itself is not
// created; each test writes what it needs.
class TestIniFile : public QObject {
    Q_OBJECT
private slots:
    void init();

    void readsAsTheProfileFunctions_data();
    void readsAsTheProfileFunctions();
    void readsCrOnlyAndLfOnlyLines();
    void missingFileReadsAsEmpty();
    void readInteger_data();
    void readInteger();

    void writesGolden_data();
    void writesGolden();
    void newSectionInEmptyFileHasNoLeadingBreak();
    void writesTrimmedNamesAndExactValues();
    void sameValueLeavesFileUntouched_data();
    void sameValueLeavesFileUntouched();
    void cyrillicRoundTripsAsWindows1251();
    void keepsTheFilesEncoding_data();
    void keepsTheFilesEncoding();
    void valueBeginningWithByteOrderMarkIsKept_data();
    void valueBeginningWithByteOrderMarkIsKept();
    void refusesTextTheFileCannotHold_data();
    void refusesTextTheFileCannotHold();

    void failedWritesRaiseAndLeaveTheFile_data();
    void failedWritesRaiseAndLeaveTheFile();
    void everyFailingStepLeavesTheOldFile_data();
    void everyFailingStepLeavesTheOldFile();
    void crashBeforeTheRenameLeavesTheOldFile();
    void keepsPermissionsAndLinks();

    void readsOnceAndSeesItsOwnWrites();

    void updateReplacesTheFileOnceWithAllItsWrites();
    void updateThatFailsLeavesEverything_data();
    void updateThatFailsLeavesEverything();
    void everyFailingStepOfACommitLeavesTheOldFile_data();
    void everyFailingStepOfACommitLeavesTheOldFile();

private:
    // Replaced in each init, which deletes the previous folder with any files a case left in it.
    std::unique_ptr<QTemporaryDir> dir_;
    // Path of Test.ini in the current folder; it does not exist until a test writes it.
    QString path_;
};

// QtTest calls this before every test function and every data row.
void TestIniFile::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    path_ = dir_->filePath(QStringLiteral("Test.ini"));
}

// Every row reads mixed.ini. The marker "<default>" tells a missing entry apart from an empty
// value. The rows cover these rules: the first duplicate section or key wins; names match in any
// case, Cyrillic too; ';' starts a comment only at the start of a line; '#' starts none; lines
// before the first header are in no section; a line without '=' is no entry; the value begins
// after the first '='; one pair of matching quotes is removed from a value but not from a name;
// and the names asked for are trimmed.
void TestIniFile::readsAsTheProfileFunctions_data() {
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    const QString def = QStringLiteral("<default>");
    QTest::newRow("plain") << "Groups"
                           << "1" << QStringLiteral("Центр");
    QTest::newRow("first of duplicate sections") << "Groups"
                                                 << "count"
                                                 << "3";
    QTest::newRow("case of section and key") << "GROUPS"
                                             << "COUNT"
                                             << "3";
    QTest::newRow("blanks around name and value") << "Groups"
                                                  << "2"
                                                  << "  Север  ";
    QTest::newRow("comment line is no entry") << "Groups"
                                              << "; comment inside" << def;
    QTest::newRow("before the first header") << ""
                                             << "orphan" << def;
    QTest::newRow("blanks in brackets, text after ]") << "Spaced"
                                                      << "Key"
                                                      << "value ; not a comment";
    QTest::newRow("hash is no comment") << "Spaced"
                                        << "#hash"
                                        << "kept";
    QTest::newRow("entry without =") << "Spaced"
                                     << "NoEquals" << def;
    QTest::newRow("split at the first =") << "Spaced"
                                          << "eq"
                                          << "a=b";
    QTest::newRow("single quotes removed") << "Spaced"
                                           << "Quoted"
                                           << "x";
    QTest::newRow("lone quote kept") << "Spaced"
                                     << "Single"
                                     << "\"";
    QTest::newRow("mismatched quotes kept") << "Spaced"
                                            << "Mismatch"
                                            << "\"x'";
    QTest::newRow("names keep their quotes") << "Spaced"
                                             << "\"q\""
                                             << "named with quotes";
    QTest::newRow("unquoted name of quoted key") << "Spaced"
                                                 << "q" << def;
    // An empty section name finds a section written with an empty name. It does not find the lines
    // before the first header.
    QTest::newRow("section named empty") << ""
                                         << "empty"
                                         << "section";
    QTest::newRow("first of duplicate keys, tab") << ""
                                                  << "casekey"
                                                  << "first";
    QTest::newRow("header without ]") << "Unclosed"
                                      << "u"
                                      << "1";
    QTest::newRow("Cyrillic case folding")
        << QStringLiteral("группа") << QStringLiteral("имя") << QStringLiteral("Значение");
    // An entry that exists with an empty value returns "", not the default.
    QTest::newRow("empty value is no default")
        << QStringLiteral("Группа") << QStringLiteral("ПУСТО") << "";
    QTest::newRow("missing key") << "Groups"
                                 << "7" << def;
    QTest::newRow("missing section") << "Nowhere"
                                     << "count" << def;
    QTest::newRow("blanks around the asked names") << " Groups\t"
                                                   << " 1 " << QStringLiteral("Центр");
}

// A new IniFile for each row, so every row reads the file from scratch.
void TestIniFile::readsAsTheProfileFunctions() {
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    IniFile ini(golden(QStringLiteral("mixed.ini")));
    QCOMPARE(ini.readString(section, key, QStringLiteral("<default>")), expected);
}

// CR alone and LF alone each end a line, and CR LF counts as one break. The mixed file has "\n\r"
// (two breaks, so an empty line), "\r\n\r\n" and "\r\r"; each of these only adds empty lines, and
// those do not change what is read.
void TestIniFile::readsCrOnlyAndLfOnlyLines() {
    IniFile cr(golden(QStringLiteral("cr-only.ini")));
    QCOMPARE(cr.readString("A", "x", "-"), QString("1"));
    QCOMPARE(cr.readString("B", "y", "-"), QString("2"));
    QCOMPARE(cr.readString("A", "; note", "-"), QString("-"));
    IniFile lf(golden(QStringLiteral("lf-only.ini")));
    QCOMPARE(lf.readString("A", "y", "-"), QString("2"));
    // The last line of lf-only.ini has no break and is read as an entry all the same.
    QCOMPARE(lf.readString("B", "z", "-"), QString("3")); // last line without a break
    // CR LF is one break, LF CR two: the empty line between does not matter either way.
    writeBytes(path_, "[S]\n\rk=v\r\n\r\n[T]\r\rm=w");
    IniFile mixed(path_);
    QCOMPARE(mixed.readString("S", "k", "-"), QString("v"));
    QCOMPARE(mixed.readString("T", "m", "-"), QString("w"));
}

// Neither the file nor its folder "none" exists. Reads give their defaults without an error, and
// fileName still returns the path as given.
void TestIniFile::missingFileReadsAsEmpty() {
    IniFile ini(dir_->filePath("none/Missing.ini"));
    QCOMPARE(ini.readString("Groups", "count", "d"), QString("d"));
    QCOMPARE(ini.readInteger("Groups", "count", 7), 7);
    QCOMPARE(ini.fileName(), dir_->filePath("none/Missing.ini"));
}

// The whole value, after the string read has trimmed it and removed its quotes, must be one
// number. That is decimal with an optional sign, or hex after 0x, 0X or $ with no sign. Decimal
// must fit a signed 32-bit int. Hex may use all 32 bits and is taken as a bit pattern, so
// 0xFFFFFFFF gives -1. Anything else gives the default, -77. For example, $1A is 1×16 + 10 = 26.
void TestIniFile::readInteger_data() {
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("expected");
    const int def = -77;
    QTest::newRow("decimal") << QByteArray("42") << 42;
    QTest::newRow("digits then letters") << QByteArray("42A9") << def;
    QTest::newRow("letter first") << QByteArray("B42") << def;
    QTest::newRow("0x hex") << QByteArray("0x1A") << 26;
    QTest::newRow("0X hex, lower digits") << QByteArray("0X1a") << 26;
    QTest::newRow("dollar hex") << QByteArray("$1A") << 26;
    QTest::newRow("negative") << QByteArray("-5") << -5;
    QTest::newRow("plus sign") << QByteArray("+7") << 7;
    QTest::newRow("leading zeros") << QByteArray("007") << 7;
    QTest::newRow("empty") << QByteArray("") << def;
    QTest::newRow("sign alone") << QByteArray("-") << def;
    QTest::newRow("0x alone") << QByteArray("0x") << def;
    QTest::newRow("dollar alone") << QByteArray("$") << def;
    QTest::newRow("beyond 32 bits") << QByteArray("99999999999") << def;
    QTest::newRow("largest") << QByteArray("2147483647") << 2147483647;
    QTest::newRow("one past largest") << QByteArray("2147483648") << def;
    QTest::newRow("smallest") << QByteArray("-2147483648") << int(-2147483648LL);
    QTest::newRow("one past smallest") << QByteArray("-2147483649") << def;
    QTest::newRow("hex bit pattern") << QByteArray("0xFFFFFFFF") << -1;
    QTest::newRow("hex beyond 32 bits") << QByteArray("$100000000") << def;
    QTest::newRow("sign before hex") << QByteArray("-$1A") << def;
    QTest::newRow("fraction") << QByteArray("1.5") << def;
    QTest::newRow("inner blank") << QByteArray("1 2") << def;
    QTest::newRow("trimmed blanks") << QByteArray(" \t12 ") << 12;
    QTest::newRow("through the string read: quotes") << QByteArray("\"12\"") << 12;
    QTest::newRow("Cyrillic") << cp1251(QStringLiteral("пять")) << def;
}

// Each row writes one line, k=<value>, in section S and reads it with a new IniFile.
void TestIniFile::readInteger() {
    QFETCH(QByteArray, value);
    QFETCH(int, expected);
    writeBytes(path_, "[S]\r\nk=" + value + "\r\n");
    QCOMPARE(IniFile(path_).readInteger("S", "k", -77), expected);
}

// Each row makes one write to a copy of a reference file, and the result must equal another
// reference file byte for byte. A key matched in another case keeps the file's spelling. A new key
// goes after the section's last entry, before any comment and blank lines that follow it. A new
// section goes at the end. The line ends of existing lines are kept, including files that use LF
// only or CR only.
void TestIniFile::writesGolden_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("replace in first section, key keeps spelling") << "mixed.ini"
                                                                  << "GROUPS"
                                                                  << "COUNT"
                                                                  << "4"
                                                                  << "mixed-replaced.ini";
    QTest::newRow("replace indented quoted line")
        << "mixed.ini"
        << "Groups"
        << "2" << QStringLiteral("Юг") << "mixed-replaced-quoted.ini";
    QTest::newRow("append after last entry, before comment and blank")
        << "mixed.ini"
        << "groups"
        << "4" << QStringLiteral("Восток") << "mixed-appended.ini";
    QTest::newRow("new section at the end") << "mixed.ini" << QStringLiteral("Новая") << "k"
                                            << "v"
                                            << "mixed-new-section.ini";
    QTest::newRow("LF: append keeps other line ends") << "lf-only.ini"
                                                      << "A"
                                                      << "w"
                                                      << "9"
                                                      << "lf-only-appended.ini";
    QTest::newRow("LF: replace") << "lf-only.ini"
                                 << "A"
                                 << "x"
                                 << "5"
                                 << "lf-only-replaced.ini";
    QTest::newRow("LF: append to last line without break") << "lf-only.ini"
                                                           << "B"
                                                           << "q"
                                                           << "1"
                                                           << "lf-only-appended-last.ini";
    QTest::newRow("LF: new section after last line without break") << "lf-only.ini"
                                                                   << "C"
                                                                   << "k"
                                                                   << "v"
                                                                   << "lf-only-new-section.ini";
    QTest::newRow("CR: replace") << "cr-only.ini"
                                 << "a"
                                 << "X"
                                 << "7"
                                 << "cr-only-replaced.ini";
    QTest::newRow("CR: append before comment and blank") << "cr-only.ini"
                                                         << "A"
                                                         << "n"
                                                         << "1"
                                                         << "cr-only-appended.ini";
    QTest::newRow("CR: new section") << "cr-only.ini"
                                     << "C"
                                     << "k"
                                     << "v"
                                     << "cr-only-new-section.ini";
}

// The input is copied to Test.ini, because a write replaces the file and the reference must stay
// as it is.
void TestIniFile::writesGolden() {
    QFETCH(QString, input);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, expected);
    writeBytes(path_, readBytes(golden(input)));
    {
        IniFile ini(path_);
        ini.writeString(section, key, value);
        // The same object returns its own write straight away, without reading the file again.
        QCOMPARE(ini.readString(section, key, "-"), value); // its own write, seen at once
    }
    QCOMPARE(readBytes(path_), readBytes(golden(expected)));
    QCOMPARE(IniFile(path_).readString(section, key, "-"), value);
    // A successful write leaves no temporary file in the folder.
    QVERIFY(strays(dir_->path(), "Test.ini").isEmpty());
}

// Three edge cases for where the first line goes: in an empty file the header starts at byte 0; a
// header that ends the file gets its missing CR LF before the entry; and an empty section takes
// the entry directly under its header, ahead of a comment that belongs to no entry.
void TestIniFile::newSectionInEmptyFileHasNoLeadingBreak() {
    writeBytes(path_, "");
    IniFile(path_).writeString("S", "k", "v");
    QCOMPARE(readBytes(path_), QByteArray("[S]\r\nk=v\r\n"));
    // A header that ends the file without a break gets one before its first entry.
    writeBytes(path_, "[S]");
    IniFile(path_).writeInteger("S", "n", 5);
    QCOMPARE(readBytes(path_), QByteArray("[S]\r\nn=5\r\n"));
    // A section with no entries takes its first one right after the header.
    writeBytes(path_, "[S]\r\n; note\r\n\r\n[T]\r\n");
    // "s" finds [S], and the header keeps its spelling.
    IniFile(path_).writeInteger("s", "n", -12);
    QCOMPARE(readBytes(path_), QByteArray("[S]\r\nn=-12\r\n; note\r\n\r\n[T]\r\n"));
}

// Section and key names are trimmed before they are written; the value goes in exactly as given,
// blanks and quotes included. A quoted value reads back without its quotes.
void TestIniFile::writesTrimmedNamesAndExactValues() {
    IniFile ini(path_);
    ini.writeString(" Sec\t", "  key ", " v ");
    ini.writeString("Sec", "quoted", "\"a b\"");
    QCOMPARE(readBytes(path_), QByteArray("[Sec]\r\nkey= v \r\nquoted=\"a b\"\r\n"));
    QCOMPARE(IniFile(path_).readString("Sec", "quoted", "-"), QString("a b"));
}

// Row two passes the raw text of the line as it is in the file, quotes included, and that also
// counts as the same value.
void TestIniFile::sameValueLeavesFileUntouched_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::newRow("same text") << "1" << QStringLiteral("Центр");
    QTest::newRow("same raw quoted text") << "2" << QStringLiteral("\"  Север  \"");
}

// A write that would not change the bytes must not touch the file at all: no I/O operations, the
// same bytes, the same modification time, even though the file is read-only.
void TestIniFile::sameValueLeavesFileUntouched() {
    QFETCH(QString, key);
    QFETCH(QString, value);
    const QByteArray before = readBytes(golden("mixed.ini"));
    writeBytes(path_, before);
    // Access and modification time are both set to 1000000000 seconds since the epoch, so any
    // rewrite would show as a changed time.
    struct utimbuf old {
        1000000000, 1000000000
    };
    QCOMPARE(utime(QFile::encodeName(path_).constData(), &old), 0);
    // Read-only too: a write that changes nothing is no failure.
    QVERIFY(QFile::setPermissions(path_, QFile::ReadOwner | QFile::ReadGroup));
    FaultyIo io;
    IniFile ini(path_, io);
    // Reset after the constructor's read, so that only operations caused by the write are counted.
    io.reset();
    ini.writeString("groups", key, value);
    QCOMPARE(io.ops, 0);
    QCOMPARE(readBytes(path_), before);
    QCOMPARE(QFileInfo(path_).lastModified().toSecsSinceEpoch(), qint64(1000000000));
}

// A new file with Cyrillic text is written in Windows-1251, matching cyrillic-new.ini. It reads
// back the same, with section and key matched in any case, for Cyrillic names too.
void TestIniFile::cyrillicRoundTripsAsWindows1251() {
    const QString names[] = {QStringLiteral("Центральный парк"),
                             QStringLiteral("Ёлкино – Южное №5")};
    {
        IniFile ini(path_);
        ini.writeInteger("Groups", "count", 2);
        ini.writeString("Groups", "1", names[0]);
        ini.writeString("Groups", "2", names[1]);
        ini.writeString(QStringLiteral("Группа"), QStringLiteral("Имя"), QStringLiteral("ёжик"));
    }
    QCOMPARE(readBytes(path_), readBytes(golden("cyrillic-new.ini")));
    IniFile back(path_);
    QCOMPARE(back.readString("groups", "1", {}), names[0]);
    QCOMPARE(back.readString("groups", "2", {}), names[1]);
    QCOMPARE(back.readString(QStringLiteral("ГРУППА"), QStringLiteral("имя"), {}),
             QStringLiteral("ёжик"));
}

// The encoding the file already has is kept for what is added: UTF-8 with and without a byte-order
// mark, UTF-16LE after its mark, and the code page. A file of ASCII only is taken as code page, so
// Cyrillic added to it is written in Windows-1251. The UTF-8 row without a mark uses LF lines, and
// the new line still ends in CR LF.
void TestIniFile::keepsTheFilesEncoding_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    const QString name = QStringLiteral("Север");
    const QByteArray u8 = name.toUtf8();
    QTest::newRow("UTF-8 byte-order mark")
        << QByteArray("\xEF\xBB\xBF[S]\r\na=" + u8 + "\r\n")
        << QByteArray("\xEF\xBB\xBF[S]\r\na=" + u8 + "\r\nb=" + u8 + "\r\n");
    QTest::newRow("UTF-8 without mark")
        << QByteArray("[S]\na=" + u8 + "\n") << QByteArray("[S]\na=" + u8 + "\nb=" + u8 + "\r\n");
    // Writes each UTF-16 code unit as its low byte and then its high byte, which is the
    // little-endian order that the FF FE mark announces.
    auto utf16 = [](const QString &s) {
        QByteArray out;
        for (QChar c : s)
            out.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
        return out;
    };
    QTest::newRow("UTF-16LE") << QByteArray("\xFF\xFE" + utf16("[S]\r\na=" + name + "\r\n"))
                              << QByteArray("\xFF\xFE" +
                                            utf16("[S]\r\na=" + name + "\r\nb=" + name + "\r\n"));
    QTest::newRow("code page") << QByteArray("[S]\r\na=" + cp1251(name) + "\r\n")
                               << QByteArray("[S]\r\na=" + cp1251(name) + "\r\nb=" + cp1251(name) +
                                             "\r\n");
    QTest::newRow("ASCII is the code page")
        << QByteArray("[S]\r\na=x\r\n") << QByteArray("[S]\r\na=x\r\nb=" + cp1251(name) + "\r\n");
}

// The "a" value is checked as Cyrillic in every row except the ASCII one, where it is x.
void TestIniFile::keepsTheFilesEncoding() {
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    const QString name = QStringLiteral("Север");
    writeBytes(path_, before);
    IniFile ini(path_);
    QVERIFY(ini.readString("S", "a", "-") == name || before.endsWith("a=x\r\n"));
    ini.writeString("S", "b", name);
    QCOMPARE(readBytes(path_), after);
    QCOMPARE(IniFile(path_).readString("s", "B", "-"), name);
}

void TestIniFile::valueBeginningWithByteOrderMarkIsKept_data() {
    QTest::addColumn<QByteArray>("before");
    const QByteArray u8 = QStringLiteral("Север").toUtf8();
    QTest::newRow("UTF-8 byte-order mark") << QByteArray("\xEF\xBB\xBF[S]\r\na=" + u8 + "\r\n");
    QTest::newRow("UTF-8 without mark") << QByteArray("[S]\r\na=" + u8 + "\r\n");
}

// In both rows the file is UTF-8: the bytes EF BB BF at the start of the value c are the UTF-8
// form of U+FEFF and read back as that character. Writing a value that starts with U+FEFF must
// keep it as well, both in the object and on disk, and must leave the other entries readable.
void TestIniFile::valueBeginningWithByteOrderMarkIsKept() {
    // Only the mark at the very start of the file is the file's; one that begins a value (or a
    // key) is part of it.
    QFETCH(QByteArray, before);
    const QString value = QChar(0xFEFF) + QStringLiteral("x");
    writeBytes(path_, before + "c=\xEF\xBB\xBFy\r\n");
    QCOMPARE(IniFile(path_).readString("S", "c", "-"), QChar(0xFEFF) + QStringLiteral("y"));
    IniFile ini(path_);
    ini.writeString("S", "b", value);
    QCOMPARE(ini.readString("S", "b", "-"), value);
    QCOMPARE(IniFile(path_).readString("S", "b", "-"), value);
    QCOMPARE(IniFile(path_).readString("S", "a", "-"), QStringLiteral("Север"));
}

// Text the file cannot hold is refused: a line break in a value; '=' in a key; a key that, once
// trimmed, begins with '[' or ';'; ']' in a section name; a character the code page lacks in a
// code-page file; and a lone surrogate in a UTF-8 file. The "ЖЁ" row is refused because its
// code-page bytes form valid UTF-8.
void TestIniFile::refusesTextTheFileCannotHold_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    const QByteArray ascii("[S]\r\na=1\r\n");
    QTest::newRow("line break in value") << ascii << "S"
                                         << "b"
                                         << "x\r\n[S]\r\na=2";
    QTest::newRow("LF in value") << ascii << "S"
                                 << "a"
                                 << "x\ny";
    QTest::newRow("= in key") << ascii << "S"
                              << "a=b"
                              << "1";
    QTest::newRow("key like a header") << ascii << "S"
                                       << " [T"
                                       << "1";
    QTest::newRow("key like a comment") << ascii << "S"
                                        << ";k"
                                        << "1";
    QTest::newRow("] in section") << ascii << "S]x"
                                  << "k"
                                  << "1";
    QTest::newRow("not in the code page") << ascii << "S"
                                          << "b" << QStringLiteral("Ұлы 😀");
    // Code-page bytes of these letters form valid UTF-8 and would read back as other letters.
    QTest::newRow("code page bytes that look like UTF-8") << ascii << "S"
                                                          << "b" << QStringLiteral("ЖЁ");
    QTest::newRow("lone surrogate in UTF-8") << QByteArray("[S]\r\na=\xD0\x81\r\n") << "S"
                                             << "b" << QString(QChar(0xD800));
}

// canWrite gives the answer without writing. writeString must then raise the plain write error and
// leave the bytes unchanged.
void TestIniFile::refusesTextTheFileCannotHold() {
    QFETCH(QByteArray, before);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    writeBytes(path_, before);
    IniFile ini(path_);
    QVERIFY(!ini.canWrite(section, key, value));
    EXPECT_WRITE_ERROR(ini.writeString(section, key, value), path_);
    QCOMPARE(readBytes(path_), before);
    // An emoji is fine where the file can hold it.
    if (before.contains('\xD0')) QVERIFY(ini.canWrite("S", "b", QStringLiteral("😀")));
}

// Each row makes the write fail another way, either in the file system itself or through an error
// injected by FaultyIo.
void TestIniFile::failedWritesRaiseAndLeaveTheFile_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("read-only file") << "readonly";
    QTest::newRow("read-only, readable by owner and group") << "readonly-owner";
    QTest::newRow("missing folder") << "missing-folder";
    QTest::newRow("parent is a regular file") << "parent-file";
    QTest::newRow("folder that cannot be written") << "folder-denied";
    QTest::newRow("disk full") << "disk-full";
    QTest::newRow("file that cannot be read") << "unreadable";
    QTest::newRow("a folder in the file's place") << "is-folder";
}

// Every row makes two writes, a replacement in [S] and a new section [T]. Both must raise the
// write error with the absolute path, and nothing on disk may change.
void TestIniFile::failedWritesRaiseAndLeaveTheFile() {
    QFETCH(QString, kind);
    const QByteArray before("[S]\r\nk=old\r\n");
    QString path = path_;
    FaultyIo io;
    // TS does not exist, so the file cannot be created either.
    if (kind == "missing-folder") path = dir_->filePath("TS/Cars.ini");
    if (kind == "parent-file") {
        writeBytes(dir_->filePath("TS"), "not a folder");
        path = dir_->filePath("TS/Cars.ini");
    }
    // A folder in place of Test.ini; all other rows that use path_ start from the same two-line
    // file.
    if (kind == "is-folder")
        QVERIFY(QDir(dir_->path()).mkdir("Test.ini"));
    else if (path == path_)
        writeBytes(path_, before);
    if (kind == "readonly")
        QVERIFY(QFile::setPermissions(path_, QFile::ReadOwner | QFile::ReadOther));
    if (kind == "readonly-owner")
        QVERIFY(QFile::setPermissions(path_, QFile::ReadOwner | QFile::ReadGroup));
    if (kind == "folder-denied")
        io.onOp = [](const char *op, const char *file) {
            return strcmp(op, "open") == 0 && strstr(file, ".tmp") ? EACCES : 0;
        };
    // Every write operation reports a full disk.
    if (kind == "disk-full")
        io.onOp = [](const char *op, const char *) {
            return strcmp(op, "write") == 0 ? ENOSPC : 0;
        };
    // Reading the file at open fails, so the object has no content to build a new file from and
    // must not write one.
    if (kind == "unreadable")
        io.onOp = [](const char *op, const char *) { return strcmp(op, "read") == 0 ? EIO : 0; };

    IniFile ini(path, io);
    EXPECT_WRITE_ERROR(ini.writeString("S", "k", "new"), QFileInfo(path).absoluteFilePath());
    EXPECT_WRITE_ERROR(ini.writeInteger("T", "n", 1), QFileInfo(path).absoluteFilePath());
    // Injection ends before the checks below, which read and list files normally.
    io.onOp = nullptr;
    if (kind == "is-folder") {
        QVERIFY(QFileInfo(path_).isDir());
    } else if (path == path_) {
        QCOMPARE(readBytes(path_), before);
        QVERIFY(strays(dir_->path(), "Test.ini").isEmpty());
    } else {
        // For the two rows whose folder is missing or is a file, no file may appear.
        QVERIFY(!QFileInfo::exists(path));
        // For missing-folder the TS folder must not have been created. For parent-file, TS is a
        // regular file and is no folder anyway.
        QVERIFY(!QFileInfo(dir_->filePath("TS")).isDir() || kind != "missing-folder");
    }
}

// Once fails only the chosen operation; FromThenOn fails it and every operation after it. Both are
// tried on an existing file and on a file that does not exist yet.
void TestIniFile::everyFailingStepLeavesTheOldFile_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("fileExists");
    QTest::newRow("one failure, existing file") << int(FaultyIo::Once) << true;
    QTest::newRow("lasting failure, existing file") << int(FaultyIo::FromThenOn) << true;
    QTest::newRow("one failure, new file") << int(FaultyIo::Once) << false;
    QTest::newRow("lasting failure, new file") << int(FaultyIo::FromThenOn) << false;
}

// First counts and names the I/O operations of one successful write. Then it fails each operation
// number in turn, and for every failure checks the error message, the file and the step the error
// names, and that the file is unchanged.
void TestIniFile::everyFailingStepLeavesTheOldFile() {
    QFETCH(int, mode);
    QFETCH(bool, fileExists);
    const QByteArray before = fileExists ? QByteArray("; kept\r\n[S]\r\nk=old\r\n") : QByteArray();
    const QByteArray after =
        fileExists ? QByteArray("; kept\r\n[S]\r\nk=new\r\n") : QByteArray("[S]\r\nk=new\r\n");
    auto restore = [&] {
        if (fileExists)
            writeBytes(path_, before);
        else
            QFile::remove(path_);
    };
    restore();

    // How many operations a write takes when nothing fails, and which they are.
    FaultyIo io;
    int total = 0;
    QStringList opNames;
    {
        IniFile ini(path_, io);
        io.reset();
        io.onOp = [&](const char *op, const char *) {
            opNames << QString::fromLatin1(op);
            return 0;
        };
        ini.writeString("S", "k", "new");
        io.onOp = nullptr;
        total = io.ops;
    }
    // Open, write, sync, close and rename alone make five, so fewer would mean steps were skipped.
    QVERIFY(total >= 5);
    // The step the error names for each failing operation.
    const QHash<QString, QString> stepOf{{"stat", "stat"},    {"open", "open"},  {"write", "write"},
                                         {"fchmod", "chmod"}, {"fsync", "sync"}, {"close", "close"},
                                         {"rename", "rename"}};

    int raised = 0;
    // n = total + 1 fails nothing, so the last pass checks that a write that is left alone
    // succeeds.
    for (int n = 1; n <= total + 1; ++n) {
        restore();
        IniFile ini(path_, io);
        io.failAt(n, FaultyIo::Mode(mode));
        bool failed = false;
        try {
            ini.writeString("S", "k", "new");
        } catch (const EIniFileException &e) {
            failed = true;
            QCOMPARE(e.message(), kp::config::writeErrorMessage(path_));
            // file() is the path as given, here path_.
            QCOMPARE(e.file(), path_);
            // The first operation that failed and counts: a failed owner change does not.
            QString step;
            // opNames[n-1] is the operation that failed. If it has no step (it does not count),
            // the step is taken from the next operation that has one, since a later failure is
            // what raises.
            for (int k = n - 1; k < opNames.size() && step.isEmpty(); ++k)
                step = stepOf.value(opNames[k]);
            QCOMPARE(e.operation(), step);
        }
        io.never();
        const QByteArray now = readBytes(path_);
        if (failed) {
            ++raised;
            // For a new file, "<missing>" is what readBytes returns when no file exists, so the
            // failed write must not have created one.
            QVERIFY2(now == (fileExists ? before : QByteArray("<missing>")),
                     qPrintable(QString("failing operation %1").arg(n)));
            // The object still holds what is on disk: a retry writes the whole change.
            ini.writeString("S", "k", "new");
            QCOMPARE(readBytes(path_), after);
        } else {
            QCOMPARE(now, after);
        }
        // After a single failure, the write itself must remove its temporary file. With lasting
        // failures the removal may fail too, so leftovers are only cleared here.
        if (mode == FaultyIo::Once)
            QVERIFY2(strays(dir_->path(), "Test.ini").isEmpty(),
                     qPrintable(QString("failing operation %1").arg(n)));
        for (const QString &s : strays(dir_->path(), "Test.ini"))
            QFile::remove(dir_->filePath(s));
    }
    // Only the owner change may fail unnoticed (a file we may not give away stays ours), and the
    // sync of the folder after the rename (open, fsync, close): the new file is in place then.
    QVERIFY2(raised >= total - (fileExists ? 1 : 0) - 3, qPrintable(QString::number(raised)));
}

// Crashes the write at each operation in turn, in a forked child. Up to and including the rename
// the old file must survive whole; after it the new file must be there whole, never a mix of the
// two.
void TestIniFile::crashBeforeTheRenameLeavesTheOldFile() {
    const QByteArray before = readBytes(golden("mixed.ini"));
    FaultyIo io;
    int total = 0;
    int renameAt = 0;
    writeBytes(path_, before);
    {
        IniFile ini(path_, io);
        io.reset();
        io.onOp = [&](const char *op, const char *) {
            // Records the operation count when the rename happens, so that crashes can be placed
            // before or after it.
            if (strcmp(op, "rename") == 0) renameAt = io.ops;
            return 0;
        };
        ini.writeString("Groups", "count", "4");
        io.onOp = nullptr;
        total = io.ops;
    }
    QVERIFY(renameAt > 0);
    for (int n = 1; n <= total; ++n) {
        writeBytes(path_, before);
        // The crash ends only the child. The parent then reads the file the way the next program
        // start would.
        pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            IniFile ini(path_, io);
            io.failAt(n, FaultyIo::Crash);
            ini.writeString("Groups", "count", "4");
            // _exit skips destructors and atexit handlers, so the child does not run the test
            // framework's shutdown in its copy of the process.
            _exit(3); // the write went through: the crash point was after the last step
        }
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        const QByteArray now = readBytes(path_);
        // Up to the rename the old file is there; a crash after it (while the folder is synced)
        // leaves the whole new one.
        const bool old = WEXITSTATUS(status) == 0 && n <= renameAt;
        if (old)
            QVERIFY2(now == before, qPrintable(QString("crash at operation %1").arg(n)));
        else
            QVERIFY2(now == readBytes(golden("mixed-replaced.ini")),
                     qPrintable(QString("crash at operation %1 of %2, rename %3, exit %4")
                                    .arg(n)
                                    .arg(total)
                                    .arg(renameAt)
                                    .arg(WEXITSTATUS(status))));
        // A crashed write may leave its temporary file; it is never taken for the file.
        QCOMPARE(IniFile(path_).readString("Groups", "count", "-"),
                 old ? QString("3") : QString("4"));
        // Cleared, so that every child counts the same operations (forked children draw the
        // same temporary names).
        for (const QString &stray : strays(dir_->path(), "Test.ini"))
            QFile::remove(dir_->filePath(stray));
    }
}

// Replacing the file keeps its permission bits and writes through a symbolic link to its target. A
// new file gets 0666 less the umask.
void TestIniFile::keepsPermissionsAndLinks() {
    writeBytes(path_, "[S]\r\nk=1\r\n");
    QVERIFY(QFile::setPermissions(path_, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    IniFile(path_).writeInteger("S", "k", 2);
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(path_).constData(), &st), 0);
    // The 0640 set before the write survives the replacement.
    QCOMPARE(st.st_mode & 07777, mode_t(0640));
    QCOMPARE(IniFile(path_).readInteger("S", "k", 0), 2);

    // One write bit, even for the group only, makes a file writable.
    QVERIFY(QFile::setPermissions(path_, QFile::ReadOwner | QFile::WriteGroup));
    IniFile(path_).writeInteger("S", "k", 4);
    QCOMPARE(::stat(QFile::encodeName(path_).constData(), &st), 0);
    // 0420 lets only the group write, and the write still goes through and keeps the bits.
    QCOMPARE(st.st_mode & 07777, mode_t(0420));
    QCOMPARE(IniFile(path_).readInteger("S", "k", 0), 4);

    // A new file gets what the umask leaves of rw for everyone, like any file created.
    const QString fresh = dir_->filePath("New.ini");
    IniFile(fresh).writeInteger("S", "k", 1);
    // umask can only be read by setting it, so it is set to 0 and the old mask is put straight
    // back.
    const mode_t mask = umask(0);
    umask(mask);
    QCOMPARE(::stat(QFile::encodeName(fresh).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0666 & ~mask);

    // A linked file is replaced where it lies; the link stays a link.
    const QString link = dir_->filePath("Link.ini");
    QVERIFY(QFile::link(path_, link));
    // The write goes through the link to path_, which is replaced; the link itself is left in
    // place.
    IniFile(link).writeInteger("S", "k", 3);
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(IniFile(path_).readInteger("S", "k", 0), 3);
}

// The constructor reads the file once, and every read after that answers from memory. Writes go to
// disk at once and update the object's copy, so later reads of the same object see them.
void TestIniFile::readsOnceAndSeesItsOwnWrites() {
    writeBytes(path_, "[S]\r\nk=1\r\n");
    FaultyIo io;
    IniFile ini(path_, io);
    QCOMPARE(io.opens, 1);
    for (int i = 0; i < 50; ++i)
        ini.readInteger("S", "k", 0);
    QCOMPARE(io.opens, 1);

    // A change by hand (or another copy) after the open is not this operation's business...
    writeBytes(path_, "[S]\r\nk=9\r\n");
    // Still the value read at construction, even though the file on disk now holds 9.
    QCOMPARE(ini.readInteger("S", "k", 0), 1);
    // ... but the next operation sees the file as it is now.
    QCOMPARE(IniFile(path_).readInteger("S", "k", 0), 9);

    // Writes reach the disk at once and later reads of the same operation see them.
    IniFile op(path_);
    // op was built after the hand edit, so it writes on top of k=9.
    op.writeInteger("S", "a", 5);
    QCOMPARE(IniFile(path_).readInteger("S", "a", 0), 5);
    op.writeInteger("S", "a", 6);
    op.writeString("T", "b", "x");
    QCOMPARE(op.readInteger("S", "a", 0), 6);
    QCOMPARE(op.readString("T", "b", "-"), QString("x"));
    // a=6 replaced a=5 in place, and [T] was added at the end.
    QCOMPARE(readBytes(path_), QByteArray("[S]\r\nk=9\r\na=6\r\n[T]\r\nb=x\r\n"));
}

// Between creating an Update and calling commit, writes change only the object's copy. commit then
// replaces the file once, with the same bytes the separate writes would have left.
void TestIniFile::updateReplacesTheFileOnceWithAllItsWrites() {
    writeBytes(path_, "; kept\r\n[S]\r\nk=1\r\n");
    FaultyIo io;
    int renames = 0;
    io.onOp = [&](const char *op, const char *) {
        if (strcmp(op, "rename") == 0) ++renames;
        return 0;
    };
    IniFile ini(path_, io);
    {
        IniFile::Update update(ini);
        ini.writeInteger("S", "k", 2);
        // The file is ASCII only, so the Cyrillic value is written in Windows-1251, as the
        // expected bytes show.
        ini.writeString("T", "a", QStringLiteral("Утро"));
        ini.writeInteger("S", "n", 3);
        // The operation's reads see its writes before the file has them.
        QCOMPARE(ini.readInteger("S", "k", 0), 2);
        QCOMPARE(ini.readString("t", "A", "-"), QStringLiteral("Утро"));
        // Nothing reaches the file before commit.
        QCOMPARE(readBytes(path_), QByteArray("; kept\r\n[S]\r\nk=1\r\n"));
        update.commit();
    }
    QCOMPARE(renames, 1);
    // The same bytes as the writes one by one would have left.
    QCOMPARE(readBytes(path_),
             "; kept\r\n[S]\r\nk=2\r\nn=3\r\n[T]\r\na=" + cp1251("Утро") + "\r\n");

    // Writing what is already there does not touch the file.
    io.reset();
    {
        // Values equal to what is already there: the commit has nothing to change and makes no I/O
        // operation.
        IniFile::Update update(ini);
        ini.writeInteger("S", "k", 2);
        ini.writeInteger("S", "n", 3);
        update.commit();
    }
    QCOMPARE(io.ops, 0);
    QCOMPARE(renames, 1);
}

// Each row has a value the file cannot take. It may be refused at the write or, as with "ЖЁ", only
// at the commit, once the encoding of the whole file is known.
void TestIniFile::updateThatFailsLeavesEverything_data() {
    QTest::addColumn<QString>("refused");
    QTest::newRow("a value with a line break") << "x\r\n[S]";
    QTest::newRow("a character outside the code page") << QStringLiteral("Ұ");
    // Found only when the whole file is known, at the commit.
    QTest::newRow("code-page bytes that look like UTF-8") << QStringLiteral("ЖЁ");
}

// A refusal anywhere in an update throws out the whole update. The file stays as it was, and the
// object goes back to the file's content, so the writes made before the refused one are forgotten
// as well.
void TestIniFile::updateThatFailsLeavesEverything() {
    QFETCH(QString, refused);
    const QByteArray before("[S]\r\nk=1\r\n");
    writeBytes(path_, before);
    IniFile ini(path_);
    bool raised = false;
    try {
        IniFile::Update update(ini);
        ini.writeInteger("S", "k", 2);
        ini.writeString("S", "new", "x");
        // The value that must be refused comes after two good writes.
        if (!refused.isEmpty()) ini.writeString("S", "b", refused);
        update.commit();
        // Reached only if nothing was refused; with a refused value, the commit must have thrown.
        QVERIFY(refused.isEmpty());
    } catch (const EIniFileException &e) {
        raised = true;
        QCOMPARE(e.message(), kp::config::writeErrorMessage(path_));
    }
    // Every row has a refused value, so each must raise.
    QVERIFY(raised);
    QCOMPARE(readBytes(path_), before);
    // The object forgot the writes too, and the next write stands alone.
    QCOMPARE(ini.readInteger("S", "k", 0), 1);
    QCOMPARE(ini.readString("S", "new", "-"), QString("-"));
    // Outside an update, the write goes to disk alone, on top of the unchanged file.
    ini.writeInteger("S", "m", 5);
    QCOMPARE(readBytes(path_), QByteArray("[S]\r\nk=1\r\nm=5\r\n"));
}

// Lasting failure on a new file is not one of the rows.
void TestIniFile::everyFailingStepOfACommitLeavesTheOldFile_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("fileExists");
    QTest::newRow("one failure, existing file") << int(FaultyIo::Once) << true;
    QTest::newRow("lasting failure, existing file") << int(FaultyIo::FromThenOn) << true;
    QTest::newRow("one failure, new file") << int(FaultyIo::Once) << false;
}

// An update of 200 writes (50 devices with four keys each), failed at each of its I/O operations.
// Any failure must leave the file as it was and the object without the update; a retry must
// produce the same file as an update that never failed.
void TestIniFile::everyFailingStepOfACommitLeavesTheOldFile() {
    QFETCH(int, mode);
    QFETCH(bool, fileExists);
    const QByteArray before = fileExists ? QByteArray("; kept\r\n[1]\r\nD1=1\r\n") : QByteArray();
    auto restore = [&] {
        if (fileExists)
            writeBytes(path_, before);
        else
            QFile::remove(path_);
    };
    // The Update lives inside the lambda, so if the commit throws, the update is destroyed as the
    // exception leaves the lambda, before the test's catch runs.
    auto writeMany = [](IniFile &ini) {
        IniFile::Update update(ini);
        for (int device = 1; device <= 50; ++device)
            for (int input = 1; input <= 4; ++input)
                ini.writeInteger(QString::number(device), "D" + QString::number(input), 2);
        update.commit();
    };
    restore();
    FaultyIo io;
    int total = 0;
    QByteArray after;
    {
        IniFile ini(path_, io);
        io.reset();
        writeMany(ini);
        total = io.ops;
        after = readBytes(path_);
    }
    // Open, write, sync, close and rename alone make five, so fewer would mean steps were skipped.
    QVERIFY(total >= 5);
    // All 50 devices reached the file in the one commit.
    QVERIFY(after.count("D4=2") == 50);

    int raised = 0;
    for (int n = 1; n <= total; ++n) {
        restore();
        IniFile ini(path_, io);
        io.failAt(n, FaultyIo::Mode(mode));
        bool failed = false;
        try {
            writeMany(ini);
        } catch (const EIniFileException &e) {
            failed = true;
            QCOMPARE(e.message(), kp::config::writeErrorMessage(path_));
        }
        io.never();
        if (failed) {
            ++raised;
            QVERIFY2(readBytes(path_) == (fileExists ? before : QByteArray("<missing>")),
                     qPrintable(QString("failing operation %1").arg(n)));
            // Device 7 has no section in the old file, so 0 here shows the object forgot the
            // update's writes.
            QCOMPARE(ini.readInteger("7", "D1", 0), 0);
            // Nothing of the failed update stays in the object: a retry writes all of it.
            writeMany(ini);
        }
        // Either path ends with the complete result: the retry after a failure, or the commit
        // itself when it raised no error.
        QCOMPARE(readBytes(path_), after);
        for (const QString &s : strays(dir_->path(), "Test.ini"))
            QFile::remove(dir_->filePath(s));
    }
    // Only the owner change may fail unnoticed, and the sync of the folder after the rename
    // (open, fsync, close): the new file is in place then.
    QVERIFY2(raised >= total - (fileExists ? 1 : 0) - 3, qPrintable(QString::number(raised)));
}

// Gives out a new test object; this file has no QTEST_MAIN of its own.
std::unique_ptr<QObject> makeTestIniFile() { return std::make_unique<TestIniFile>(); }

#include "TestIniFile.moc"
