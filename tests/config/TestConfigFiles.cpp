// The three configuration files: where they are, the lists, each reader's defaults and each
// write of the group editor and the parameters panel, in its order.
#include "Bytes.h"
#include "config/ConfigFiles.h"
#include "platform/core/AppDir.h"
#include "platform/core/Exceptions.h"
#include "tests/support/FaultyIo.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace kp::config;
using kp::EIniFileException;

// Registers the two config structs with Qt's meta-type system, so that data rows can carry them in
// QTest::addColumn columns and QFETCH can read them back.
Q_DECLARE_METATYPE(kp::config::CarParams)
Q_DECLARE_METATYPE(kp::config::CarPlacement)

namespace {

// Runs one write and returns the message of the EIniFileException it throws, or "<no error>" if it
// returns normally. Other exception types pass through. Returning a string lets QCOMPARE print the
// actual message when it differs from the expected one.
QString writeErrorOf(const std::function<void()> &write) {
    try {
        write();
    } catch (const EIniFileException &e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

} // namespace

// Each slot runs with a fresh temporary folder as the program's folder, because init precedes
// every test function and every data row.
class TestConfigFiles : public QObject {
    Q_OBJECT
private slots:
    void init();

    void filesAreInTsBesideTheProgram();
    void readsLists_data();
    void readsLists();
    void overlongCountIsCut();
    void subgroupListsPerGroup();
    void aPipeInPlaceOfAFileIsRefusedAtOnce_data();
    void aPipeInPlaceOfAFileIsRefusedAtOnce();

    void groupEditorWrites_data();
    void groupEditorWrites();
    void addWritesCountThenNameAndStopsAtAFailure();
    void refusesANameBeforeWritingAnything_data();
    void refusesANameBeforeWritingAnything();

    void inputRoleOfEachStoredValue_data();
    void inputRoleOfEachStoredValue();
    void carsReadersDefaults_data();
    void carsReadersDefaults();
    void seatsAreOptionalAndKeepTheOtherKeys();
    void saveParamsWritesSixKeysInOrder();
    void saveRolesKeepsGroupAndSubgroup();
    void saveOfManyVehiclesIsOneReplacement_data();
    void saveOfManyVehiclesIsOneReplacement();
    void failedSaveLeavesTheFile();

    void eachOperationReadsItsFilesOnce();

private:
    // Replaced in each init, so the previous folder and everything left in it are deleted before
    // the next case starts.
    std::unique_ptr<QTemporaryDir> dir_;
    // Full path of the TS folder inside the temporary folder; all three configuration files live
    // here.
    QString ts_;
};

// Points the program's folder at the new temporary folder first, so that configDir() and the three
// file paths below resolve inside it. Then it creates TS, because the readers and writers expect
// the folder to exist already.
void TestConfigFiles::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    kp::setAppDirForTests(dir_->path());
    ts_ = dir_->filePath(QStringLiteral("TS"));
    QVERIFY(QDir().mkpath(ts_));
}

// The paths come from the program's folder plus "/TS", and each file object's IniFile is opened on
// exactly that path.
void TestConfigFiles::filesAreInTsBesideTheProgram() {
    QCOMPARE(configDir(), dir_->path() + "/TS");
    QCOMPARE(groupsFilePath(), dir_->path() + "/TS/GroupLVL1.ini");
    QCOMPARE(subgroupsFilePath(), dir_->path() + "/TS/GroupLVL2.ini");
    QCOMPARE(carsFilePath(), dir_->path() + "/TS/Cars.ini");
    GroupsFile groups;
    QCOMPARE(groups.ini().fileName(), groupsFilePath());
    QCOMPARE(SubgroupsFile().ini().fileName(), subgroupsFilePath());
    QCOMPARE(CarsFile().ini().fileName(), carsFilePath());
}

void TestConfigFiles::readsLists_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("no file") << QByteArray("<none>") << QStringList();
    QTest::newRow("count 3, name 2 missing")
        << QByteArray("[Groups]\r\ncount=3\r\n1=A\r\n3=C\r\n") << QStringList{"A", "", "C"};
    QTest::newRow("names beyond the count are not listed")
        << QByteArray("[Groups]\r\ncount=2\r\n1=A\r\n2=B\r\n3=C\r\n") << QStringList{"A", "B"};
    QTest::newRow("no count") << QByteArray("[Groups]\r\n1=A\r\n") << QStringList();
    QTest::newRow("count not a number")
        << QByteArray("[Groups]\r\ncount=2x\r\n1=A\r\n") << QStringList();
    QTest::newRow("negative count")
        << QByteArray("[Groups]\r\ncount=-2\r\n1=A\r\n") << QStringList();
    QTest::newRow("Russian names, any case of key and section")
        << QByteArray("[GROUPS]\r\nCOUNT=2\r\n1=" + cp1251(QStringLiteral("Центр")) +
                      "\r\n2=" + cp1251(QStringLiteral("\"Юг\"")) + "\r\n")
        << QStringList{QStringLiteral("Центр"), QStringLiteral("Юг")};
}

