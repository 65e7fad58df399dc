// The three configuration files in TS beside the executable: the group list (GroupLVL1.ini),
// the subgroup lists (GroupLVL2.ini) and every vehicle's group, subgroup and input roles
// (Cars.ini). Each object opens its file for one operation: make a new one for the next. The
// files are the ones under kp::appDir() unless a path is given.
#pragma once

#include "config/IniFile.h"
#include "config/InputRole.h"

#include <QStringList>

namespace kp::config {

QString configDir();         // kp::appDir() + "/TS"
QString groupsFilePath();    // .../TS/GroupLVL1.ini
QString subgroupsFilePath(); // .../TS/GroupLVL2.ini
QString carsFilePath();      // .../TS/Cars.ini

// A list longer than this is a damaged count, not a fleet: it is cut here rather than filling
// memory with empty names.
constexpr int kMaxListItems = 10000;

// The most group and subgroup nodes of the whole tree: a count of 10,000 in every one of 10,000
// subgroup sections would otherwise build a hundred million empty names.
constexpr int kMaxTreeFolders = 20000;

// Reads a list as the group files keep it: "count" (default 0) names 1 ... count, a missing
// name is an empty item. The list has exactly count items (none when count is not positive),
// cut at `limit` items.
QStringList readList(const IniFile &ini, const QString &section, int limit = kMaxListItems);

// Raises kp::EIniFileException naming the first character of name that the file cannot hold,
// so that a group or subgroup name is refused before anything is written.
void requireStorableName(const IniFile &ini, const QString &name);

// Adds name as the next item of a list: "count" becomes count + 1 (a count below zero counts
// as 0), then name is written under the new count. Returns the new item's number. A name the
// file cannot hold raises the write error before anything is written.
int appendToList(IniFile &ini, const QString &section, const QString &name);

// GroupLVL1.ini: section "Groups". Group g is names()[g - 1].
class GroupsFile {
public:
    explicit GroupsFile(kp::FileIo &io = kp::FileIo::system());
    explicit GroupsFile(const QString &path, kp::FileIo &io = kp::FileIo::system());
    static QString section() { return QStringLiteral("Groups"); }

    QStringList names() const { return readList(ini_, section()); }
    // Adds a group at the end of the list; returns its number.
    int add(const QString &name) { return appendToList(ini_, section(), name); }
    // Writes only the name of group; the count stays.
    void rename(int group, const QString &name);

    IniFile &ini() { return ini_; }

private:
    IniFile ini_;
};

// GroupLVL2.ini: the subgroups of group g in section "Group<g>".
class SubgroupsFile {
public:
    explicit SubgroupsFile(kp::FileIo &io = kp::FileIo::system());
    explicit SubgroupsFile(const QString &path, kp::FileIo &io = kp::FileIo::system());
    static QString section(int group) { return QStringLiteral("Group") + QString::number(group); }

    // Subgroup s of group is names(group)[s - 1]; group 0 (no group chosen) has none. At most
    // `limit` names.
    QStringList names(int group, int limit = kMaxListItems) const;
    int add(int group, const QString &name) { return appendToList(ini_, section(group), name); }
    void rename(int group, int subgroup, const QString &name);

    IniFile &ini() { return ini_; }

private:
    IniFile ini_;
};

// Where the tree puts a vehicle; 0 is "none" (default node, or directly under the group).
struct CarPlacement {
    int group = 0;
    int subgroup = 0;
    friend bool operator==(const CarPlacement &, const CarPlacement &) = default;
};

// What the parameters panel shows and saves for a vehicle. A box with nothing chosen is 0.
struct CarParams {
    int group = 0;
    int subgroup = 0;
    InputRoles roles{InputRole::NotUsed, InputRole::NotUsed, InputRole::NotUsed,
                     InputRole::NotUsed};
    friend bool operator==(const CarParams &, const CarParams &) = default;
};

// Cars.ini: one section per vehicle, named by its device number in decimal.
class CarsFile {
public:
    explicit CarsFile(kp::FileIo &io = kp::FileIo::system());
    explicit CarsFile(const QString &path, kp::FileIo &io = kp::FileIo::system());
    static QString section(int device) { return QString::number(device); }
    static QString roleKey(int input) { return QStringLiteral("D") + QString::number(input); }

    // The tree fill: "Group1" and "Group2", 0 when missing.
    CarPlacement placement(int device) const;
    // The parameters panel: "Group1" and "Group2" 0 when missing, roles NotUsed ("N/A").
    CarParams panelParams(int device) const;
    // The calculation: the role of input 1 ... 4, Unknown when missing.
    InputRole calcRole(int device, int input) const;
    // The vehicle's seats (the optional key "Seats", which older readers of the file ignore):
    // 0 when missing or not a positive whole number.
    static QString seatsKey() { return QStringLiteral("Seats"); }
    int seats(int device) const;
    // Writes "Seats" of one vehicle; 0 or less removes the capacity (writes 0). Whole file or
    // nothing, as below.
    void saveSeats(int device, int seats);

    // "Изменить" for vehicles: in each vehicle's section "Group1", "Group2", "D1" ... "D4", in
    // this order. The file is replaced once with every vehicle's keys, or, when that fails, is
    // left as it was (the write error is raised).
    void saveParams(const QList<int> &devices, const CarParams &params);
    void saveParams(int device, const CarParams &params) { saveParams(QList<int>{device}, params); }
    // "Изменить" for a group node: "D1" ... "D4" only; group and subgroup stay. All or none, as
    // above.
    void saveRoles(const QList<int> &devices, const InputRoles &roles);
    void saveRoles(int device, const InputRoles &roles) { saveRoles(QList<int>{device}, roles); }

    IniFile &ini() { return ini_; }

private:
    IniFile ini_;
};

} // namespace kp::config
