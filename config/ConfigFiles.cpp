/*
 * Reads and writes the group, subgroup and vehicle INI files through IniFile. A list is a "count"
 * key plus items keyed 1 … count. Names are checked against the file's encoding before they are
 * written. Vehicle writes go between an IniFile::Update and its commit, so each save is one update
 * of the file.
 */
#include "config/ConfigFiles.h"

#include "platform/core/AppDir.h"
#include "platform/core/Exceptions.h"

#include <algorithm>
#include <limits>

namespace kp::config {

namespace {
const QString kCount = QStringLiteral("count");
const QString kGroup1 = QStringLiteral("Group1");
const QString kGroup2 = QStringLiteral("Group2");
} // namespace

QString configDir() { return kp::appDir() + QStringLiteral("/TS"); }
QString groupsFilePath() { return configDir() + QStringLiteral("/GroupLVL1.ini"); }
QString subgroupsFilePath() { return configDir() + QStringLiteral("/GroupLVL2.ini"); }
QString carsFilePath() { return configDir() + QStringLiteral("/Cars.ini"); }

QStringList readList(const IniFile &ini, const QString &section, int limit) {
    // The stored count is cut by both caps: count 50 with limit 20 reads 20 items. A zero or
    // negative count runs no loop and gives an empty list.
    const int count = std::min({ini.readInteger(section, kCount, 0), kMaxListItems, limit});
    QStringList items;
    for (int i = 1; i <= count; ++i)
        items.append(ini.readString(section, QString::number(i), {}));
    return items;
}

void requireStorableName(const IniFile &ini, const QString &name) {
    const QString c = ini.firstUnstorableCharacter(name);
    if (c.isEmpty()) return;
    // toUcs4 joins a surrogate pair into one code point. The message shows it as at least four
    // upper-case hex digits, so 0xE9 reads 00E9 and 0x1F600 reads 1F600.
    const uint code = c.toUcs4().value(0);
    throw EIniFileException(
        QStringLiteral("Название «%1» нельзя сохранить: символа «%2» (U+%3) нет в кодировке "
                       "%4 файла %5. Уберите этот символ из названия или замените его.")
            .arg(name, c, QStringLiteral("%1").arg(code, 4, 16, QLatin1Char('0')).toUpper(),
                 ini.encodingName(), ini.fileName()));
}

int appendToList(IniFile &ini, const QString &section, const QString &name) {
    requireStorableName(ini, name);
    const int old = ini.readInteger(section, kCount, 0);
    // The name goes under the new count, so it is the item the next reading shows last. A
    // negative count would otherwise hide the new item and let every later add overwrite it.
    const int next = old < 0 ? 1 : old == std::numeric_limits<int>::max() ? old : old + 1;
    const QString key = QString::number(next);
    // This is checked before the count is written, so a key or value the file refuses raises
    // before either key changes.
    if (!ini.canWrite(section, key, name)) ini.raiseWriteError();
    ini.writeInteger(section, kCount, next);
    ini.writeString(section, key, name);
    return next;
}

GroupsFile::GroupsFile(kp::FileIo &io) : ini_(groupsFilePath(), io) {}
GroupsFile::GroupsFile(const QString &path, kp::FileIo &io) : ini_(path, io) {}

void GroupsFile::rename(int group, const QString &name) {
    requireStorableName(ini_, name);
    ini_.writeString(section(), QString::number(group), name);
}

SubgroupsFile::SubgroupsFile(kp::FileIo &io) : ini_(subgroupsFilePath(), io) {}
SubgroupsFile::SubgroupsFile(const QString &path, kp::FileIo &io) : ini_(path, io) {}

QStringList SubgroupsFile::names(int group, int limit) const {
    // A group below 1 returns no names without reading the file.
    if (group < 1) return {};
    return readList(ini_, section(group), limit);
}

void SubgroupsFile::rename(int group, int subgroup, const QString &name) {
    requireStorableName(ini_, name);
    ini_.writeString(section(group), QString::number(subgroup), name);
}

CarsFile::CarsFile(kp::FileIo &io) : ini_(carsFilePath(), io) {}
CarsFile::CarsFile(const QString &path, kp::FileIo &io) : ini_(path, io) {}

CarPlacement CarsFile::placement(int device) const {
    const QString s = section(device);
    return {ini_.readInteger(s, kGroup1, 0), ini_.readInteger(s, kGroup2, 0)};
}

CarParams CarsFile::panelParams(int device) const {
    const QString s = section(device);
    CarParams p;
    p.group = ini_.readInteger(s, kGroup1, 0);
    p.subgroup = ini_.readInteger(s, kGroup2, 0);
    // A missing role key reads as NotUsed here but as Unknown in calcRole, so the panel and the
    // calculation see an unset input differently.
    for (int i = 0; i < kInputCount; ++i)
        p.roles[i] = inputRoleFromStored(
            ini_.readInteger(s, roleKey(i + 1), storedValue(InputRole::NotUsed)));
    return p;
}

InputRole CarsFile::calcRole(int device, int input) const {
    return inputRoleFromStored(
        ini_.readInteger(section(device), roleKey(input), storedValue(InputRole::Unknown)));
}

int CarsFile::seats(int device) const {
    const int n = ini_.readInteger(section(device), seatsKey(), 0);
    // A negative value and a missing key both read as 0.
    return n > 0 ? n : 0;
}

void CarsFile::saveSeats(int device, int seats) {
    IniFile::Update update(ini_);
    ini_.writeInteger(section(device), seatsKey(), seats > 0 ? seats : 0);
    update.commit();
}

namespace {
// Input i + 1 is stored under roleKey, so roles[0] goes to D1.
void writeRoles(IniFile &ini, const QString &section, const InputRoles &roles) {
    for (int i = 0; i < kInputCount; ++i)
        ini.writeInteger(section, CarsFile::roleKey(i + 1), storedValue(roles[i]));
}
} // namespace

void CarsFile::saveParams(const QList<int> &devices, const CarParams &params) {
    IniFile::Update update(ini_);
    // With an empty device list no key is written.
    for (int device : devices) {
        const QString s = section(device);
        ini_.writeInteger(s, kGroup1, params.group);
        ini_.writeInteger(s, kGroup2, params.subgroup);
        writeRoles(ini_, s, params.roles);
    }
    update.commit();
}

void CarsFile::saveRoles(const QList<int> &devices, const InputRoles &roles) {
    IniFile::Update update(ini_);
    for (int device : devices)
        writeRoles(ini_, section(device), roles);
    update.commit();
}

} // namespace kp::config