void TestConfigFiles::readsLists() {
    QFETCH(QByteArray, file);
    QFETCH(QStringList, expected);
    // Without this write, the fresh folder from init has no GroupLVL1.ini, so the reader sees a
    // missing file.
    if (file != "<none>") writeBytes(groupsFilePath(), file);
    QCOMPARE(GroupsFile().names(), expected);
}

// A count of 2000000000 would make a list of two billion mostly empty names. The reader stops at
// kMaxListItems, and the names it does have, such as 1=A, are still read.
void TestConfigFiles::overlongCountIsCut() {
    writeBytes(groupsFilePath(), "[Groups]\r\ncount=2000000000\r\n1=A\r\n");
    const QStringList names = GroupsFile().names();
    QCOMPARE(names.size(), kMaxListItems);
    QCOMPARE(names.front(), QString("A"));
}

// Each group's subgroups are in the section Group<n>. The match ignores case ([group2] serves
// group 2), and a number is not matched by its prefix: [Group12] does not answer for group 1.
void TestConfigFiles::subgroupListsPerGroup() {
    writeBytes(subgroupsFilePath(), "[Group0]\r\ncount=1\r\n1=none\r\n"
                                    "[Group1]\r\ncount=1\r\n1=First\r\n"
                                    "[group2]\r\ncount=2\r\n2=Second b\r\n"
                                    "[Group12]\r\ncount=1\r\n1=Twelve\r\n");
    SubgroupsFile file;
    QCOMPARE(file.names(1), QStringList{"First"});
    QCOMPARE(file.names(2), (QStringList{"", "Second b"}));
    QCOMPARE(file.names(12), QStringList{"Twelve"});
    QCOMPARE(file.names(3), QStringList());
    // No group chosen: no subgroups, whatever a hand-made section "Group0" holds.
    QCOMPARE(file.names(0), QStringList());
    // section() builds the name used when writing, so a new subgroup list for group 3 goes to
    // [Group3].
    QCOMPARE(SubgroupsFile::section(3), QString("Group3"));
}

// One row for each of the three files; in each row that file is a pipe and the other two are
// missing.
void TestConfigFiles::aPipeInPlaceOfAFileIsRefusedAtOnce_data() {
    QTest::addColumn<QString>("file");
    QTest::newRow("GroupLVL1.ini") << "GroupLVL1.ini";
    QTest::newRow("GroupLVL2.ini") << "GroupLVL2.ini";
    QTest::newRow("Cars.ini") << "Cars.ini";
}

// A reader that opened the pipe like a regular file would block until some process opens it for
// writing. The readers must turn it down at once and act as if the file were empty.
void TestConfigFiles::aPipeInPlaceOfAFileIsRefusedAtOnce() {
    QFETCH(QString, file);
    const QByteArray path = QFile::encodeName(ts_ + "/" + file);
    // Creates the named pipe with the file's own name, readable and writable by the owner only.
    QCOMPARE(::mkfifo(path.constData(), 0600), 0);
    // Every reader of the three files, on a thread, so that a reader that waits for a writer
    // shows as a timeout here and is then let go.
    std::atomic<bool> done{false};
    QStringList groups, subgroups;
    // Starts as a known role, so that a reader that never assigns it cannot pass the Unknown check
    // below.
    InputRole role = InputRole::Carried;
    // The lambda captures by reference. groups, subgroups and role are only read after join(),
    // which orders them after the thread's writes; done is atomic because the main thread polls it
    // while the reader runs.
    std::thread reader([&] {
        groups = GroupsFile().names();
        subgroups = SubgroupsFile().names(1);
        role = CarsFile().calcRole(7, 1);
        done = true;
    });
    // Gives the readers five seconds, polling every 10 ms.
    QDeadlineTimer deadline(5000);
    while (!done && !deadline.hasExpired())
        QThread::msleep(10);
    const bool inTime = done;
    if (!inTime) {
        // A writer that comes and goes lets a blocked open return.
        const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    }
    // The join comes before any QVERIFY. A failing QVERIFY returns from the function, and
    // destroying a std::thread that is still joinable calls std::terminate.
    reader.join();
    QVERIFY2(inTime, "a reader waited for a writer of the pipe");
    QVERIFY(groups.isEmpty());
    QVERIFY(subgroups.isEmpty());
    QCOMPARE(role, InputRole::Unknown);
}

