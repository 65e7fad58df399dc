// The role of a vehicle's discrete input: whether its counter counts passengers entering,
// leaving or carried, and so the sign of every count it gives. Cars.ini stores it as D1 ... D4;
// the parameters panel, the calculation, its checks, the result display and the report all read
// it through this one type and its captions.
#pragma once

#include <QString>
#include <QStringList>

#include <array>

namespace kp::config {

// The values are the ones Cars.ini stores (the role box position + 1). Unknown stands for a
// missing key where the calculation reads one, and for any stored value outside 1 ... 4; it
// counts nothing and is written back as 0, the value of a role box with nothing chosen.
enum class InputRole : int { Unknown = 0, NotUsed = 1, Entering = 2, Leaving = 3, Carried = 4 };

constexpr int kInputCount = 4;
using InputRoles = std::array<InputRole, kInputCount>; // inputs 1 ... 4

// The role a stored value stands for: 1 ... 4 as themselves, anything else Unknown.
constexpr InputRole inputRoleFromStored(int value) {
    return value >= 1 && value <= 4 ? static_cast<InputRole>(value) : InputRole::Unknown;
}

// The roles of inputs 1 ... 4 from their stored values.
constexpr InputRoles inputRolesFromStored(const std::array<int, kInputCount> &values) {
    InputRoles roles{};
    for (int i = 0; i < kInputCount; ++i)
        roles[i] = inputRoleFromStored(values[i]);
    return roles;
}

// The value Cars.ini keeps for the role.
constexpr int storedValue(InputRole role) { return static_cast<int>(role); }

// A counter of this role gives passengers (entering, leaving or carried).
constexpr bool countsPassengers(InputRole role) {
    return role == InputRole::Entering || role == InputRole::Leaving || role == InputRole::Carried;
}

// The caption the parameters panel shows: "N/A" for an input that is not used, nothing for
// Unknown.
inline QString inputRoleCaption(InputRole role) {
    switch (role) {
    case InputRole::NotUsed:
        return QStringLiteral("N/A");
    case InputRole::Entering:
        return QStringLiteral("Входящие");
    case InputRole::Leaving:
        return QStringLiteral("Выходящие");
    case InputRole::Carried:
        return QStringLiteral("Перевезённые");
    case InputRole::Unknown:
        break;
    }
    return QString();
}

// The items of a role box, in stored order: position p holds the role stored as p + 1.
inline QStringList inputRoleBoxItems() {
    return {inputRoleCaption(InputRole::NotUsed), inputRoleCaption(InputRole::Entering),
            inputRoleCaption(InputRole::Leaving), inputRoleCaption(InputRole::Carried)};
}

// The position of the role in a role box; -1 (nothing chosen) for Unknown.
constexpr int inputRoleBoxPosition(InputRole role) { return storedValue(role) - 1; }

// The role a box position chooses; nothing chosen (-1) or a position past the items is Unknown.
constexpr InputRole inputRoleAtBoxPosition(int position) {
    return inputRoleFromStored(position + 1);
}

} // namespace kp::config