// "number" is the value add must return, the new item's number; rename rows leave it 0 and it is
// not checked for them. "after" is the exact file content, line ends included.
void TestConfigFiles::groupEditorWrites_data() {
    QTest::addColumn<QString>("file"); // GroupLVL1 or GroupLVL2
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("number"); // what add returns
    QTest::addColumn<QByteArray>("after");
    // Two groups in CRLF form, used as the starting file for several rows.
    const QByteArray two("[Groups]\r\ncount=2\r\n1=A\r\n2=B\r\n");
    // The expected files hold the name in Windows-1251, so the expected bytes are built with the
    // same encoding.
    const QByteArray name = cp1251(QStringLiteral("Северный парк"));
    QTest::newRow("first group creates the file")
        << "GroupLVL1" << QByteArray("<none>") << "addGroup" << 1
        << QByteArray("[Groups]\r\ncount=1\r\n1=" + name + "\r\n");
    QTest::newRow("add to a list of two")
        << "GroupLVL1" << two << "addGroup" << 3
        << QByteArray("[Groups]\r\ncount=3\r\n1=A\r\n2=B\r\n3=" + name + "\r\n");
    QTest::newRow("add where name 2 is missing")
        << "GroupLVL1" << QByteArray("[Groups]\r\ncount=3\r\n1=A\r\n3=C\r\n") << "addGroup" << 4
        << QByteArray("[Groups]\r\ncount=4\r\n1=A\r\n3=C\r\n4=" + name + "\r\n");
    // A damaged negative count would hide the new group and let the next add overwrite it.
    QTest::newRow("add with a negative count")
        << "GroupLVL1" << QByteArray("[Groups]\r\ncount=-3\r\n") << "addGroup" << 1
        << QByteArray("[Groups]\r\ncount=1\r\n1=" + name + "\r\n");
    QTest::newRow("rename group 2 changes only name 2")
        << "GroupLVL1" << two << "renameGroup2" << 0
        << QByteArray("[Groups]\r\ncount=2\r\n1=A\r\n2=" + name + "\r\n");
    QTest::newRow("first subgroup of group 3")
        << "GroupLVL2" << QByteArray("[Group1]\r\ncount=1\r\n1=X\r\n") << "addSubgroup3" << 1
        << QByteArray("[Group1]\r\ncount=1\r\n1=X\r\n[Group3]\r\ncount=1\r\n1=" + name + "\r\n");
    QTest::newRow("second subgroup of group 1")
        << "GroupLVL2" << QByteArray("[Group1]\r\ncount=1\r\n1=X\r\n[Group3]\r\ncount=1\r\n")
        << "addSubgroup1" << 2
        << QByteArray("[Group1]\r\ncount=2\r\n1=X\r\n2=" + name + "\r\n[Group3]\r\ncount=1\r\n");
    QTest::newRow("rename subgroup 1 of group 2")
        << "GroupLVL2" << QByteArray("[Group1]\r\ncount=1\r\n1=X\r\n[Group2]\r\ncount=1\r\n1=Y\r\n")
        << "renameSubgroup2.1" << 0
        << QByteArray("[Group1]\r\ncount=1\r\n1=X\r\n[Group2]\r\ncount=1\r\n1=" + name + "\r\n");
}

// The operation string picks the call. The numbers in it, as in renameGroup2 or renameSubgroup2.1,
// are the group (and subgroup) the call is made with. Renames only change the bytes, so only the
// adds check a return value.
void TestConfigFiles::groupEditorWrites() {
    QFETCH(QString, file);
    QFETCH(QByteArray, before);
    QFETCH(QString, operation);
    QFETCH(int, number);
    QFETCH(QByteArray, after);
    const QString name = QStringLiteral("Северный парк");
    // Group operations work on GroupLVL1.ini and subgroup operations on GroupLVL2.ini.
    const QString path = file == "GroupLVL1" ? groupsFilePath() : subgroupsFilePath();
    if (before != "<none>") writeBytes(path, before);
    if (operation == "addGroup") QCOMPARE(GroupsFile().add(name), number);
    if (operation == "renameGroup2") GroupsFile().rename(2, name);
    if (operation == "addSubgroup3") QCOMPARE(SubgroupsFile().add(3, name), number);
    if (operation == "addSubgroup1") QCOMPARE(SubgroupsFile().add(1, name), number);
    if (operation == "renameSubgroup2.1") SubgroupsFile().rename(2, 1, name);
    QCOMPARE(readBytes(path), after);
}

// add replaces the file twice, first to raise the count and then to store the name. When the
// second replacement fails, the error is raised and the file keeps the new count with no name,
// which reads back as one empty name.
void TestConfigFiles::addWritesCountThenNameAndStopsAtAFailure() {
    // Fail the second replacement of the file: the count is written, the name is not.
    FaultyIo io;
    int renames = 0;
    io.onOp = [&](const char *op, const char *) {
        // Because of &&, renames only counts rename operations. The second rename gets EIO;
        // returning 0 lets every other operation through.
        return strcmp(op, "rename") == 0 && ++renames == 2 ? EIO : 0;
    };
    // Only this object uses the faulty I/O; the plain GroupsFile() below reads the file as it is
    // on disk.
    GroupsFile groups(io);
    QCOMPARE(writeErrorOf([&] { groups.add("New"); }),
             kp::config::writeErrorMessage(groupsFilePath()));
    QCOMPARE(readBytes(groupsFilePath()), QByteArray("[Groups]\r\ncount=1\r\n"));
    QCOMPARE(GroupsFile().names(), QStringList{""});
}

// "character" is the text the message must quote: the character in guillemets and its code point.
// When it is empty the name has a line break, and only the plain write error with the path is
// expected.
void TestConfigFiles::refusesANameBeforeWritingAnything_data() {
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("character"); // empty: the plain write error
    QTest::newRow("add a group, Kazakh letter")
        << "addGroup" << QStringLiteral("Ұлы дала") << QStringLiteral("«Ұ» (U+04B0)");
    QTest::newRow("rename a group, emoji")
        << "renameGroup" << QStringLiteral("Парк 😀") << QStringLiteral("«😀» (U+1F600)");
    QTest::newRow("add a subgroup, Greek letter")
        << "addSubgroup" << QStringLiteral("Смена α") << QStringLiteral("«α» (U+03B1)");
    QTest::newRow("rename a subgroup, CJK")
        << "renameSubgroup" << QStringLiteral("Север 北") << QStringLiteral("«北» (U+5317)");
    QTest::newRow("add a group, line break") << "addGroup"
                                             << "two\r\nlines" << QString();
    QTest::newRow("add a subgroup, LF") << "addSubgroup"
                                        << "a\nb" << QString();
}

// Both files are written first, so that a refused name can be shown to leave both of them byte for
// byte unchanged.
void TestConfigFiles::refusesANameBeforeWritingAnything() {
    QFETCH(QString, operation);
    QFETCH(QString, name);
    QFETCH(QString, character);
    const QByteArray groups("[Groups]\r\ncount=1\r\n1=A\r\n");
    const QByteArray subgroups("[Group1]\r\ncount=1\r\n1=A1\r\n");
    writeBytes(groupsFilePath(), groups);
    writeBytes(subgroupsFilePath(), subgroups);
    // endsWith is case-sensitive, so "addSubgroup" and "renameSubgroup" (ending in "group") do not
    // count as group operations.
    const bool ofGroups = operation.endsWith("Group");
    const QString path = ofGroups ? groupsFilePath() : subgroupsFilePath();
    const QString message = writeErrorOf([&] {
        if (operation == "addGroup") GroupsFile().add(name);
        if (operation == "renameGroup") GroupsFile().rename(1, name);
        if (operation == "addSubgroup") SubgroupsFile().add(1, name);
        if (operation == "renameSubgroup") SubgroupsFile().rename(1, 1, name);
    });
    // Line breaks get the plain write error. A character the code page lacks gets a message naming
    // that character, the encoding, the file and the action to take.
    if (character.isEmpty()) {
        QCOMPARE(message, kp::config::writeErrorMessage(path));
    } else {
        // Says what is wrong with the name, not that the disk refused.
        QVERIFY2(message.contains(character), qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("Windows-1251")), qPrintable(message));
        QVERIFY2(message.contains(path), qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("Уберите этот символ")), qPrintable(message));
    }
    // Nothing reached either file, including for the operations on the file the name was not meant
    // for.
    QCOMPARE(readBytes(groupsFilePath()), groups);
    QCOMPARE(readBytes(subgroupsFilePath()), subgroups);
}

// The three readers of Cars.ini for vehicle 517: placement (the tree), panelParams (the parameters
// panel) and calcRole (the calculation), given here as stored values. A missing key gives 0 for
// the groups, stored 1 (NotUsed) for the panel roles and stored 0 (Unknown) for the calculation.
// Values go through readInteger, so D3=$2 reads as hex 2, while D1=2.0 is no number. Group numbers
// are passed on without a range check, for example 9 and -1.
void TestConfigFiles::carsReadersDefaults_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<CarPlacement>("tree");
    QTest::addColumn<CarParams>("panel");
    QTest::addColumn<QList<int>>("calc");
    QTest::newRow("no file") << QByteArray("<none>") << CarPlacement{0, 0}
                             << CarParams{0, 0, inputRolesFromStored({1, 1, 1, 1})}
                             << QList<int>{0, 0, 0, 0};
    QTest::newRow("other vehicles only")
        << QByteArray("[518]\r\nGroup1=2\r\nD1=2\r\n") << CarPlacement{0, 0}
        << CarParams{0, 0, inputRolesFromStored({1, 1, 1, 1})} << QList<int>{0, 0, 0, 0};
    QTest::newRow("saved vehicle")
        << QByteArray("[517]\r\nGroup1=2\r\nGroup2=1\r\nD1=2\r\nD2=3\r\nD3=1\r\nD4=4\r\n")
        << CarPlacement{2, 1} << CarParams{2, 1, inputRolesFromStored({2, 3, 1, 4})}
        << QList<int>{2, 3, 1, 4};
    QTest::newRow("roles only") << QByteArray("[517]\r\nD1=4\r\nD2=4\r\nD3=4\r\nD4=4\r\n")
                                << CarPlacement{0, 0}
                                << CarParams{0, 0, inputRolesFromStored({4, 4, 4, 4})}
                                << QList<int>{4, 4, 4, 4};
    QTest::newRow("not numbers") << QByteArray(
                                        "[517]\r\nGroup1=x\r\nGroup2=\r\nD1=2.0\r\nD3=$2\r\n")
                                 << CarPlacement{0, 0}
                                 << CarParams{0, 0, inputRolesFromStored({1, 1, 2, 1})}
                                 << QList<int>{0, 0, 2, 0};
    // Values the system never writes reach the readers as Unknown; group numbers as they are.
    QTest::newRow("out of range") << QByteArray(
                                         "[517]\r\nGroup1=9\r\nGroup2=-1\r\nD2=7\r\nD4=0\r\n")
                                  << CarPlacement{9, -1}
                                  << CarParams{9, -1, inputRolesFromStored({1, 7, 1, 0})}
                                  << QList<int>{0, 7, 0, 0};
}

// calcRole takes input numbers 1 to 4, and the calc list is indexed from 0.
void TestConfigFiles::carsReadersDefaults() {
    QFETCH(QByteArray, file);
    QFETCH(CarPlacement, tree);
    QFETCH(CarParams, panel);
    QFETCH(QList<int>, calc);
    if (file != "<none>") writeBytes(carsFilePath(), file);
    CarsFile cars;
    QCOMPARE(cars.placement(517), tree);
    QCOMPARE(cars.panelParams(517), panel);
    for (int input = 1; input <= 4; ++input)
        QCOMPARE(cars.calcRole(517, input), inputRoleFromStored(calc[input - 1]));
}

// The one mapping between the values D1 ... D4 hold, the role the program works with, the
// caption the operator reads and the role box position: a wrong entry here changes the sign
// of counts.
void TestConfigFiles::inputRoleOfEachStoredValue_data() {
    // "storedBack" is what storedValue writes back for the role: 0 for Unknown, so an unknown
    // value becomes "nothing chosen" when saved. "boxPosition" is the stored value minus 1 for the
    // four known roles and -1 for the rest.
    QTest::addColumn<int>("stored");
    QTest::addColumn<InputRole>("role");
    QTest::addColumn<int>("storedBack");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("boxPosition");
    QTest::addColumn<bool>("counts");
    QTest::newRow("1 not used") << 1 << InputRole::NotUsed << 1 << "N/A" << 0 << false;
    QTest::newRow("2 entering") << 2 << InputRole::Entering << 2 << "Входящие" << 1 << true;
    QTest::newRow("3 leaving") << 3 << InputRole::Leaving << 3 << "Выходящие" << 2 << true;
    QTest::newRow("4 carried") << 4 << InputRole::Carried << 4 << "Перевезённые" << 3 << true;
    // A box with nothing chosen stores 0; it and every value the program never writes count
    // nothing and show no position.
    QTest::newRow("0 nothing chosen") << 0 << InputRole::Unknown << 0 << "" << -1 << false;
    QTest::newRow("5 past the list") << 5 << InputRole::Unknown << 0 << "" << -1 << false;
    QTest::newRow("-1 negative") << -1 << InputRole::Unknown << 0 << "" << -1 << false;
    QTest::newRow("huge") << 2147483647 << InputRole::Unknown << 0 << "" << -1 << false;
}

// The role must come through the same for every mapping: from stored value to role, back to stored
// value, to caption, to whether it counts passengers, and to box position and back.
void TestConfigFiles::inputRoleOfEachStoredValue() {
    QFETCH(int, stored);
    QFETCH(InputRole, role);
    QFETCH(int, storedBack);
    QFETCH(QString, caption);
    QFETCH(int, boxPosition);
    QFETCH(bool, counts);
    QCOMPARE(inputRoleFromStored(stored), role);
    QCOMPARE(storedValue(role), storedBack);
    QCOMPARE(inputRoleCaption(role), caption);
    QCOMPARE(countsPassengers(role), counts);
    QCOMPARE(inputRoleBoxPosition(role), boxPosition);
    // The box's items are the captions in stored order, so the position chooses the role back.
    QCOMPARE(inputRoleAtBoxPosition(boxPosition), role);
    // Only valid positions index into the box items.
    if (boxPosition >= 0) QCOMPARE(inputRoleBoxItems().at(boxPosition), caption);
    QCOMPARE(inputRoleBoxItems().size(), kInputCount);

    // Read from Cars.ini: the calculation and the panel take the same role; a missing key is
    // Unknown for the calculation and "N/A" for the panel.
    writeBytes(carsFilePath(), "[517]\r\nD2=" + QByteArray::number(stored) + "\r\n");
    CarsFile cars;
    QCOMPARE(cars.calcRole(517, 2), role);
    QCOMPARE(cars.panelParams(517).roles[1], role);
    QCOMPARE(cars.calcRole(517, 1), InputRole::Unknown);
    QCOMPARE(cars.panelParams(517).roles[0], InputRole::NotUsed);
}

// Seats is read with a default of 0, both when the key is missing (517) and when it is not a
// number (12). Saving it adds one key to the section and leaves the others alone.
void TestConfigFiles::seatsAreOptionalAndKeepTheOtherKeys() {
    writeBytes(carsFilePath(), "[517]\r\nGroup1=2\r\nD1=2\r\n[12]\r\nSeats=abc\r\n");
    QCOMPARE(CarsFile().seats(517), 0); // missing
    QCOMPARE(CarsFile().seats(12), 0);  // not a number
    // Each call uses its own CarsFile, so each read sees what is on disk at that moment.
    CarsFile().saveSeats(517, 60);
    QCOMPARE(CarsFile().seats(517), 60);
    // The keys the older readers know stay as they were.
    CarsFile cars;
    // D1=2 still reads as Entering, and Group2, which was never written, still reads as 0.
    QCOMPARE(cars.calcRole(517, 1), InputRole::Entering);
    QCOMPARE(cars.placement(517), (CarPlacement{2, 0}));
    QVERIFY(readBytes(carsFilePath()).contains("Seats=60\r\n"));
}

// saveParams writes Group1, Group2 and D1 to D4 in that order. A new device gets a new section at
// the end of the file, and the section name is the device number, so -5 becomes [-5]. An Unknown
// role is stored as 0.
void TestConfigFiles::saveParamsWritesSixKeysInOrder() {
    CarsFile cars;
    // The same object makes both saves, so the second one finds [517], which the first save
    // created, and adds [-5] after it.
    cars.saveParams(517, CarParams{2,
                                   1,
                                   {InputRole::Entering, InputRole::Leaving, InputRole::NotUsed,
                                    InputRole::NotUsed}});
    cars.saveParams(
        -5,
        CarParams{0, 0, inputRolesFromStored({0, 0, 0, 0})}); // boxes with nothing chosen store 0
    QCOMPARE(readBytes(carsFilePath()),
             QByteArray("[517]\r\nGroup1=2\r\nGroup2=1\r\nD1=2\r\nD2=3\r\nD3=1\r\nD4=1\r\n"
                        "[-5]\r\nGroup1=0\r\nGroup2=0\r\nD1=0\r\nD2=0\r\nD3=0\r\nD4=0\r\n"));
    // Saved again with other values: each key changes in place.
    CarsFile().saveParams(517, CarParams{3, 0, inputRolesFromStored({4, 3, 1, 1})});
    QCOMPARE(readBytes(carsFilePath()),
             QByteArray("[517]\r\nGroup1=3\r\nGroup2=0\r\nD1=4\r\nD2=3\r\nD3=1\r\nD4=1\r\n"
                        "[-5]\r\nGroup1=0\r\nGroup2=0\r\nD1=0\r\nD2=0\r\nD3=0\r\nD4=0\r\n"));
    QCOMPARE(CarsFile().placement(517), (CarPlacement{3, 0}));
}

// saveRoles writes only D1 to D4. Group1 and Group2 of a saved vehicle stay, and a vehicle with no
// section gets only the four role keys, so its placement reads as 0, 0.
void TestConfigFiles::saveRolesKeepsGroupAndSubgroup() {
    writeBytes(carsFilePath(), "[517]\r\nGroup1=2\r\nGroup2=1\r\nD1=1\r\nD2=1\r\nD3=1\r\nD4=1\r\n");
    CarsFile cars;
    cars.saveRoles(517, inputRolesFromStored({4, 2, 3, 1}));
    cars.saveRoles(600, inputRolesFromStored({4, 2, 3, 1})); // a vehicle never saved before
    QCOMPARE(readBytes(carsFilePath()),
             QByteArray("[517]\r\nGroup1=2\r\nGroup2=1\r\nD1=4\r\nD2=2\r\nD3=3\r\nD4=1\r\n"
                        "[600]\r\nD1=4\r\nD2=2\r\nD3=3\r\nD4=1\r\n"));
    QCOMPARE(CarsFile().placement(600), (CarPlacement{0, 0}));
    QCOMPARE(CarsFile().placement(517), (CarPlacement{2, 1}));
}

// The two ways a save over many vehicles is made: six keys each for a selection, or only the roles
// when a group node is saved.
void TestConfigFiles::saveOfManyVehiclesIsOneReplacement_data() {
    QTest::addColumn<bool>("wholeGroup");
    QTest::newRow("selected vehicles: six keys each") << false;
    QTest::newRow("a group node: the roles only") << true;
}

// Saving the whole selection must leave the same bytes as saving each vehicle in turn, but with
// one replacement of the file. If any step fails, it must leave the file as it was.
void TestConfigFiles::saveOfManyVehiclesIsOneReplacement() {
    QFETCH(bool, wholeGroup);
    // The comment line and the partial section [3] show that a save keeps hand-written lines and
    // fills in a section that already exists. Devices 1 and -2 have no section and get new ones
    // after it, in list order.
    const QByteArray before("; by hand\r\n[3]\r\nGroup1=1\r\nD1=4\r\n");
    writeBytes(carsFilePath(), before);
    const QList<int> devices{3, 1, -2};
    const CarParams params{
        2, 1, {InputRole::Entering, InputRole::Leaving, InputRole::Carried, InputRole::NotUsed}};
    auto save = [&](CarsFile &cars) {
        if (wholeGroup)
            cars.saveRoles(devices, params.roles);
        else
            cars.saveParams(devices, params);
    };
    // What the writes one by one, in the order of the vehicles, leave in the file.
    QByteArray expected = before;
    {
        writeBytes(carsFilePath(), before);
        // Each writeInteger of a plain IniFile replaces the file on its own; the bytes left at the
        // end are the reference.
        IniFile one(carsFilePath());
        for (int device : devices) {
            const QString s = CarsFile::section(device);
            if (!wholeGroup) {
                one.writeInteger(s, "Group1", params.group);
                one.writeInteger(s, "Group2", params.subgroup);
            }
            for (int i = 0; i < kInputCount; ++i)
                one.writeInteger(s, CarsFile::roleKey(i + 1), storedValue(params.roles[i]));
        }
        expected = readBytes(carsFilePath());
        // Undoes the reference writes so that the real save starts from the same file.
        writeBytes(carsFilePath(), before);
    }

    // One replacement of the file for the whole selection.
    FaultyIo io;
    int renames = 0;
    // Counts renames only and lets every operation succeed.
    io.onOp = [&](const char *op, const char *) {
        if (strcmp(op, "rename") == 0) ++renames;
        return 0;
    };
    {
        CarsFile cars(io);
        save(cars);
    }
    // One rename means one replacement of the file for all three vehicles.
    QCOMPARE(renames, 1);
    QCOMPARE(readBytes(carsFilePath()), expected);

    // Whichever step of that replacement fails, the file keeps none of the new keys.
    io.onOp = nullptr;
    int total = 0;
    {
        writeBytes(carsFilePath(), before);
        CarsFile cars(io);
        // Reset after the constructor, so that the count covers the save alone and leaves out what
        // the constructor did.
        io.reset();
        save(cars);
        total = io.ops;
    }
    // Failure is injected at each operation number of the save in turn, with every later operation
    // failing too.
    for (int n = 1; n <= total; ++n) {
        writeBytes(carsFilePath(), before);
        CarsFile cars(io);
        io.failAt(n, FaultyIo::FromThenOn);
        const QString error = writeErrorOf([&] { save(cars); });
        // Stops injecting before the checks, so that reading the file back and the next writeBytes
        // work normally.
        io.never();
        // A failure late enough that the save raises no error must still leave the complete new
        // file.
        if (error == QStringLiteral("<no error>")) {
            QCOMPARE(readBytes(carsFilePath()), expected);
            continue;
        }
        QCOMPARE(error, kp::config::writeErrorMessage(carsFilePath()));
        QVERIFY2(readBytes(carsFilePath()) == before, qPrintable(QString::number(n)));
        // Device 1 had no section before the save. Default values here show that the object
        // dropped the failed save's writes too, instead of keeping keys the disk never got.
        QCOMPARE(cars.panelParams(1), (CarParams{0, 0, inputRolesFromStored({1, 1, 1, 1})}));
    }
    // Removes whatever failed replacements left in TS, keeping only Cars.ini.
    for (const QString &f : QDir(ts_).entryList(QDir::Files | QDir::Hidden))
        if (f != QStringLiteral("Cars.ini")) QFile::remove(QDir(ts_).filePath(f));
}

// Both failures must give the same write error naming the file, and neither may change anything on
// disk.
void TestConfigFiles::failedSaveLeavesTheFile() {
    // A read-only Cars.ini: the error names the file, nothing changes.
    const QByteArray before("[517]\r\nGroup1=2\r\n");
    writeBytes(carsFilePath(), before);
    // No write bit for anyone, so the replacement of Cars.ini must fail.
    QVERIFY(QFile::setPermissions(carsFilePath(), QFile::ReadOwner | QFile::ReadGroup));
    QCOMPARE(writeErrorOf([&] {
                 CarsFile().saveRoles(517, inputRolesFromStored({3, 3, 3, 3}));
             }),
             kp::config::writeErrorMessage(carsFilePath()));
    QCOMPARE(readBytes(carsFilePath()), before);

    // No TS folder: the same error, and no folder is made.
    QVERIFY(QDir(ts_).removeRecursively());
    QCOMPARE(writeErrorOf([&] { GroupsFile().add("A"); }),
             kp::config::writeErrorMessage(groupsFilePath()));
    QVERIFY(!QFileInfo::exists(ts_));
}

// Filling the tree needs the group names, each group's subgroups and the placement of every
// vehicle. Each file object must open its file once, in the constructor or at its first read, and
// answer everything after that from what it read.
void TestConfigFiles::eachOperationReadsItsFilesOnce() {
    writeBytes(groupsFilePath(), "[Groups]\r\ncount=2\r\n1=A\r\n2=B\r\n");
    writeBytes(subgroupsFilePath(), "[Group1]\r\ncount=1\r\n1=A1\r\n");
    writeBytes(carsFilePath(), "[1]\r\nGroup1=1\r\nGroup2=1\r\n[2]\r\nGroup1=2\r\n");
    // The tree fill: the three files opened once each, however many vehicles it places.
    FaultyIo io;
    {
        GroupsFile groups(io);
        SubgroupsFile subgroups(io);
        CarsFile cars(io);
        const QStringList names = groups.names();
        // Subgroups of groups 1 and 2, the two names in GroupLVL1.ini.
        for (int g = 1; g <= names.size(); ++g)
            subgroups.names(g);
        // Devices 3 to 200 have no section and get the default placement, still without another
        // open.
        for (int device = 1; device <= 200; ++device)
            cars.placement(device);
        QCOMPARE(cars.placement(1), (CarPlacement{1, 1}));
        // A hand edit while the fill runs is seen by the next operation, not this one.
        writeBytes(carsFilePath(), "[1]\r\nGroup1=2\r\n");
        QCOMPARE(cars.placement(1), (CarPlacement{1, 1}));
    }
    // One open each for the three objects, counted over their whole life in the block above.
    QCOMPARE(io.opens, 3);
    // A new object reads the edited file: Group1=2, and the missing Group2 reads as 0.
    QCOMPARE(CarsFile().placement(1), (CarPlacement{2, 0}));
}

// Gives out a new test object; this file has no QTEST_MAIN of its own.
std::unique_ptr<QObject> makeTestConfigFiles() { return std::make_unique<TestConfigFiles>(); }

#include "TestConfigFiles.moc"
